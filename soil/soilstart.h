#pragma once

struct SoilRecord;

// The soil column at the start of a run. Per-layer arrays are indexed by layer, 1..layers, and
// element 0 stands for the surface: geodetic[0] is the surface elevation and geodetic[k] the bottom
// of layer k (m above sea level); thickness (m), theta (m3/m3) and heads (m) are those of the
// layers.
namespace soilkernel
{

// geodetic[0..layers] of a column whose surface lies at surface.
void GeodeticHeads(double surface, const double* thickness, int layers, double* geodetic);

// Whether a cold start with ini_gw_level places the table within the profile: layer g + 1 of
// ColdStartGroundwaterLayer must exist, which needs at least two layers and ini_gw_level above 1.
bool ColdStartTableInProfile(int layers, double iniGwLevel);
// The deepest unsaturated layer g of a cold start: the layers below it are saturated.
int ColdStartGroundwaterLayer(int layers, double iniGwLevel);

// The deepest unsaturated layer g for a table depth m below the surface: 0 when the table lies in
// layer 1 or above the surface, else one less than the first layer reaching down to it; -1 when
// the table lies below the profile. A table below the bottom by no more than the rounding of a
// written grid (1e-5 of the depth) lies at the bottom: what the model writes it reads back.
int GroundwaterLayerAtDepth(const double* geodetic, int layers, double depth);

// Water contents in hydrostatic equilibrium with the middle of layer g + 1 (g + 1 <= layers):
// layers 1..g at the suction of their middle's height above it, the others saturated;
// theta[0] the saturated content of layer 1.
void HydrostaticWaterContents(const SoilRecord& soil, const double* geodetic, int layers, int g,
                              double* theta);

// heads[0] the surface, heads[k] the middle of layer k less its suction.
void HydraulicHeads(const SoilRecord& soil, const double* geodetic, const double* theta, int layers,
                    double* heads);

// The groundwater table of a column as its water contents show it.
struct GroundwaterTable
{
    int level = 0;            // uppermost layer of the saturated block at the bottom; 0: none
    double distance = 0.0;    // m, table minus surface (negative below ground)
    double thetaAbove = 0.0;  // m3/m3, water content of the layer above the table
};
// Searches the layers from the bottom up for the saturated block that reaches the bottom. A
// column without one keeps level 0; distance keeps the given value, or on a cold start is the
// profile bottom.
GroundwaterTable FindGroundwaterTable(const SoilRecord& soil, const double* geodetic,
                                      const double* theta, int layers, bool coldStart,
                                      double distance);

// The layer that holds a drain drainDepth m below the surface (1 cm above it counts): 0 for a
// drain at the surface or none (nodata), -1 for one below the profile.
int DrainLayer(const double* geodetic, int layers, double drainDepth);

// deg C at the lower boundary of the soil at elevation m.
double LowerBoundaryTemperature(double elevation, double baseTemperature, double lapseRate);

// The water from the surface down to depth m (mode 1, in m), or the mean relative saturation over
// it (any other mode); the last layer counts in part. A depth of 9999 or below the profile means
// the whole profile; a depth of 0 gives 1.
double SoilMoistureToDepth(const SoilRecord& soil, const double* thickness, const double* theta,
                           int layers, int mode, double depth);

// The water groundwater pumping may take from a column whose table stands in layer level (mm): the
// drainable water (saturated content less that at a suction of 3.45 m) of layers level..layers-1;
// the bottom layer is kept. A level below 1 (no saturated layer, from a read grid) counts from
// layer 1: layer 0 is the surface, not a layer.
double PumpableWater(const SoilRecord& soil, int level, int layers);

// A groundwater table moved to a height that another model prescribes.
struct ExternalTableMove
{
    int level = 1;       // layer that holds the table afterwards
    double table = 0.0;  // m, height of the table afterwards
    double water = 0.0;  // m, water added (positive) or removed (negative)
};
// Moves the table of a column from height table in layer level to height external, draining the
// layers it leaves down to their content at 3.45 m suction or saturating those it rises into;
// theta is changed in place. An external table below the profile is taken at its bottom, one above
// the surface at the surface (the column holds no water above it). A level outside 1..layers is
// taken as the nearest layer.
ExternalTableMove MoveGroundwaterTable(const SoilRecord& soil, const double* geodetic,
                                       double* theta, int layers, int level, double table,
                                       double external);

// The water of the whole column, sum of theta x thickness (m).
double ProfileWater(const double* thickness, const double* theta, int layers);

}  // namespace soilkernel

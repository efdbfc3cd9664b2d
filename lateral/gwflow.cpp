// The groundwater model: construction, wiring, lakes and release.
#include "lateral/gwflow.h"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "tables/soilrecord.h"

namespace
{

// Divided by the size of one record in SetUpControlPoint to give the number of records held in
// memory. With two layers a record counts 2 * 48 + 40 = 136 bytes, so 2097152 / 136 gives 15420
// whole records.
constexpr long kControlPointBytes = 2097152;  // buffer of the control-point records
// Six doubles of 8 bytes, which matches the six values per layer that SetUpControlPoint reserves
// in values. A further value per layer has to change both places, or the buffer outgrows its
// stated size.
constexpr int kRecordBytesPerLayer = 48;
constexpr int kRecordBytes = 40;
const char* const kBanner = "\n=======================================\n";
// Ranges of the input grids: no aquifer, head or layer exceeds the Earth's relief (m), no
// conductivity exceeds open gravel's by far (m/s), no fixed inflow a metre per second over its
// cell (m/s), no leakage coefficient a full head difference per second (1/s).
constexpr double kLongestLength = 10000.0;
constexpr double kLargestConductivity = 1.0;
constexpr double kLargestFlux = 1.0;
constexpr double kLargestKolmation = 1.0;
constexpr double kSecondsPerMinute = 60.0;
// The leakage of a sub-step is exact for the two storages alone, but the first layer's head is
// re-imposed from the soil's table at every sub-step start and the layers' lateral flows act
// beside it: measured on a dry day (two layers, S 0.3 and 0.15, 1e-4 and 1e-2 1/s; three layers),
// the day's runoff is 75 % low at one sub-step an hour, about 20 % at 12 and within 5 % of the
// converged day at a sub-step of 60 s, where kolmation dt (1/S1 + 1/S2) was 0.06 at 1e-4 1/s.
constexpr double kMeasuredSubStep = 60.0;     // s
// The first measured case gives this number: 1e-4 (1/0.3 + 1/0.15) is 1e-3 1/s, and over 60 s that
// makes 0.06. It is used with kMeasuredSubStep: a sub-step that keeps either bound raises no
// warning.
constexpr double kMeasuredRelaxation = 0.06;  // kolmation dt (1/S1 + 1/S2)

}  // namespace

gwflowclass::gwflowclass(int& status, const SubModelArguments& args, const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    // Everything that can fail sits in Construct, and the outcome is read from status afterwards.
    // The lambda holds args by reference, which is enough because it is used within this call.
    ConstructOwnPart(status, [this, &args] { Construct(args); });
    if (status != 0)
    {
        // Nothing half-built stays in the pool.
        FreeOwned();
    }
}

gwflowclass::~gwflowclass()
{
    // May follow ReleaseModule or a failed construction, which have already run FreeOwned. By then
    // layers_ is empty and Release skips null data and index 0, so no matrix or pool entry is
    // given back twice.
    FreeOwned();
}

void gwflowclass::Construct(const SubModelArguments& /*args*/)
{
    // These three are used without further tests below. No message is written here, because
    // diagnostics may itself be the pointer that is null.
    if (diagnostics == nullptr || gridPool == nullptr || zoneGrid == nullptr)
    {
        throw kConstructorException;
    }
    // Response units stand for cells that may lie far apart: no lateral flow joins them.
    if (spinUp != 0)
    {
        *diagnostics << "WARNING: " << moduleName
                     << " is switched off in the SpinUp with hydrologic response units"
                     << DiagStream::kEndEntry;
        // The return comes before any grid is linked or allocated, so layers_ stays empty.
        // WarnWithoutOutlet, ReadLakeSettings, SetQgArray, SetRiverLinkRecords and the reports in
        // ReleaseModule test this flag before they do anything.
        controlFlag = 0;
        return;
    }
    if (MPIRegions == nullptr)
    {
        MPIRegions = Optional("MPIRegions");
    }
    if (MPIHelper == nullptr)
    {
        MPIHelper = Optional("MPIHelper");
    }
    regions_ = MPIRegions;
    *diagnostics << "file "
                 << "gwflow"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    // One halo row on each side of the own rows, cut off at the edges of the grid. Own rows 11 to
    // 20 of 50 are held as 10 to 21; own rows 1 to 10 are held as 1 to 11. Matrices with a halo
    // are allocated, filled and freed with these bounds.
    heldFirst_ = std::max(firstRow - 1, 1);
    heldLast_ = std::min(lastRow + 1, nrows);

    // The groundwater runs once per model step in sub-steps that split the step into whole parts.
    CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), timeStep);
    // Every sub-step solves, exchanges and reduces over the instances; one shorter than a second
    // resolves nothing the soil's table could show, and a count of millions runs for days.
    const double longestCount = kSecondsPerMinute * timeStep;
    // The upper bound follows from the step length: a step of 60 min allows at most 3600
    // sub-steps. The lower end is left open, so a count below 1 is not refused here; the warning
    // about long sub-steps prints such a count as 1.
    CheckRange(*diagnostics, SectionPlace("soil_surface_groundwater_substeps"),
               "number of sub-steps", subSteps, ValueRange{-ValueRange::kNone, longestCount},
               "a groundwater sub-step lasts at least 1 s, and the step of " +
                   std::string(moduleName) + " is " + ValueText(timeStep) + " min");
    // Reads from the open control file, so it has to come before CloseControlFile. The calls
    // further down depend on what it returns: the layer count sizes the vectors, and the file
    // names and write codes go to the grids.
    section_ = ReadGroundwaterSection(*this, controlFile, *diagnostics, moduleName, nrows, ncols,
                                      DefaultOutputDirectory);
    readGridsFlag = section_.gridReadParameter;
    const std::string module = moduleName;
    if (section_.pondFlag == 1)
    {
        // Index 0 means that the pool holds no such grid. pondUsed_ records the result, and
        // ImposedHead relies on it before it reads pond_.
        pondIndex_ = FindGrid("ponding_storage", false);
        pondUsed_ = pondIndex_ != 0 ? 1 : 0;
        pond_ = pondUsed_ != 0 ? gridPool[pondIndex_].data : nullptr;
        if (pondUsed_ == 0)
        {
            // Set only when ponds were asked for and the grid is missing. Code that uses the index
            // must therefore test pondUsed_ first, as -1 is no pool entry.
            pondIndex_ = -1;
        }
        *diagnostics << "INFO: in modul " << module << ": Use-Pond-Flag is " << 1
                     << (pondUsed_ != 0
                             ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                             : "\n POND-Grid was not found --> no PONDs will be used in GW-Model")
                     << DiagStream::kEndEntry;
    }
    else if (section_.pondFlag == 0)
    {
        *diagnostics << "INFO: in modul " << module << ": Use-Pond-Flag is " << 0
                     << "; --> no PONDs will be used in GW-Model" << DiagStream::kEndEntry;
    }
    else
    {
        *diagnostics << "INFO: in modul " << module
                     << ": no POND-Grid will be used because Use-Pond-Flag is not present"
                     << DiagStream::kEndEntry;
    }
    CloseControlFile();

    // The order matters. LinkInputs fills layers_ with the pool's grids, and
    // SetFirstLayerThickness then swaps the first thickness and keeps the given one, which
    // CheckInputGrids looks at. RegisterLayerGrids comes after the checks because it computes the
    // layer tops from these thicknesses and the initial heads from the linked grids.
    LinkInputs();
    SetFirstLayerThickness();
    CheckInputGrids();
    WarnLongLeakageSubStep();
    RegisterLayerGrids();
    SetUpControlPoint();

    // One slot for each row of the whole grid, indexed by the row number itself from 1, so slot 0
    // is spare. Sizing by nrows instead of by the own rows spares an offset at each access. The
    // layer vectors below follow the same pattern with the layer number.
    const std::size_t rows = static_cast<std::size_t>(nrows) + 1;
    rowMax_.assign(rows, 0.0);
    rowFactorSum_.assign(rows, 0.0);
    rowFactorCount_.assign(rows, 0.0);
    rowOscillationSum_.assign(rows, 0.0);
    rowOscillationCount_.assign(rows, 0);
    rowRatio_.assign(rows, 0.0);
    rowRatioColumn_.assign(rows, 0);
    const std::size_t layerSlots = static_cast<std::size_t>(section_.layerCount) + 1;
    unconverged_.assign(layerSlots, 0);
    unconvergedMax_.assign(layerSlots, 0.0);
    unstableReported_.assign(layerSlots, false);

    SetActive(0);
    // Comes after the groundwater section has been read, because it tests section_.pondFlag. It
    // also sets pond_ anew when lakes are switched on.
    ReadLakeSettings("[lake_model]");
}

Matrix gwflowclass::Required(const std::string& name)
{
    return gridPool[GetGridIndex(name.c_str())].data;
}

Matrix gwflowclass::Optional(const std::string& name)
{
    // A missing grid becomes a null pointer here, so whoever uses the result has to test it.
    // LinkInputs does so to fall back from one glacier grid to the other, and ImposedHead does so
    // for silting_.
    const int index = FindGrid(name.c_str(), false);
    return index != 0 ? gridPool[index].data : nullptr;
}

void gwflowclass::LinkInputs()
{
    elevation_ = Required("[elevation_model]");
    Required("groundwater_recharge");
    distanceIndex_ = GetGridIndex("groundwater_distance");
    distance_ = gridPool[distanceIndex_].data;
    soilTypes_ = Required("soil_types");
    baseflowIndex_ = GetGridIndex("baseflow");
    baseflow_ = gridPool[baseflowIndex_].data;
    if (relativeCellArea != nullptr)
    {
        cellSizeX_ = Required("CellSizeX");
        cellSizeY_ = Required("CellSizeY");
    }
    glacier_ = Optional("GlacierizedCells");
    if (glacier_ == nullptr)
    {
        glacier_ = Optional("ice_firn");
    }

    // Layers are numbered from 1 at the top downwards, and element 0 is an unused placeholder.
    // This keeps the index equal to the number in the grid names: layers_[2] belongs to
    // "gw_k_x_2".
    const int L = section_.layerCount;
    layers_.assign(static_cast<std::size_t>(L) + 1, Layer{});
    for (int k = 1; k <= L; ++k)
    {
        const std::string n = std::to_string(k);
        Layer& layer = layers_[k];
        layer.thickness = Required("aquifer_thickness_" + n);
        layer.kx = Required("gw_k_x_" + n);
        layer.ky = Required("gw_k_y_" + n);
        layer.storage = Required("gw_storage_coeff_" + n);
        layer.fixH = Required("gw_boundary_fix_h_" + n);
        layer.fixQ = Required("gw_boundary_fix_q_" + n);
    }
    // The coefficient of layer k describes the contact between k and k + 1, so L layers have L - 1
    // of them. The last layer's pointer stays null, and CheckInputGrids skips its rule for that
    // reason.
    for (int k = 1; k < L; ++k)
    {
        layers_[k].kolmation = Required("gw_kolmation_" + std::to_string(k));
    }

    // All three grids must be present for the first source of the thaw depth. The second is looked
    // for only when one of them is missing, and it alone also sets frozen_, so frozen_ may stay
    // unset while thaw_ is in use.
    if (FindGrid("PermafrostThawDepth", false) != 0 && FindGrid("SnowFreeDaysGrid", false) != 0 &&
        FindGrid("ThawCoeffPermaFrost", false) != 0)
    {
        thawIndex_ = GetGridIndex("PermafrostThawDepth");
        thaw_ = gridPool[thawIndex_].data;
    }
    else if (FindGrid("ThawDepthTMod", false) != 0)
    {
        thawIndex_ = GetGridIndex("ThawDepthTMod");
        thaw_ = gridPool[thawIndex_].data;
        frozenIndex_ = GetGridIndex("frozenSoilInGroundwater");
        frozen_ = gridPool[frozenIndex_].data;
    }
    // SurfStorSiltingUp is taken only in the absence of DirectRunoffSiltingUp. Otherwise silting_
    // is not set here, and ImposedHead then adds no silting water to the head.
    if (FindGrid("DirectRunoffSiltingUp", false) == 0)
    {
        silting_ = Optional("SurfStorSiltingUp");
    }
}

void gwflowclass::SetFirstLayerThickness()
{
    // The first layer is the soil's saturated zone: its thickness is the depth of the cell's soil
    // profile (thicknesses scaled as the soil table read them), and the grid of the pool only
    // says where a first layer exists. The pool's grid stays as the user gave it.
    firstThickness_.first = heldFirst_;
    // These bounds are needed again by Release, which must free the matrix with the limits it was
    // allocated with. The grid is never registered, so Release gives back its memory without
    // touching a pool entry.
    firstThickness_.last = heldLast_;
    firstThickness_.data = matrix(heldFirst_, heldLast_, 1, ncols, nrows);
    const Matrix given = layers_[1].thickness;
    givenThickness_ = given;
    // Record 0 of the table supplies the highest valid position. Without a table the count is 0,
    // so no position passes the test below and every cell keeps nodata, which means no first
    // layer.
    const int soilCount = soilTable != nullptr ? soilTable[0].code : 0;
    for (int r = heldFirst_; r <= heldLast_; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            double depth = nodata;
            // Soil positions were checked against the soil table by the settings object.
            const double position = soilTypes_[r][c];
            if (Active(r, c) && given[r][c] > nodata && position > nodata && position >= 1.0 &&
                position <= soilCount)
            {
                // The soil grid holds a position in the table, not a soil code, and it is cut to a
                // whole number for the access. A profile with thicknesses 0.3, 0.5 and 1.2 m gives
                // a depth of 2.0 m; the profile's layers also count from 1.
                const SoilRecord& soil = soilTable[static_cast<int>(position)];
                depth = 0.0;
                for (int k = 1; k <= soil.layerCount; ++k)
                {
                    depth += soil.thickness[k];
                }
            }
            firstThickness_.data[r][c] = depth;
        }
    }
    Exchange(firstThickness_);
    // From here on layer 1 reads the profile depths, while givenThickness_ still points to the
    // pool's grid. The matrix belongs to firstThickness_ and not to the layer, so FreeOwned
    // releases it separately.
    layers_[1].thickness = firstThickness_.data;
    *diagnostics << "WARNING: in modul " << moduleName
                 << ": the values given for aquifer_thickness_1 are replaced by the depth of each "
                    "cell's soil profile (the first layer is the soil's saturated zone); they only "
                    "mark where the first layer exists (nodata: none)"
                 << DiagStream::kEndEntry;
}

void gwflowclass::WarnWithoutOutlet(bool riverExchange)
{
    if (controlFlag == 0)
    {
        return;
    }
    // Held as an int instead of a bool so that it can go straight into the MPI reduction. The
    // loops end at the first outlet found, but they do not return, because the reduction below
    // still needs this instance.
    int outlet = riverExchange ? 1 : 0;
    for (int k = 1; k <= section_.layerCount && outlet == 0; ++k)
    {
        const Layer& layer = layers_[k];
        for (int r = firstRow; r <= lastRow && outlet == 0; ++r)
        {
            for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
            {
                // nodata is tested before the sign, so that a negative nodata value is not taken
                // for a drawing well. A fixed head counts with any value, since water can leave
                // through it whatever its level.
                if (Active(r, c) && Glacier(r, c) < 1.0 &&
                    (layer.fixH[r][c] != nodata ||
                     (layer.fixQ[r][c] != nodata && layer.fixQ[r][c] < 0.0)))
                {
                    outlet = 1;
                    break;
                }
            }
        }
    }
    int anywhere = outlet;
    if (instanceCount > 1)
    {
        // One outlet anywhere in the basin is enough, hence the maximum of the 0 and 1 flags. The
        // call is collective: if one instance skipped it, the others would wait for it.
        MPI_Allreduce(&outlet, &anywhere, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    }
    if (anywhere == 0)
    {
        *diagnostics << "WARNING: in modul " << moduleName
                     << ": no cell can take water out of the aquifer. With the groundwater flow "
                        "on the soil gives no baseflow of its own, and neither a fixed head "
                        "(gw_boundary_fix_h_k), a drawing well (gw_boundary_fix_q_k below 0) nor "
                        "the soil's exchange with its rivers (surface interaction of "
                        "[unsatzon_model] with river cells) lets the groundwater out: it can only "
                        "rise"
                     << DiagStream::kEndEntry;
    }
}

void gwflowclass::WarnLongLeakageSubStep()
{
    const int L = section_.layerCount;
    const double dt = SubStepSeconds();
    // The fastest relaxation of each pair of layers, kolmation (1/S_k + 1/S_k+1) in 1/s, with the
    // coefficients as given (the first layer's stands for the soil's drainable porosity).
    std::vector<double> rate(static_cast<std::size_t>(std::max(L, 1)), 0.0);
    // There is one rate for each pair of adjoining layers, stored under the number of the upper
    // one. Slot 0 is unused and stays 0.
    for (int k = 1; k < L; ++k)
    {
        const Layer& upper = layers_[k];
        const Layer& lower = layers_[k + 1];
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
            {
                // Cells with a storage of 0 or below are passed over, which keeps the two
                // divisions below defined. CheckInputGrids refuses such values in the cells taking
                // part, but this test does not depend on that.
                if (!Active(r, c) || Glacier(r, c) >= 1.0 || upper.storage[r][c] <= 0.0 ||
                    lower.storage[r][c] <= 0.0)
                {
                    continue;
                }
                const double both = 1.0 / upper.storage[r][c] + 1.0 / lower.storage[r][c];
                rate[k] = std::max(rate[k], upper.kolmation[r][c] * both);
            }
        }
    }
    if (instanceCount > 1)
    {
        std::vector<double> all(rate.size(), 0.0);
        // All pairs go through one reduction, whose length follows from the layer count and not
        // from the own cells. Without it each instance would judge the sub-step by its own cells
        // alone and the advised count could differ between them.
        MPI_Allreduce(rate.data(), all.data(), static_cast<int>(rate.size()), MPI_DOUBLE, MPI_MAX,
                      MPI_COMM_WORLD);
        rate = all;
    }
    // The longest sub-step that was within 5 % of the converged day: 60 s, or as long as keeps
    // kolmation dt (1/S1 + 1/S2) at the measured 0.06 for weaker leakage.
    std::string layers;
    double fastest = 0.0;
    for (int k = 1; k < L; ++k)
    {
        // Either condition is enough to leave a pair out. At a sub-step of 300 s a rate of 1e-4
        // 1/s gives 0.03 and passes, while 1e-3 1/s gives 0.3 and is reported.
        if (dt <= kMeasuredSubStep || rate[k] * dt <= kMeasuredRelaxation)
        {
            continue;
        }
        layers +=
            (layers.empty() ? "" : ", ") + std::to_string(k) + " and " + std::to_string(k + 1);
        fastest = std::max(fastest, rate[k]);
    }
    if (layers.empty())
    {
        return;
    }
    const double stepSeconds = kSecondsPerMinute * timeStep;
    // fastest is above 0 here, because each pair listed has exceeded a positive bound. A rate of
    // 2e-4 1/s allows 0.06 / 2e-4 = 300 s, so a step of 3600 s needs 12 sub-steps. A rate of 0.01
    // 1/s would give 6 s, is held at 60 s and leads to 60 sub-steps.
    const double longest = std::max(kMeasuredSubStep, kMeasuredRelaxation / fastest);
    // The small amount taken off keeps a quotient such as 12.0000000001, which is only rounding
    // error, from being raised to 13.
    const int needed = static_cast<int>(std::ceil(stepSeconds / longest - 1e-9));
    *diagnostics << "WARNING: in modul " << moduleName << ": the leakage between layers " << layers
                 << " relaxes their heads within " << 1.0 / fastest
                 << " s (1 / (kolmation (1/S1 + 1/S2)), storage coefficients as given) against a "
                    "sub-step of "
                 << dt << " s (" << std::max(subSteps, 1)
                 << " per step): coupled with the first layer's table and flows over sub-steps "
                    "this long the layers exchange their water late, and the runoff of a dry day "
                    "came out up to 75 % low (measured, docs/control-file.md, groundwater_flow). "
                    "Within 5 % of the converged result takes "
                 << needed << " sub-steps per step ([soil_surface_groundwater_substeps])"
                 << DiagStream::kEndEntry;
}

void gwflowclass::CheckInputGrids()
{
    // Each input grid of each layer over the cells that take part in the flow (active, not wholly
    // glacier), in layer and grid order; the first fault in row order over all instances stops
    // every instance alike. nodata keeps the meaning the model gives it where it has one.
    struct Rule
    {
        const char* grid;
        // A pointer to member: the table names each grid once, and layers_[k].*values picks it
        // from the layer at hand. A new input grid therefore needs one more entry here and no loop
        // of its own.
        Matrix Layer::*values;
        bool nodataMeans;  // nodata is a value with a meaning
        const char* key;
        ValueRange range;
    };
    const Rule rules[] = {
        // A missing layer (nodata) takes no room; the first layer's grid only marks where the
        // soil's profile forms it.
        {"aquifer_thickness_", &Layer::thickness, true, "aquifer thickness",
         ValueRange{0.0, kLongestLength, "m", true}},
        // 0 is a cell that lets no water through, as the dry-cell rule of the transmissivities
        // reads it.
        {"gw_k_x_", &Layer::kx, false, "hydraulic conductivity",
         ValueRange{0.0, kLargestConductivity, "m/s"}},
        {"gw_k_y_", &Layer::ky, false, "hydraulic conductivity",
         ValueRange{0.0, kLargestConductivity, "m/s"}},
        // In every cell of the basin that is not wholly glacier.
        {"gw_storage_coeff_", &Layer::storage, false, "storage coefficient",
         ValueRange{0.0, 1.0, "", true}},
        {"gw_boundary_fix_h_", &Layer::fixH, true, "fixed head",
         ValueRange{-kLongestLength, kLongestLength, "m"}},
        {"gw_boundary_fix_q_", &Layer::fixQ, true, "fixed inflow",
         ValueRange{-kLargestFlux, kLargestFlux, "m/s"}},
        // 0 leaves two layers unconnected.
        {"gw_kolmation_", &Layer::kolmation, false, "leakage coefficient",
         ValueRange{0.0, kLargestKolmation, "1/s"}},
    };
    const int L = section_.layerCount;
    for (int k = 1; k <= L; ++k)
    {
        for (const Rule& rule : rules)
        {
            const Matrix values = layers_[k].*rule.values;
            // Null depends only on the layer number and the rule, so all instances skip the same
            // entries. That must stay so, because each entry not skipped ends in a collective
            // call, and the instances have to make these calls in step.
            if (values == nullptr)
            {
                continue;  // the last layer has no kolmation
            }
            // The first layer's thickness becomes the soil's depth: the given grid only marks.
            const Matrix checked =
                k == 1 && rule.values == &Layer::thickness ? givenThickness_ : values;
            // Row 0 stands for no fault, as grid rows start at 1. The row loop tests it and stops
            // after the first row with a fault, while the break leaves the columns.
            CellFault own;
            for (int r = firstRow; r <= lastRow && own.row == 0; ++r)
            {
                for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
                {
                    if (!Active(r, c) || Glacier(r, c) >= 1.0)
                    {
                        continue;
                    }
                    const double v = checked[r][c];
                    // For the grids where nodata means something, such as no fixed head, it is let
                    // through before the range is tested. In the other grids nodata goes to the
                    // range test like any other value.
                    if (rule.nodataMeans && v == nodata)
                    {
                        continue;
                    }
                    if (!rule.range.Holds(v))
                    {
                        own = {r, c, v};
                        break;
                    }
                }
            }
            const CellFault fault = FirstCellFaultOverInstances(own);
            if (fault.row != 0)
            {
                const std::string grid = rule.grid + std::to_string(k);
                const int entry = FindGrid(grid.c_str(), false);
                // A grid may have no entry under this name or no file name, so the message gets an
                // empty string in place of a null pointer.
                const char* file = entry > 0 && gridPool[entry].fileName != nullptr
                                       ? gridPool[entry].fileName
                                       : "";
                RefuseValue(*diagnostics, CellPlace(grid, file, fault.row, fault.column), rule.key,
                            fault.value,
                            (rule.nodataMeans ? "nodata (none) or " : "") + rule.range.Text(),
                            kParameterBlock);
            }
        }
    }
}

int gwflowclass::NextFreeEntry(const char* message)
{
    const int index = FreeGridIndex();
    // A full pool is reported by an index at or above the limit, not by 0 or a negative number.
    // Stopping here keeps such an index from being used as an entry.
    if (index >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid, message);
    }
    return index;
}

void gwflowclass::Register(OwnedGrid& grid, const std::string& name, const std::string& fileName,
                           int writeCode)
{
    const int index = NextFreeEntry("no free grid in memory");
    RegisterGrid(index, fileName.c_str(), grid.data, nullptr, 1, name.c_str(), writeCode,
                 grid.first, grid.last);
    // Stored only after the registration. If NextFreeEntry fails, the index keeps its earlier
    // value, and Release does not free a pool entry that this grid never had.
    grid.index = index;
}

gwflowclass::OwnedGrid gwflowclass::NewGrid(const std::string& name, const std::string& fileName,
                                            int writeCode, bool halo, double ownValue,
                                            double otherValue)
{
    // With halo the matrix also covers the neighbouring rows, without it the own rows only. Active
    // cells get ownValue and all others otherValue. The result is returned by value with its
    // pointer and index, so one copy alone may be passed to Release.
    OwnedGrid grid;
    grid.first = halo ? heldFirst_ : firstRow;
    grid.last = halo ? heldLast_ : lastRow;
    grid.data = matrix(grid.first, grid.last, 1, ncols, nrows);
    for (int r = grid.first; r <= grid.last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            grid.data[r][c] = Active(r, c) ? ownValue : otherValue;
        }
    }
    if (!name.empty())
    {
        // An empty name keeps the grid out of the pool altogether. With a name but no file name,
        // the name serves for both and the write code is forced to 0, whatever the caller passed.
        Register(grid, name, fileName.empty() ? name : fileName, fileName.empty() ? 0 : writeCode);
    }
    return grid;
}

// Can be called again for the same grid, since the pointer and the index are reset once given
// back. The two parts are independent: firstThickness_ has a matrix but no entry, and a grid whose
// construction stopped early may have neither.
void gwflowclass::Release(OwnedGrid& grid)
{
    if (grid.data != nullptr)
    {
        DeleteMatrix(grid.data, grid.first, grid.last, 1, ncols);
        grid.data = nullptr;
    }
    if (grid.index > 0)
    {
        FreeGrid(grid.index);
        grid.index = 0;
    }
}

void gwflowclass::Exchange(const OwnedGrid& grid)
{
    // A grid without data is passed over. For the others the rows held from the neighbours are
    // refreshed, so the instances on both sides of a boundary must make the same calls in the same
    // order.
    if (grid.data != nullptr)
    {
        ExchangeHalo(0, grid.data);
    }
}

double gwflowclass::ImposedHead(int r, int c) const
{
    // The distance is negative below the surface: elevation 500 m and distance -2 m give a head of
    // 498 m. With the table at the surface and 50 mm of ponded water the head is 500.05 m.
    const double distance = distance_[r][c];
    double v = distance + elevation_[r][c];
    // A table at the surface carries the water standing on it.
    if (std::fabs(distance) < 0.001)
    {
        // The grids hold mm and the head is in m, hence the division by 1000. Pond water has
        // precedence: the silting grid is looked at only when no pond grid is in use, so the two
        // are never added together.
        if (pondUsed_ != 0)
        {
            v += pond_[r][c] / 1000.0;
        }
        else if (silting_ != nullptr && silting_[r][c] > 0.0)
        {
            v += silting_[r][c] / 1000.0;
        }
    }
    return v;
}

void gwflowclass::RegisterLayerGrids()
{
    // The index is dropped, as this is only a test. A pool that is already full stops the model
    // here, before matrices for the layers are allocated.
    NextFreeEntry("no free grid (gridmaxanzahl must be larger than 1000)!\n");
    const int L = section_.layerCount;
    for (int k = 1; k <= L; ++k)
    {
        Layer& layer = layers_[k];
        const GroundwaterLayerFiles& files = section_.layers[k];
        const std::string n = std::to_string(k);
        if (readGridsFlag == 1)
        {
            // The tuples carry pointers, so although the loop works on copies, the data and bounds
            // end up in the layer's own head and headOld. Both files share the same write code.
            for (auto [grid, fileName, name] :
                 {std::tuple{&layer.head, &files.heads, "gw_head_" + n},
                  std::tuple{&layer.headOld, &files.headsOld, "gw_head_old_" + n}})
            {
                RequireStateFile(*fileName, {}, "write code of the heads of layer " + n);
                ReadGrid(fileName->c_str(), grid->data, 0, true, true, 0.0, false, false, false,
                         true);
                // The bounds must be set before Register, which passes them on, and Release later
                // frees the matrix with them. They are the rows with the halo, just as NewGrid
                // sets them in the other branch.
                grid->first = heldFirst_;
                grid->last = heldLast_;
                Register(*grid, name, *fileName, files.headsCode);
            }
        }
        else
        {
            layer.head = NewGrid("gw_head_" + n, files.heads, files.headsCode, true, 0.0, nodata);
            for (int r = firstRow; r <= lastRow; ++r)
            {
                for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
                {
                    if (Active(r, c))
                    {
                        // Each layer starts from the same head, so no difference between layers
                        // drives leakage at the beginning.
                        layer.head.data[r][c] = ImposedHead(r, c);
                    }
                }
            }
            // The loop above has set the own cells only, and the halo rows still hold the start
            // values of NewGrid. The copy into headOld below reads the halo rows too, so the
            // exchange has to come first.
            Exchange(layer.head);
            layer.headOld =
                NewGrid("gw_head_old_" + n, files.headsOld, files.headsCode, true, 0.0, nodata);
            for (int r = layer.headOld.first; r <= layer.headOld.last; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    if (Active(r, c))
                    {
                        layer.headOld.data[r][c] = layer.head.data[r][c];
                    }
                }
            }
            Exchange(layer.headOld);
        }
    }

    // A heads file read for a warm start must give every own cell a head.
    if (readGridsFlag == 1)
    {
        // Checked after every layer is read: the reading is collective.
        long key = LONG_MAX;
        // Layer, row, column and file are packed into one number, so that a single minimum settles
        // which fault is reported. For a grid of 9 by 9 a layer takes 10 * 10 = 100 places; layer
        // 2, row 3, column 4 in the old heads becomes 2 * (100 + 34) + 1 = 269.
        const long cellsPerLayer = static_cast<long>(nrows + 1) * (ncols + 1);
        for (int k = 1; k <= L && key == LONG_MAX; ++k)
        {
            for (const OwnedGrid* grid : {&layers_[k].head, &layers_[k].headOld})
            {
                for (int r = firstRow; r <= lastRow && key == LONG_MAX; ++r)
                {
                    for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
                    {
                        // Nodata, "nan" and "inf" are no head.
                        const double head = grid->data[r][c];  // m
                        // The condition is written as a negation on purpose of the comparison
                        // rules: NaN compares false with everything, so "head > nodata" fails for
                        // it and the cell is caught.
                        if (Active(r, c) && !(head > nodata && std::isfinite(head)))
                        {
                            key = std::min(key, 2 * ((k - 1) * cellsPerLayer +
                                                     static_cast<long>(r) * (ncols + 1) + c) +
                                                    (grid == &layers_[k].headOld ? 1 : 0));
                            break;
                        }
                    }
                }
            }
        }
        long first = LONG_MAX;
        // An instance without a fault contributes LONG_MAX, which loses against any real key.
        // Afterwards all instances hold the same number, so they fail together with the same
        // message or all carry on.
        MPI_Allreduce(&key, &first, 1, MPI_LONG, MPI_MIN, MPI_COMM_WORLD);
        if (first != LONG_MAX)
        {
            // Undoes the packing: 269 / 2 is 134, giving layer 134 / 100 + 1 = 2, row 34 / 10 = 3
            // and column 134 % 10 = 4. The odd key points to the old heads. The column needs no
            // layer remainder because a layer's size is a multiple of ncols + 1.
            const long cell = first / 2;
            const int k = static_cast<int>(cell / cellsPerLayer) + 1;
            const long r = (cell % cellsPerLayer) / (ncols + 1);
            const long c = cell % (ncols + 1);
            const std::string& file =
                first % 2 == 0 ? section_.layers[k].heads : section_.layers[k].headsOld;
            Fail(kGridFileRead, "the heads file " + file + " of layer " + std::to_string(k) +
                                    " for " + moduleName + " holds no head in cell (row " +
                                    std::to_string(r) + ", column " + std::to_string(c) +
                                    ") of the basin");
        }
    }

    for (int k = 1; k <= L; ++k)
    {
        Layer& layer = layers_[k];
        const GroundwaterLayerFiles& files = section_.layers[k];
        const std::string n = std::to_string(k);
        layer.headOldOld = NewGrid("gw_head_old_old_" + n, "", 0, true, 0.0, nodata);
        layer.headIter = NewGrid("gw_head_old_old_" + n, "", 0, false, 0.0, nodata);
        // Both start as copies of the current head, whether it was read or computed. The bounds
        // come from each grid itself, because headIter has no halo rows; for the same reason only
        // headOldOld is exchanged afterwards.
        for (OwnedGrid* grid : {&layer.headOldOld, &layer.headIter})
        {
            for (int r = grid->first; r <= grid->last; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    if (Active(r, c))
                    {
                        grid->data[r][c] = layer.head.data[r][c];
                    }
                }
            }
        }
        Exchange(layer.headOldOld);
        // Cells outside the basin get 0 here and not nodata as in the other grids, so reading one
        // yields no transmissivity instead of a marker value that could enter a calculation.
        layer.transX = NewGrid("gw_transmissivity_x_" + n, "", 0, true, 0.0, 0.0);
        Exchange(layer.transX);
        layer.transY = NewGrid("gw_transmissivity_y_" + n, "", 0, true, 0.0, 0.0);
        Exchange(layer.transY);
        layer.flowX = NewGrid("gw_flow_x_" + n, files.flowX, files.flowXCode, true, 0.0, nodata);
        Exchange(layer.flowX);
        layer.flowY = NewGrid("gw_flow_y_" + n, files.flowY, files.flowYCode, true, 0.0, nodata);
        Exchange(layer.flowY);
        layer.balance =
            NewGrid("gw_balance" + n, files.balance, files.balanceCode, false, 0.0, nodata);
        // With the halo rows, so that the exchange of the leakage has rows to fill.
        layer.leakage = NewGrid("gw_leakage_" + n, "", 0, true, 0.0, nodata);
        layer.upperLimit = NewGrid("aquifer_upper_limit" + n, "", 0, true, 0.0, nodata);
        for (int r = layer.upperLimit.first; r <= layer.upperLimit.last; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (!Active(r, c))
                {
                    continue;
                }
                // Works from the top down, since each layer needs the limit of the one above.
                // Elevation 500 m with thicknesses of 2 m and 30 m gives tops at 500, 498 and 468
                // m. If the first layer is missing, the second begins at 500 m.
                if (k == 1)
                {
                    layer.upperLimit.data[r][c] = elevation_[r][c];
                }
                else
                {
                    // A layer missing above (thickness nodata) takes no room: the layer below
                    // begins at its top.
                    const double above = layers_[k - 1].thickness[r][c];
                    layer.upperLimit.data[r][c] =
                        layers_[k - 1].upperLimit.data[r][c] - (above > nodata ? above : 0.0);
                }
            }
        }
        Exchange(layer.upperLimit);
    }
}

void gwflowclass::SetUpControlPoint()
{
    if (!section_.HasControlPoint())
    {
        return;
    }
    const int r = section_.controlRow;
    const int c = section_.controlColumn;
    ControlPoints& cp = controlPoints_;
    cp.holdsCell = r >= firstRow && r <= lastRow && Active(r, c);
    int failed = 0;
    if (cp.holdsCell)
    {
        const int L = section_.layerCount;
        // At least one record is kept, even if so many layers were given that a single record
        // exceeds the buffer and the division yields 0.
        cp.capacity = std::max(
            1L, kControlPointBytes / (kRecordBytesPerLayer * static_cast<long>(L) + kRecordBytes));
        cp.count = 0;
        // Four numbers per record for year, month, day and hour, and six values per layer for the
        // four sides, up and down, as in the header line written below. There is room for one
        // record more than the capacity.
        cp.dates.assign(static_cast<std::size_t>(cp.capacity + 1) * 4, 0);
        cp.values.assign(static_cast<std::size_t>(cp.capacity + 1) * 6 * L, 0.0);
        // The mode empties a file left from an earlier run. It is closed again right after the
        // header, and a failing close counts as a failure too, because buffered text may only
        // reach the disk at that point.
        std::FILE* file = std::fopen(section_.controlPointFile.c_str(), "wt");
        if (file == nullptr)
        {
            failed = 1;
        }
        else
        {
            std::fprintf(file, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", r, c);
            for (int l = 1; l <= L; ++l)
            {
                std::fprintf(file,
                             "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t"
                             "[lr: %d, down]\t",
                             l, l, l, l, l, l);
            }
            std::fprintf(file, "\n");
            failed = std::fclose(file) != 0 ? 1 : 0;
        }
    }
    // Every instance learns whether the file exists, so that none waits for one that stopped.
    int local[2] = {cp.holdsCell ? 1 : 0, failed};
    int total[2] = {0, 0};
    // Sums both flags over the instances, including those that do not hold the cell and contribute
    // zeros. A first sum of 0 means that the cell is outside the basin, which only brings a
    // warning; a second sum above 0 stops all instances.
    MPI_Allreduce(local, total, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (total[1] != 0)
    {
        Fail(kPointFileCreate,
             "error opening file for gw-fluxes (single point) \n-> check disk "
             "space or user rights\n" +
                 section_.controlPointFile);
    }
    if (total[0] == 0)
    {
        *diagnostics << "WARNING: in modul " << moduleName << ": the control cell (row " << r
                     << ", column " << c
                     << ") lies outside the basin; no control-point file is written"
                     << DiagStream::kEndEntry;
    }
}

void gwflowclass::ReadLakeSettings(const char* sectionHeader)
{
    if (controlFlag == 0)
    {
        return;
    }
    const std::string header = sectionHeader != nullptr ? sectionHeader : "";
    if (!OpenLakeSection(header, "flow control parameter for ", "\n", lakeFlowControl_))
    {
        return;
    }
    // The control file is closed on every way out, before an error is thrown.
    auto closeFile = [this]
    {
        // Sets the pointer to null after closing, so a further call does nothing. That matters
        // when Fail throws after the file was closed, because the handler at the end calls this
        // once more.
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
            controlFile = nullptr;
        }
    };
    try
    {
        if (lakeFlowControl_ == 0)
        {
            closeFile();
            return;
        }
        if (section_.pondFlag != 1)
        {
            closeFile();
            Fail(kGroundwaterLakes, std::string(kBanner) + "!!!! ERROR !!!! \n\n" +
                                        "Error in initialization method for " + header + ".\n" +
                                        "pond_use must be set in " + moduleName + "\n" +
                                        "for using the " + header + "\n" + kBanner);
        }
        ReadValue(controlFile, "%d", &lakeInitMethod_, "initialization method for ", nullptr);
        std::FILE* file = controlFile;
        // The member is cleared before the close is attempted. If fclose fails, the error passes
        // through the handler below, which would otherwise close the same stream a second time.
        controlFile = nullptr;
        if (std::fclose(file) != 0)
        {
            Fail(kFileClose, std::string("error closing ") + controlFileName +
                                 "after reading initialization method for " + header);
        }
        lakeCodes_ = Required("lake_codes");
        // A pond flag of 1 says only that ponds were asked for, and Construct carries on when the
        // grid is missing. Lakes cannot do without it, so its absence is fatal here.
        if (FindGrid("ponding_storage", false) == 0)
        {
            Fail(kFileOpen, std::string(kBanner) + "!!!! ERROR !!!! \n\n" +
                                "\nLAKE-grid was found, but no POND-Grid. For using lakes," +
                                "\nboth grids must be present.\n" + kBanner);
        }
        pond_ = Required("ponding_storage");
        if (lakeInitMethod_ != 1 && lakeInitMethod_ != 2)
        {
            Fail(kGroundwaterLakes,
                 std::string(kBanner) + "!!!! ERROR !!!! \n\n " +
                     "Error in initialization method for " + header + ".\n" +
                     "Lake initialization method (" + std::to_string(lakeInitMethod_) +
                     ") not valid.\n" +
                     "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, "
                     "DRAIN).\n" +
                     "In either case, theta_soil will be set to saturation,\n" +
                     "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n" +
                     "will be set to 0.\n" + kBanner);
        }
    }
    catch (...)
    {
        closeFile();
        // Passes the same exception on unchanged, so the error code and message chosen at the
        // failing place are kept.
        throw;
    }
}

void gwflowclass::SetSubSteps(int n)
{
    teilmodellklasse::SetSubSteps(n);
}

int gwflowclass::SetQgArray(SubbasinFlowArray arrays)
{
    // A model that is switched off does not keep the arrays. The returned flag tells the caller
    // whether they were taken; SetRiverLinkRecords works the same way.
    if (controlFlag != 0)
    {
        runoff_ = arrays;
    }
    return controlFlag;
}

int gwflowclass::SetRiverLinkRecords(RiverLinkRecord* records)
{
    if (controlFlag != 0)
    {
        riverLinks_ = records;
    }
    return controlFlag;
}

void gwflowclass::ReleaseModule()
{
    if (controlFlag != 0)
    {
        // The buffered records must be written before FreeOwned, which replaces controlPoints_
        // with an empty object and would discard them. The convergence report also needs to come
        // first, while the model's state is still in place.
        if (section_.HasControlPoint() && active != 0)
        {
            FlushControlPoints();
        }
        for (int k = 1; k < static_cast<int>(unconverged_.size()); ++k)
        {
            if (unconverged_[k] > 0)
            {
                *diagnostics << "WARNING: in modul " << moduleName << ": layer " << k << " ended "
                             << unconverged_[k] << " of " << subStepsRun_
                             << " sub-steps at maxiter (" << section_.maxiter
                             << ") without convergence; the largest change left was "
                             << unconvergedMax_[k] << " m" << DiagStream::kEndEntry;
            }
        }
    }
    FreeOwned();
    teilmodellklasse::ReleaseModule();
}

void gwflowclass::FreeOwned()
{
    CloseTracers();
    for (Layer& layer : layers_)
    {
        // Lists just the grids that RegisterLayerGrids creates. Conductivities, storage, boundary
        // values and kolmation are pointers to the pool's grids and must not be released here. A
        // new OwnedGrid in Layer has to be added to this list, or its matrix and pool entry are
        // kept.
        for (OwnedGrid* grid : {&layer.head, &layer.headOld, &layer.headOldOld, &layer.headIter,
                                &layer.transX, &layer.transY, &layer.flowX, &layer.flowY,
                                &layer.balance, &layer.leakage, &layer.upperLimit})
        {
            Release(*grid);
        }
    }
    // Cleared before firstThickness_ is released, so no layer is left pointing to the freed
    // matrix. An empty vector also makes the loop above do nothing on a second call.
    layers_.clear();
    Release(firstThickness_);
    controlPoints_ = ControlPoints{};
    rowWork_.clear();
}

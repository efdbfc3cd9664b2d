#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "meteo/meteoint.h"
#include "meteo/regression.h"

namespace
{

constexpr int kSteps = 10;  // samples per segment: kSteps + 1

// The values the correction reads, checked before any station or grid is touched.
void CheckSection(const PrecipitationCorrectionSection& s, DiagStream& diagnostics,
                  const char* sectionHeader)
{
    // do_it 0 leaves the values unread: one outside its range is said, not refused. The factors
    // are constant + slope x wind: a constant of 0 or less loses precipitation at calm, a negative
    // slope at strong wind.
    const std::string place = SectionPlace(sectionHeader);
    const auto inRange = [&](std::string_view key, double value, const ValueRange& range)
    {
        if (s.active == 0)
        {
            return !WarnOutsideRange(diagnostics, place, key, value, range,
                                     "do_it 0 does not read it");
        }
        CheckRange(diagnostics, place, key, value, range);
        return true;
    };
    inRange("threshold temperature", s.thresholdTemperature, kAirTemperatureRange);
    const ValueRange slopeRange{0.0, ValueRange::kNone, "s/m"};
    // Gauges catch about half the snow in strong wind and a tenth at worst (unshielded, in
    // storms): a factor beyond 10 corrects no gauge of any basin, one beyond 3 (2 for rain) only
    // the worst sites. They never catch more than falls: a factor below 1 takes away measured
    // precipitation. Both constants act at calm, where the undercatch is least.
    const struct
    {
        const char* key;
        double value;
        const char* slopeKey;
        double slope;
        double usual;
    } factors[] = {{"rain factor constant", s.rainConstant, "rain factor per m/s of wind speed",
                    s.rainSlope, 2.0},
                   {"snow factor constant", s.snowConstant, "snow factor per m/s of wind speed",
                    s.snowSlope, 3.0}};
    for (const auto& f : factors)
    {
        const bool usable = inRange(f.key, f.value, kPositiveRange) &&
                            inRange(f.key, f.value, ValueRange{0.0, 10.0, "", true});
        inRange(f.slopeKey, f.slope, slopeRange);
        if (s.active == 0 || !usable)
        {
            continue;
        }
        if (f.value < 1.0)
        {
            WarnValue(diagnostics, place, f.key, f.value,
                      "below 1: at calm the corrected precipitation is " + ValueText(f.value) +
                          " times the measured, while gauges catch less than falls, never more; "
                          "taken as given");
        }
        if (f.value > f.usual)
        {
            WarnValue(diagnostics, place, f.key, f.value,
                      "above the undercatch of any but the most exposed gauges (a factor of " +
                          NumberText(f.usual) + " or less); taken as given");
        }
    }
}

}  // namespace

PrecipitationCorrectionSection ReadPrecipitationCorrectionSection(modelobject& reader,
                                                                  std::FILE* controlFile,
                                                                  char* sectionHeader)
{
    PrecipitationCorrectionSection s;
    reader.FindSection(sectionHeader, true);
    reader.ReadValue(controlFile, "%d", &s.active, "do_it fuer ", sectionHeader);
    reader.ReadValue(controlFile, "%lf", &s.thresholdTemperature, "Grenztemperatur fuer ",
                     sectionHeader);
    reader.ReadValue(controlFile, "%lf", &s.rainConstant, "Konstante Regen fuer ", sectionHeader);
    reader.ReadValue(controlFile, "%lf", &s.rainSlope, "Anstieg Regen fuer ", sectionHeader);
    reader.ReadValue(controlFile, "%lf", &s.snowConstant, "Konstante Schnee fuer ", sectionHeader);
    reader.ReadValue(controlFile, "%lf", &s.snowSlope, "Anstieg Schnee fuer ", sectionHeader);
    return s;
}

precicorrclass::precicorrclass(int& status, const SubModelArguments& args,
                               meteointerpol** interpolations, const char* const* meteoNames,
                               int meteoCount)
    : modelobject(args.diagStream, args.controlFileCopy, args.writeAsciiGrids,
                  args.writeDoubleGrids, args.initialStateDirectory, args.defaultOutputDirectory,
                  args.cellsPerInstance, args.sendRuns, args.receiveRuns, args.spinUp,
                  args.responseUnits)
{
    status = 0;
    SetDecomposition(args.decomposition);
    xllcorner = args.xllcorner;
    yllcorner = args.yllcorner;
    cellsize = args.cellsize;
    nodata = args.nodata_value;
    gridPool = args.gridPool;
    columnRange = args.columnRange;
    ncols = args.ncols;
    nrows = args.nrows;
    firstRow = args.firstRow;
    lastRow = args.lastRow;
    landuseTable = args.landuseTable;
    multiLayerTable = args.multiLayerTable;

    try
    {
        Construct(interpolations, meteoNames, meteoCount);
        return;
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
    // The failure is already reported; a close error now would only hide it.
    if (controlFile != nullptr)
    {
        std::fclose(controlFile);
        controlFile = nullptr;
    }
    section_.active = 0;
    correctAfterInterpolation = false;
}

void precicorrclass::Construct(meteointerpol** interpolations, const char* const* meteoNames,
                               int meteoCount)
{
    SetModuleName("precipitation_correction");
    controlFile = std::fopen(controlFileName, "rt");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, std::string("error opening ") + controlFileName);
    }
    std::snprintf(workBuffer, kTextBufferSize, "[%s]", moduleName);
    section_ = ReadPrecipitationCorrectionSection(*this, controlFile, workBuffer);
    // The reader reuses workBuffer for its lines.
    CheckSection(section_, *diagnostics, (std::string("[") + moduleName + "]").c_str());
    FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0)
    {
        // The text has no blank before the name.
        Fail(kFileClose, std::string("error closing") + controlFileName);
    }
    if (section_.active == 0)
    {
        return;
    }

    const auto find = [&](const char* name) -> meteointerpol*
    {
        for (int i = 1; i <= meteoCount; ++i)
        {
            if (meteoNames != nullptr && meteoNames[i] != nullptr &&
                std::strcmp(meteoNames[i], name) == 0)
            {
                return interpolations[i];
            }
        }
        return nullptr;
    };
    precipitation_ = find("precipitation");
    if (precipitation_ == nullptr)
    {
        correctAfterInterpolation = true;
    }
    const meteointerpol* validity = precipitation_ != nullptr
                                        ? precipitation_
                                        : (meteoCount >= 1 ? interpolations[meteoCount] : nullptr);
    precipitationNodataN_ = validity != nullptr ? validity->GetNodata() : -nodata;
    precipitationGrid_ = gridPool[GetGridIndex("precipitation")].data;

    // An input that is not interpolated here, but is in the pool, exists only as a grid.
    const auto input = [&](const char* name, meteointerpol*& object, Matrix& grid, bool& missing)
    {
        object = find(name);
        if (object != nullptr)
        {
            grid = gridPool[GetGridIndex(name)].data;
            return;
        }
        const int index = FindGrid(name, false);
        if (index != 0)
        {
            correctAfterInterpolation = true;
            grid = gridPool[index].data;
            return;
        }
        missing = true;
    };
    input("temperature", temperature_, temperatureGrid_, temperatureMissing_);
    input("wind_speed", wind_, windGrid_, windMissing_);
    if ((wind_ != nullptr && wind_->GetMethod() == 9) ||
        (temperature_ != nullptr && temperature_->GetMethod() == 9))
    {
        correctAfterInterpolation = true;
        return;
    }
    if (correctAfterInterpolation)
    {
        return;
    }
    method_ = precipitation_->GetMethod();
    // Methods 6 and 8 add a second file's values times the elevation, which the station values
    // of the first file do not hold: only the grid has the whole precipitation.
    if (method_ == 9 || method_ == 6 || method_ == 8)
    {
        correctAfterInterpolation = true;
        return;
    }
    if (method_ != 2 && method_ != 10)
    {
        stations_ = &precipitation_->FirstStationFile();
    }
    sampleX_ = xllcorner + 0.5 * ncols * cellsize;
    sampleY_ = yllcorner + 0.5 * nrows * cellsize;
    std::size_t largest = 0;
    for (const meteointerpol* object : {precipitation_, temperature_, wind_})
    {
        if (object != nullptr && object->HasStationFiles())
        {
            largest = std::max(largest,
                               static_cast<std::size_t>(object->FirstStationFile().StationCount()));
        }
    }
    work_.assign(largest + 1, 0.0);
}

void precicorrclass::ReleaseModule()
{
    work_.clear();
    work_.shrink_to_fit();
    modelobject::ReleaseModule();
}

void precicorrclass::SetTopAltitude(double elevation)
{
    topAltitude_ = elevation;
}

void precicorrclass::InputsAt(double* work, double x, double y, double z, bool& temperatureKnown,
                              double& temperature, double& wind) const
{
    temperatureKnown = false;
    temperature = 0.0;
    wind = 0.0;
    if (temperature_ != nullptr)
    {
        temperature = temperature_->ValueAtPoint(work, x, y, z);
        // A temperature that cannot be had counts as rain.
        temperatureKnown = temperature >= -temperature_->GetNodata();
    }
    if (wind_ != nullptr)
    {
        wind = wind_->ValueAtPoint(work, x, y, z);
        if (wind < -wind_->GetNodata())
        {
            wind = 0.0;
        }
    }
}

void precicorrclass::RefitSegment(double* work, double z0, double z1, double zEnd, double& a,
                                  double& g) const
{
    const double step = (z1 - z0) / kSteps;  // m
    bool known = false;
    double t = 0.0;
    double w = 0.0;
    if (!(step > 0.0))
    {
        // No elevation range to sample: the line keeps its gradient's share of the factor.
        InputsAt(work, sampleX_, sampleY_, z1, known, t, w);
        const double factor = precipitationkernel::Factor(section_, known, t, w);
        a *= factor;
        g *= factor;
        return;
    }
    // Elevations by index rather than by adding steps, so that the last one is not lost to
    // rounding. The upper segment samples on to twice h2 in steps of a tenth of the basin above
    // h2: with a top just above h2 the count has no bound (h2 / step samples). The fit keeps to
    // the first 41, four times the basin's range above h2, where the corrected line is used, and
    // the samples stay on the stack.
    double z[4 * kSteps + 1];
    double corrected[4 * kSteps + 1];
    int m = 0;
    for (int k = 0; k <= 4 * kSteps; ++k)
    {
        const double elevation = z0 + k * step;
        if (elevation > zEnd + 1e-9 * step)
        {
            break;
        }
        InputsAt(work, sampleX_, sampleY_, elevation, known, t, w);
        z[m] = elevation;
        corrected[m] = (a + g * elevation) * precipitationkernel::Factor(section_, known, t, w);
        ++m;
    }
    double intercept = 0.0;
    double slope = 0.0;
    if (regressionkernel::FitLine(m, z, corrected, intercept, slope))
    {
        a = intercept;
        g = slope;
    }
}

void precicorrclass::CorrectProfile(double* work)
{
    double h1 = 0.0;
    double h2 = 0.0;
    double a[4] = {};
    double g[4] = {};
    precipitation_->GetRegressionCoefficients(1, h1, h2, a, g);
    if (a[1] < -precipitation_->GetNodata())
    {
        return;
    }
    if (h1 > 0.0 && g[1] != 0.0)
    {
        RefitSegment(work, 0.0, h1, h1, a[1], g[1]);
    }
    else
    {
        RefitSegment(work, 0.0, h2, h2, a[2], g[2]);
    }
    if (g[3] != 0.0 && topAltitude_ > h2)
    {
        // Up to the top of the basin, and at least to twice the inversion.
        RefitSegment(work, h2, topAltitude_, std::max(topAltitude_, 2.0 * h2), a[3], g[3]);
    }
    if (h1 > 0.0)
    {
        if (h2 > h1)
        {
            g[2] = (g[3] * h2 + a[3] - (g[1] * h1 + a[1])) / (h2 - h1);
            a[2] = (g[1] - g[2]) * h1 + a[1];
        }
    }
    else if (std::fabs(g[3] - g[2]) > 1e-4)
    {
        h2 = (a[2] - a[3]) / (g[3] - g[2]);
    }
    precipitation_->SetRegressionCoefficients(1, a, g, h2);
}

void precicorrclass::CorrectStations()
{
    if (section_.active == 0 || correctAfterInterpolation)
    {
        return;
    }
    double* work = work_.data();
    if (stations_ != nullptr)
    {
        const int n = stations_->StationCount();
        double* values = stations_->Values();
        const double lowest = -precipitation_->GetNodata();
        for (int i = 1; i <= n; ++i)
        {
            bool known = false;
            double t = 0.0;
            double w = 0.0;
            InputsAt(work, stations_->X()[i], stations_->Y()[i], stations_->Altitudes()[i], known,
                     t, w);
            if (values[i] >= lowest)
            {
                values[i] *= precipitationkernel::Factor(section_, known, t, w);
            }
        }
        // The corrected values differ where the stations' temperature or wind differ.
        stations_->RecheckAllEqual();
    }
    if (method_ == 2 || method_ == 3 || method_ == 10 || method_ == 11)
    {
        CorrectProfile(work);
    }
}

void precicorrclass::CorrectGrid()
{
    if (section_.active == 0)
    {
        return;
    }
    if (regionsGrid_ == nullptr)
    {
        regionsGrid_ = gridPool[GetGridIndex("MPIRegions")].data;
    }
    const double lowest = -precipitationNodataN_;
    const double instance = rank;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const int first = columnRange != nullptr ? columnRange[row].first : 1;
        const int last = columnRange != nullptr ? columnRange[row].last : ncols;
        double* p = precipitationGrid_[row];
        for (int column = first; column <= last; ++column)
        {
            if (regionsGrid_[row][column] != instance || p[column] < lowest)
            {
                continue;
            }
            const double w = windGrid_ != nullptr ? windGrid_[row][column] : 0.0;
            const bool known = temperatureGrid_ != nullptr;
            const double t = known ? temperatureGrid_[row][column] : 0.0;
            p[column] *= precipitationkernel::Factor(section_, known, t, w);
        }
    }
}

// The soil model's last construction steps: the control cell's files, the option tags, the heat
// completion of the soil table, the glacier shares and the start balance.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/gridpool.h"
#include "framework/resultnames.h"
#include "framework/zoneranking.h"
#include "framework/zonesums.h"
#include "soil/soilheat.h"
#include "soil/soilstart.h"
#include "soil/unsatzon.h"
#include "tables/soilrecord.h"

namespace
{

// With 3 land-use layers a line of that file takes 19 + 6 * 3 = 37 values.
constexpr int kOtherDataValues = 19;  // of a line, besides 6 per land-use layer
constexpr int kGlacierDecimals = 5;

// One line of the model log of instance, appended; false when the log cannot be opened.
bool AppendToModelLog(int instance, const char* text)
{
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", instance);
    // Append mode keeps what the log already holds, so the lines for the start and the end of a
    // run stand in one file.
    FileCloser log(std::fopen(name, "a+"));
    if (log.Get() == nullptr)
    {
        return false;
    }
    std::fputs(text, log.Get());
    // fputs may leave the text in the stream's buffer, so a full disk can show only at the close;
    // the result of Close therefore decides whether the append succeeded.
    return log.Close();
}

double Ratio(double numerator, double denominator)
{
    // A zero denominator gives 0 and not a NaN or infinity, so the means of a basin without
    // counted cells are still written as plain numbers.
    return denominator != 0.0 ? numerator / denominator : 0.0;
}

}  // namespace

bool unsatzonmodellklasse::OwnsControlCell() const
{
    // A control row below 1 means that no control cell is set; testing it first keeps such a row
    // from reaching Own.
    return section_.controlRow >= 1 && Own(section_.controlRow, section_.controlColumn);
}

// Sizes the buffer in whole lines from a fixed budget of bytes: a line costs 8 bytes per value
// plus an overhead, and the division rounds down. A line too long for the budget still gets a
// capacity of 1, so that neither buffer is empty.
void unsatzonmodellklasse::AllocatePointBuffer(PointFile& file, int valuesPerLine)
{
    file.valuesPerLine = valuesPerLine;
    file.capacity = std::max(kPointBufferBytes / (valuesPerLine * 8L + kPointLineOverhead), 1L);
    file.count = 0;
    // Four integers per line, one for each of the date columns YY, MM, DD and HH.
    file.dates = static_cast<std::int64_t*>(
        AllocBuffer(static_cast<std::size_t>(file.capacity) * 4 * sizeof(std::int64_t), 1));
    file.values = static_cast<double*>(
        AllocBuffer(static_cast<std::size_t>(file.capacity) * valuesPerLine * sizeof(double), 1));
}

// Each instance builds the same list of headers, but only the owner of the control cell allocates
// buffers and creates files. A failure travels as a position in that list and so names the same
// file and message everywhere; the order of the list must not depend on the instance.
void unsatzonmodellklasse::CreatePointFiles()
{
    const int levels = layerCount_;
    const int row = section_.controlRow;
    const int column = section_.controlColumn;
    struct Header
    {
        PointFile* file;
        std::string text;  // behind the date columns
        int firstLayer;    // of the layer columns; -1: none
        const char* failure;
    };
    // The header names the cell as "[row][column]".
    std::string cell = "[";
    cell += std::to_string(row);
    cell += "][";
    cell += std::to_string(column);
    cell += "]";
    std::string other = "otherdata" + cell +
                        "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
                        "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
    // These six columns per land-use layer are the six that the line length 19 + 6 *
    // landuseLayers_ allows for; a column added here needs its value counted there.
    for (int i = 1; i <= landuseLayers_; ++i)
    {
        const std::string n = std::to_string(i);
        other +=
            "\tLAI_" + n + "\tVCF_" + n + "\tRSC_" + n + "\tRSI_" + n + "\tROOT_" + n + "\tZ0_" + n;
    }
    // firstLayer is the first index printed directly behind the text: with 2 layers the theta file
    // of cell [5][7] gets the columns theta[5][7][1] and [2], while the etr columns begin at [0].
    std::vector<Header> headers = {
        {&pointFiles_[kHydraulicHeadFile], "hhyd" + cell, 1,
         "error opening file for hydraulic head (single point) \n-> check disk space or user "
         "rights"},
        {&pointFiles_[kOtherDataFile], other, -1,
         "error opening file for other detail data (single point) \n-> check disk space or user "
         "rights"},
        {&pointFiles_[kThetaFile], "theta" + cell, 1,
         "error opening file for soil theta (single point) \n-> check disk space or user rights"},
        {&pointFiles_[kBottomFluxFile], "q_bottom" + cell, 1,
         "error opening file for the flux at the bottom of each layer (single point) \n-> check "
         "disk space or user rights"},
        {&pointFiles_[kEtrFile], "etr" + cell + "(etr[0] is evaporation from first layer)", 0,
         "error opening file for transpiration/evaporation per layer (single point) \n-> check "
         "disk space or user rights"},
        {&pointFiles_[kInterflowFile], "interflow_per_layer" + cell, 1,
         "error opening file for interflow (single point) \n-> check disk space or user rights"},
    };
    for (int i = 0; i < kSoilPointFileCount; ++i)
    {
        pointFiles_[i].name = section_.pointFiles[i];
    }
    // The temperature file goes to the end of the list, so the positions of the others are the
    // same with and without the heat model.
    if (heat_.On())
    {
        temperatureFile_.name = heat_.temperatureFile;
        headers.push_back({&temperatureFile_, "temper" + cell, 1,
                           "error opening file for soil temperatures (single point details) \n-> "
                           "check disk space or user rights"});
    }

    int failed = INT_MAX;  // position in headers of the first file that could not be created
    if (OwnsControlCell())
    {
        // The loop ends at the first failure, so the position kept is the lowest one on this
        // instance.
        for (std::size_t i = 0; i < headers.size() && failed == INT_MAX; ++i)
        {
            PointFile& file = *headers[i].file;
            // Layer files get levels + 1 values per line, room for the indices 0 to levels, even
            // where the columns begin at layer 1.
            AllocatePointBuffer(file, headers[i].firstLayer < 0
                                          ? kOtherDataValues + 6 * landuseLayers_
                                          : levels + 1);

            // Opening for writing empties a file left by an earlier run; data lines can then
            // follow this heading.
            FileCloser out(std::fopen(file.name.c_str(), "wt"));
            if (out.Get() == nullptr)
            {
                failed = static_cast<int>(i);
                break;
            }
            std::fprintf(out.Get(), "YY\tMM\tDD\tHH\t%s", headers[i].text.c_str());
            // A firstLayer of -1 prints no layer columns, since the text already names them;
            // std::max only gives k a valid start for that case.
            for (int k = std::max(headers[i].firstLayer, 0);
                 headers[i].firstLayer >= 0 && k <= levels; ++k)
            {
                std::fprintf(out.Get(), "[%d]\t", k);
            }
            std::fputc('\n', out.Get());
            if (!out.Close())
            {
                failed = static_cast<int>(i);
            }
        }
    }
    // Instances without the control cell hand in INT_MAX, which cannot win the minimum. They have
    // to take part in the exchange all the same, so it stands outside the ownership test.
    failed = LowestOverInstances(failed);
    if (failed != INT_MAX)
    {
        Fail(kPointFileCreate, headers[static_cast<std::size_t>(failed)].failure);
    }
}

// Builds the tags in a fixed order, each with a trailing comma: irrigation, surface interaction 2
// and ponding give "+ir,+srf2,+po,". The string is cleared first, so a second call does not double
// the tags.
void unsatzonmodellklasse::ComposeOptionTags()
{
    optionTags_.clear();
    if (flowTimes_ != nullptr)
    {
        optionTags_ += "+ft,";
    }
    if (irrigationTable_ != nullptr)
    {
        optionTags_ += "+ir,";
    }
    // 1 gives srf1 and any larger value srf2; 0 and below leave no tag.
    if (section_.surfaceInteraction == 1)
    {
        optionTags_ += "+srf1,";
    }
    else if (section_.surfaceInteraction > 1)
    {
        optionTags_ += "+srf2,";
    }
    if (section_.DrainageOn())
    {
        optionTags_ += "+dr,";
    }
    if (section_.ClayOn())
    {
        optionTags_ += "+cl,";
    }
    if (section_.PondingOn())
    {
        optionTags_ += "+po,";
    }
}

// A negative entry in the soil table stands for a value not given and takes the default of the
// heat section; a given 0 is kept. The derived tables are filled only after the defaults of a
// record are in place, so they must be made anew if one of these values changes later.
void unsatzonmodellklasse::CompleteSoilTable()
{
    // Record 0 is the header of the table: its code holds the number of soils, which sit at 1 to
    // count.
    const int count = soilTable[0].code;
    for (int position = 1; position <= count; ++position)
    {
        SoilRecord& soil = soilTable[position];
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            if (soil.DryDensity[k] < 0.0)
            {
                soil.DryDensity[k] = heat_.dTModRhoDrySoil;
            }
            if (soil.DryHeatCapacity[k] < 0.0)
            {
                soil.DryHeatCapacity[k] = heat_.dTModCDrySoil;
            }
            if (soil.DryThermalConduct[k] < 0.0)
            {
                soil.DryThermalConduct[k] = heat_.dTModLamDrySoil;
            }
        }
        if (soil.KMinFrozenSoil < 0.0)
        {
            soil.SetKMinFrozenSoil(heat_.dTModKmin);
        }
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            soil.TabulateFreezingCurve(k, heat_.dTModFactor);
        }
        // Comes last for each soil, when the record has its defaults and its freezing curves.
        soilheat::FillConductionTerms(soil, heat_.dTModLamWat);
    }
}

// Picks the grid of glacier fractions and sums its shares on the first instance, then hands them
// to all. Without either glacier model glacier_ and the shares stay as they are. The gather and
// the broadcast need every instance, so all must find the same grids registered.
void unsatzonmodellklasse::ShareGlaciers()
{
    const bool iceFirn = FindGrid("ice_firn", false) != 0;
    const bool massBalance = FindGrid("GlacierMassBalance", false) != 0;
    if (!iceFirn && !massBalance)
    {
        return;
    }
    int glacierIndex = 0;
    // With both models present the grid of the mass balance is preferred to ice_firn.
    if (massBalance && FindGrid("GlacierizedCells", false) != 0)
    {
        glacierIndex = GetGridIndex("GlacierizedCells");
        glacierOld_ = Required("GlacierizedCellsOld");
        const SoilStatisticName& profile = section_.statistics[kProfileMoistureStatistic];
        // The extra statistic borrows file name and write code from the profile moisture
        // statistic, so it follows that entry's settings.
        const SoilStatisticName immobilised{
            resultnames::InsertBeforeExtension(profile.fileName, "_immo"), profile.code};
        StopTogether(
            [&]
            {
                OpenStatistic(glacierChangeStatistic_, immobilised, kGlacierDecimals,
                              "immobilised or mobilised soil water by glacier resizing "
                              "0..profile depth per zone ");
            },
            "the zone statistic " + immobilised.fileName + " could not be set up");
    }
    else
    {
        glacierIndex = GetGridIndex("ice_firn");
    }
    glacier_ = gridPool[glacierIndex].data;

    // The owners' cells on the first instance, which sums in row order whatever the division.
    Matrix gathered = GatherGridCopy(glacierIndex);
    KeepMatrix(gathered, nullptr, Rows::kWholeOnFirst);
    // Where no gathered copy exists, the instance's own grid is summed instead.
    const Matrix fractions = gathered != nullptr ? gathered : glacier_;
    if (rank == 0)
    {
        glacierShares_ = SumGlacierShares(subbasins_, fractions, zoneIndex, maxZoneCode, zoneCount,
                                          nrows, ncols);
    }
    BroadcastGlacierShares(glacierShares_, zoneCount);
}

// Writes the water of the control cell to its owner's log and the basin means to the log of
// instance 0. All instances must call it together, since the sums are combined across them.
void unsatzonmodellklasse::LogSoilWater(bool atEnd)
{
    const int levels = layerCount_;
    double controlWater = 0.0;  // mm
    const bool controlHere = OwnsControlCell();
    if (controlHere)
    {
        const int r = section_.controlRow;
        const int c = section_.controlColumn;
        const SoilRecord* soil = SoilOf(r, c);
        if (soil != nullptr)
        {
            controlWater =
                soilkernel::ProfileWater(soil->thickness.data(), theta_[r][c], levels) * 1000.0;
        }
    }

    // Per-row partials added in row order, the same bits at any division among the instances:
    // zone 0 the cells' share beside the glacier (count W1, sum U in m), zone 1 the glacierized
    // share (count W2, sum G in m).
    ZoneTotals sums;
    sums.Resize(1, static_cast<std::size_t>(nrows) * 2 + 2 * static_cast<std::size_t>(ncols));
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
            // The negated comparison drops cells without a subbasin and a NaN as well.
            if (soil == nullptr || !(subbasins_[r][c] > 0.0))
            {
                continue;
            }
            // Clamping keeps both shares, g and 1 - g, between 0 and 1 when the grid holds a
            // number outside that range.
            const double g = glacier_ != nullptr ? std::clamp(glacier_[r][c], 0.0, 1.0) : 0.0;
            const double a = relativeCellArea != nullptr ? relativeCellArea[r][c] : 1.0;
            const double* thickness = soil->thickness.data();
            // With a = 1 both weights are 1 whatever g is. A cell with g = 0.25 adds 0.75 of its
            // water to zone 0 and 0.25 of its saturated content to zone 1, each with count 1.
            sums.Add(r, c, 0, a * (1.0 - g) + g,
                     soilkernel::ProfileWater(thickness, theta_[r][c], levels) * (1.0 - g), 0.0);
            // The part under the glacier is counted as saturated, with theta_sat in place of the
            // current content.
            sums.Add(r, c, 1, a * g + (1.0 - g),
                     soilkernel::ProfileWater(thickness, soil->theta_sat.data(), levels) * g, 0.0);
        }
    }
    sums.Combine(false);
    const double totals[4] = {sums[0].count, sums[0].sum, sums[1].count, sums[1].sum};

    const char* moment = atEnd ? "model-end" : "model-start";
    bool written = true;
    char line[256];
    if (controlHere)
    {
        if (atEnd)
        {
            std::snprintf(line, sizeof line,
                          "(mpi_rank %d) soil water content (control point r=%d c=%d) at "
                          "model-end: %lf mm\n",
                          rank, section_.controlRow, section_.controlColumn, controlWater);
        }
        else
        {
            std::snprintf(line, sizeof line,
                          "soil water content (for control point r=%d c=%d) at model-start: %lf "
                          "mm\n",
                          section_.controlRow, section_.controlColumn, controlWater);
        }
        written = AppendToModelLog(rank, line);
    }
    // If this instance also owns the control cell and its line could not be written, the means are
    // not tried.
    if (rank == 0 && written)
    {
        const double open = Ratio(totals[1], totals[0]);
        const double glacierized = Ratio(totals[3], totals[2]);
        std::string text;
        std::snprintf(line, sizeof line,
                      "mean soil water content for all cells at %s: %lf m^3/m^2\n", moment,
                      glacierized + open);
        // Each mean is already scaled by its share of the cell, so their sum is the mean over all
        // cells.
        text += line;
        std::snprintf(line, sizeof line,
                      "mean soil water content for unglacierized or only partly unglacierized "
                      "cells at %s: %lf m^3/m^2\n",
                      moment, open);
        text += line;
        std::snprintf(line, sizeof line,
                      "mean soil water content for partly or completely glacierized cells at "
                      "%s: %lf m^3/m^2\n",
                      moment, glacierized);
        text += line;
        written = AppendToModelLog(0, text.c_str());
    }
    if (atEnd)
    {
        // The run is over: a log that cannot take the lines costs them, not the releases.
        if (!written)
        {
            *diagnostics << "WARNING: the soil water at model-end could not be appended to modell_"
                         << rank << ".log" << DiagStream::kEndEntry;
        }
        return;
    }
    // An instance that failed hands in its rank: if 2 and 5 fail, all of them report modell_2.log.
    const int failed = LowestOverInstances(written ? INT_MAX : rank);
    if (failed != INT_MAX)
    {
        Fail(kLogFileOpen, "error opening log file modell_" + std::to_string(failed) + ".log");
    }
}

void unsatzonmodellklasse::LinkResponseUnits()
{
    // The null test makes repeated calls harmless to the links, and without spin-up neither grid
    // is asked for.
    if (spinUp != 0 && responseUnits_ == nullptr)
    {
        responseUnits_ = Required("HydrologicResponseUnits");
        masterResponseUnits_ = Required("MasterHydrologicResponseUnits");
    }
}

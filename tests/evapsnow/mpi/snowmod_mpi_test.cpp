/*
 * Checks that the snow, glacier and interception calculations give the same numbers however the
 * basin is split among MPI instances and threads. Each test runs twenty daily steps on the whole
 * basin with one thread, repeats them on the decomposed basin with four, and compares the two flat
 * vectors of results index by index. The vectors are ordered by day, grid, row and column, so the
 * position of a name in a list of grids fixes the offsets used in later checks. Further checks
 * make sure that the processes really occurred and that the statistics written by the first
 * instance match means computed from the reference.
 */
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/interzep.h"
#include "tests/evapsnow/glacierfixture.h"
#include "tests/evapsnow/interzepfixture.h"
#include "tests/evapsnow/snowfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using snowtest::Constant;
using snowtest::kNodata;
using snowtest::Section;
using snowtest::SnowWorld;

constexpr double kNotOwn = -123456.0;  // marks the cells of other instances

// The last line of a statistics file that is not empty.
std::string LastLine(const std::string& file)
{
    // Blank lines at the end do not replace the last data line. A file without data gives an empty
    // string, in which the callers' search for the date finds nothing.
    std::istringstream lines(tarnutest::ReadTextFile(file));
    std::string line;
    std::string last;
    while (std::getline(lines, line))
    {
        last = line.empty() ? last : line;
    }
    return last;
}

// Holds what both runs of a test share: the console text shown when a build fails, the diagnostics
// stream writing to it, and the land-use table. The glacier fixture derives from it and adds its
// own run.
class SnowMpiTest : public tarnutest::TempDirTest
{
protected:
    // The grids compared: with slides also their masses.
    static std::vector<const char*> Collected(const Section& section)
    {
        // The order is relied on below: grids 0 and 1 are added to form the total storage, and
        // input_mass, appended for sliding methods, becomes grid 6.
        std::vector<const char*> names = {
            "snowstorage_solid", "snowstorage_liquid", "snowcover_outflow", "snow_age", "albedo",
            "precipitation"};
        if (snowmethod::Slides(std::stoi(section.method)))
        {
            names.insert(names.end(), {"input_mass", "mobile_mass", "deposition"});
        }
        return names;
    }

    // Twenty winter days of the method on threads, keeping the grids of every own cell per day.
    // Slopes and shares vary, so that slides run in every direction, across instance borders.
    std::vector<double> Run(SnowWorld& world, const Section& section, int threads)
    {
        snowtest::AddInputs(world, landuse_);
        // Slopes take the values 24, 27, 30 and 33, changing along rows and columns alike. The two
        // slide fractions below vary by row and by column and include 0, so some cells pass
        // nothing on in that direction.
        world.Fill(world.Grid("slope_angle"),
                   [](int r, int c) { return 24.0 + 3.0 * ((r + c) % 4); });
        world.Fill(world.Grid("slidefraction1"), [](int r, int) { return 0.1 * (r % 4); });
        world.Fill(world.Grid("slidefraction4"), [](int, int c) { return 0.2 * (c % 3); });
        // A failed build is reported with the console text but does not end the run, as a fatal
        // assertion cannot be used in a function that returns a value.
        EXPECT_EQ(world.Build(section.Text()), 0) << console_.str();
        // No canopy runs ahead of the snow here; the interception test passes true when one does.
        world.Model().SelectWaterInputGrid(false);
        omp_set_num_threads(threads);
        std::vector<double> values;
        for (int day = 1; day <= 20; ++day)
        {
            // On any day one cell in three along a row is wet, and each cell is wet every third
            // day. The amount follows the day, from 1 on day 5 to 17 on day 4.
            world.Fill(world.Grid("precipitation"), [day](int r, int c)
                       { return (day + r + 2 * c) % 3 == 0 ? 1.0 + (day % 5) * 4.0 : 0.0; });
            // The sine takes the basin through thaw and frost: about 3.8 on day 3 and -8.0 on day
            // 8 before the small terms for row and column, so snow can both build up and melt.
            world.Fill(world.Grid("temperature"), [day](int r, int c)
                       { return -2.0 + 6.0 * std::sin(day * 0.6) - 0.2 * r + 0.1 * c; });
            world.Fill(world.Grid("temperature_night"),
                       [day](int r, int) { return -6.0 + 5.0 * std::sin(day * 0.6) - 0.2 * r; });
            // Runs from -0.2 to 0.4 in steps of 0.2, so negative, zero and positive indices all
            // occur.
            world.Fill(world.Grid("deposition_index"),
                       [](int r, int c) { return 0.2 * ((r + c) % 4) - 0.2; });
            world.Fill(world.Grid("AspectCorrectedGlobalRadiation"),
                       [day](int r, int c) { return 1200.0 + 200.0 * (day % 6) + 20.0 * (r + c); });
            world.Model().Run(24, day, 2, 2000);
            for (const char* name : Collected(section))
            {
                const Matrix grid = world.Grid(name);
                for (int r = 1; r <= world.Rows(); ++r)
                {
                    for (int c = 1; c <= world.Columns(); ++c)
                    {
                        // Own is tested before the grid is read, because a decomposed grid need
                        // not hold the rows of other instances. The marker keeps the index of a
                        // cell the same in both runs.
                        values.push_back(world.Own(r, c) ? grid[r][c] : kNotOwn);
                    }
                }
            }
        }
        // The thread count is a setting of the whole process; without this the next run would
        // start from the value chosen here.
        omp_set_num_threads(2);
        return values;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<LanduseRecord> landuse_;
};

// The decomposed basin on four threads gives in its own cells exactly what the whole basin gives
// on one, whatever the number of instances, and the statistics combine the instances.
TEST_F(SnowMpiTest, GridsDoNotDependOnInstancesOrThreads)
{
    const tarnutest::Basin& basin = tarnutest::Basins()[0].basin;
    for (const char* method : {"3", "11", "8"})
    {
        SCOPED_TRACE(method);
        Section section;
        section.method = method;
        std::vector<double> reference;
        {
            // The whole-basin world ends with this scope, so its model is released before the
            // decomposed one is built.
            SnowWorld whole(diag_, basin, "snow_model", true);
            reference = Run(whole, section, 1);
        }
        // 12 is the length of "total.stat 0". If the fixture's text changed and the entry were not
        // found, replace would throw instead of quietly leaving the statistic as it was.
        section.outputs.replace(section.outputs.find("total.stat 0"), 12, "total.stat 1001");
        SnowWorld world(diag_, basin, "snow_model");
        const std::vector<double> decomposed = Run(world, section, 4);
        ASSERT_EQ(decomposed.size(), reference.size());
        int differences = 0;
        int compared = 0;
        double snow = 0.0;
        for (std::size_t i = 0; i < reference.size(); ++i)
        {
            if (decomposed[i] == kNotOwn)
            {
                continue;
            }
            ++compared;
            // Adds the positive values of every collected grid, not of snow alone; it only shows
            // that the comparison was not between empty results.
            snow += decomposed[i] > 0.0 ? decomposed[i] : 0.0;
            // The counter rises only when the values differ, so all differences are counted but no
            // more than five are printed. Equality is exact, without tolerance.
            if (decomposed[i] != reference[i] && ++differences <= 5)
            {
                ADD_FAILURE() << "value " << i << ": " << decomposed[i] << " instead of "
                              << reference[i];
            }
        }
        EXPECT_EQ(differences, 0);
        EXPECT_GT(snow, 0.0);
        if (snowmethod::Slides(std::stoi(method)))
        {
            // Snow slid: the released masses of the whole basin (grid 7 of each day).
            const std::size_t cells = static_cast<std::size_t>(world.Rows() * world.Columns());
            double released = 0.0;
            for (std::size_t i = 0; i < reference.size(); ++i)
            {
                // i / cells numbers the grids through all days, and the remainder gives the place
                // within a day. With nine grids, number 15 is the seventh grid of day 2, since 15
                // % 9 = 6.
                const bool input = (i / cells) % Collected(section).size() == 6;
                released += input && reference[i] != kNotOwn ? reference[i] : 0.0;
            }
            // Without released snow the sliding code would have had nothing to carry across
            // instance borders, and the equality above would prove little.
            EXPECT_GT(released, 1.0);
        }
        int everywhere = 0;
        // A collective call: every instance has to reach it, or the others wait. It adds up the
        // own values compared on each.
        MPI_Allreduce(&compared, &everywhere, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        int basinCells = 0;
        for (int i = 0; i < world.Rows() * world.Columns(); ++i)
        {
            basinCells += reference[i] != kNotOwn ? 1 : 0;
        }
        const int grids = static_cast<int>(Collected(section).size());
        // Holds only if every basin cell has exactly one owner; gaps and overlaps between
        // instances both change the sum.
        EXPECT_EQ(everywhere, basinCells * grids * 20);

        // The last line's basin mean of the total storage, combined over the instances.
        world.Model().FlushStatistics();
        // The flush above is called on every instance because the means are combined over them;
        // the file is read by the first instance alone.
        if (tarnutest::Rank() == 0)
        {
            const std::size_t cells = static_cast<std::size_t>(world.Rows() * world.Columns());
            // Start of day 20: nineteen days of grids lie before it, 19 * 9 = 171 for a sliding
            // method.
            const std::size_t last = 19 * grids * cells;
            double sum = 0.0;
            for (std::size_t i = 0; i < cells; ++i)
            {
                if (reference[last + i] != kNotOwn)
                {
                    // Solid storage plus liquid storage of the same cell, which lies exactly one
                    // grid further on.
                    sum += reference[last + i] + reference[last + cells + i];
                }
            }
            const std::string lastLine = LastLine("total.stat");
            // Year, padded month, day and hour as passed to Run; this makes sure that the line
            // compared is that of the last step.
            EXPECT_NE(lastLine.find("2000\t 2\t20\t24\t"), std::string::npos) << lastLine;
            EXPECT_NEAR(std::stod(lastLine.substr(lastLine.rfind('\t') + 1)), sum / basinCells,
                        1e-3);
        }
    }
}

// Glaciers of subbasins 2 and 3, glacier 7 across the border of instances, and deep snow in
// subbasin 1 that forms new glaciers at the yearly step on the tenth day.
class GlacierMpiTest : public SnowMpiTest
{
protected:
    static double Share(const tarnutest::Basin& basin, int r, int c)
    {
        // Rows and columns count from 1, the characters of the basin map from 0.
        const char zone = basin[r - 1][c - 1];
        if (zone == '2')
        {
            // Partly glacierized cells with shares from 0.3 to 0.7; cell sums r + c of 10 and 14
            // give the two ends.
            return 0.3 + 0.1 * ((r + c) % 5);
        }
        return zone == '3' && r == 7 ? 1.0 : 0.0;
    }
    static double Code(const tarnutest::Basin& basin, int r, int c)
    {
        const char zone = basin[r - 1][c - 1];
        // Has a code exactly where Share is above 0, so the two input grids agree; the two
        // functions have to be changed together.
        return zone == '2' ? 7.0 : (zone == '3' && r == 7 ? 9.0 : kNodata);
    }

    // Twenty September days; the grids of every own cell per day, and Qg (first instance).
    std::vector<double> RunGlaciers(SnowWorld& world, const tarnutest::Basin& basin,
                                    const Section& section, const snowtest::IceFirn& iceFirn,
                                    int threads, std::vector<double>& runoff)
    {
        snowtest::AddInputs(world, landuse_);
        world.Add("GlacierizedCells", [&basin](int r, int c) { return Share(basin, r, c); });
        world.Add("GlacierCodes", [&basin](int r, int c) { return Code(basin, r, c); });
        world.Add("global_radiation", Constant(150.0));
        // The snow section and the ice and firn section go into one control file, from which the
        // model is built.
        EXPECT_EQ(world.Build(section.Text() + iceFirn.Text()), 0) << console_.str();
        world.Model().SelectWaterInputGrid(false);
        // Entry 0 is left out of the results; entries 1 to 3 belong to the subbasins. The model
        // writes through these pointers during Run, so both vectors must stay in place until the
        // last day is done.
        std::vector<double> qg(4, 0.0);
        std::vector<double*> qgRows = {qg.data()};
        world.Model().SetQgArray(qgRows.data());
        // Deep snow in row 3 of subbasin 1 (the model's grid holds the own rows alone).
        for (int r = world.FirstRow(); r <= world.LastRow(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                // Own comes first so that rows held by other instances are not touched. The snow
                // is set after Build and before the first step, so that it is there when the
                // yearly step of day 10 looks for new glaciers.
                if (world.Own(r, c) && basin[r - 1][c - 1] == '1' && r == 3)
                {
                    world.Grid("snowstorage_solid")[r][c] = 1300.0;
                }
            }
        }
        omp_set_num_threads(threads);
        std::vector<double> values;
        for (int day = 1; day <= 20; ++day)
        {
            world.Fill(world.Grid("precipitation"), [day](int r, int c)
                       { return (day + r + 2 * c) % 3 == 0 ? 1.0 + (day % 5) * 4.0 : 0.0; });
            // Three degrees warmer than in the snow test, about 6.8 on day 3, so that ice can melt
            // as well.
            world.Fill(world.Grid("temperature"), [day](int r, int c)
                       { return 1.0 + 6.0 * std::sin(day * 0.6) - 0.2 * r + 0.1 * c; });
            world.Fill(world.Grid("temperature_night"),
                       [day](int r, int) { return -3.0 + 5.0 * std::sin(day * 0.6) - 0.2 * r; });
            world.Fill(world.Grid("AspectCorrectedGlobalRadiation"),
                       [day](int r, int c) { return 1200.0 + 200.0 * (day % 6) + 20.0 * (r + c); });
            world.Model().Run(24, day, 9, 2000);
            // The test below counts on nine names in this order: melt_from_ice is grid 2 and
            // GlacierizedCells is grid 7.
            for (const char* name :
                 {"snowstorage_solid", "snowcover_outflow", "melt_from_ice", "melt_from_firn",
                  "firn_WE_stack", "GlacierMassBalance", "SolidSnowStorage_onGlacier",
                  "GlacierizedCells", "GlacierCodes"})
            {
                const Matrix grid = world.Grid(name);
                for (int r = 1; r <= world.Rows(); ++r)
                {
                    for (int c = 1; c <= world.Columns(); ++c)
                    {
                        values.push_back(world.Own(r, c) ? grid[r][c] : kNotOwn);
                    }
                }
            }
            // Appends three values a day, so index 0 is subbasin 1 on day 1, index 1 subbasin 2 on
            // day 1 and index 3 subbasin 1 on day 2.
            runoff.insert(runoff.end(), qg.begin() + 1, qg.end());
        }
        omp_set_num_threads(2);
        return values;
    }
};

// The glaciers on four threads and the instances give in every own cell exactly what the whole
// basin gives on one thread, the yearly update included, and the same glacier runoff.
TEST_F(GlacierMpiTest, GlaciersDoNotDependOnInstancesOrThreads)
{
    const tarnutest::Basin& basin = tarnutest::Basins()[0].basin;
    struct Case
    {
        const char* snowMethod;
        const char* glacierMethod;
    };
    // Snow and glacier methods are combined in pairs, not crossed, so each pair costs two full
    // runs.
    for (const Case& c : {Case{"1", "11"}, Case{"11", "13"}, Case{"3", "12"}, Case{"8", "11"}})
    {
        SCOPED_TRACE(std::string(c.snowMethod) + " " + c.glacierMethod);
        Section section;
        section.method = c.snowMethod;
        snowtest::IceFirn iceFirn;
        iceFirn.method = c.glacierMethod;
        iceFirn.firnLine = "3 0 4";
        // Day and month of the yearly step: 10 September lies inside the twenty days, so ten more
        // days run with the updated glaciers.
        iceFirn.dateLine = "10 9";
        std::vector<double> referenceRunoff;
        std::vector<double> reference;
        {
            SnowWorld whole(diag_, basin, "snow_model", true);
            reference = RunGlaciers(whole, basin, section, iceFirn, 1, referenceRunoff);
        }
        // Changed after the reference run, so only the decomposed run has the changed entry; 14 is
        // the length of "icemelt.stat 0".
        iceFirn.outputs.replace(iceFirn.outputs.find("icemelt.stat 0"), 14, "icemelt.stat 2001");
        SnowWorld world(diag_, basin, "snow_model");
        std::vector<double> runoff;
        const std::vector<double> decomposed =
            RunGlaciers(world, basin, section, iceFirn, 4, runoff);
        int comparedEverywhere = 0;
        tarnutest::ExpectOwnValuesEqual(decomposed, reference, kNotOwn, comparedEverywhere);
        const std::size_t cells = static_cast<std::size_t>(world.Rows() * world.Columns());
        int basinCells = 0;
        for (std::size_t i = 0; i < cells; ++i)
        {
            basinCells += reference[i] != kNotOwn ? 1 : 0;
        }
        // Nine grids on twenty days: 180 values for each basin cell, each compared on exactly one
        // instance.
        EXPECT_EQ(comparedEverywhere, basinCells * 9 * 20);

        // Glacier 7 lies on more than one instance when there are several.
        int owners = 0;
        int ownsGlacier = 0;
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int col = 1; col <= world.Columns(); ++col)
            {
                // Stays 1 once a cell of glacier 7 is found among the own cells. It is an int
                // because MPI sums it below, which gives the number of instances sharing the
                // glacier.
                ownsGlacier = ownsGlacier || (world.Own(r, col) && Code(basin, r, col) == 7.0);
            }
        }
        MPI_Allreduce(&ownsGlacier, &owners, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
        // Guards the set-up: if a split left glacier 7 on one instance, the test would no longer
        // cover a glacier that crosses a border.
        EXPECT_EQ(owners > 1, tarnutest::Size() > 1);

        // New glaciers formed and the glaciers melted.
        const std::size_t lastDay = 19 * 9 * cells;
        double iceMelt = 0.0;
        // The outer loop moves from grid to grid and the inner one does nothing unless the grid is
        // the third of its day, melt_from_ice. Negative values such as nodata are left out of the
        // sum.
        for (std::size_t i = 0; i < reference.size(); i += cells)
        {
            for (std::size_t k = 0; k < cells && (i / cells) % 9 == 2; ++k)
            {
                iceMelt += reference[i + k] > 0.0 ? reference[i + k] : 0.0;
            }
        }
        EXPECT_GT(iceMelt, 0.0);
        // Offset within the last day: seven grids, then two rows, then four cells. Row 3 is the
        // row that was given the deep snow.
        EXPECT_GT(reference[lastDay + 7 * cells + 2 * world.Columns() + 4], 0.0);  // (3, 5)
        if (tarnutest::Rank() == 0)
        {
            ASSERT_EQ(runoff.size(), referenceRunoff.size());
            for (std::size_t i = 0; i < runoff.size(); ++i)
            {
                // Runoff is a sum over cells, and its last digits depend on the order of adding,
                // which changes with the split; hence a tolerance here while cell values must
                // match exactly. The 1.0 keeps it above zero when the reference is 0.
                EXPECT_NEAR(runoff[i], referenceRunoff[i], 1e-12 * (1.0 + referenceRunoff[i])) << i;
            }
            EXPECT_GT(referenceRunoff[1], 0.0);
        }

        // The last day's mean ice melt of subbasin 2, combined over the instances: the glacierized
        // shares of the day's grid weigh the ice melt of its cells.
        world.Model().FlushStatistics();
        // As with the snow statistics, all instances take part in the flush and only the first one
        // reads the file.
        if (tarnutest::Rank() == 0)
        {
            double sum = 0.0;
            int zoneCells = 0;
            for (int r = 1; r <= world.Rows(); ++r)
            {
                for (int col = 1; col <= world.Columns(); ++col)
                {
                    if (basin[r - 1][col - 1] != '2')
                    {
                        continue;
                    }
                    // Position of the cell within one grid, counted from 0 along the rows: with 10
                    // columns, cell (2, 3) is at 12.
                    const std::size_t cell =
                        static_cast<std::size_t>((r - 1) * world.Columns() + col - 1);
                    ++zoneCells;
                    // The melt of day 20 with the shares of that day's step (no update since day
                    // 10).
                    sum += reference[lastDay + 2 * cells + cell] *
                           std::clamp(reference[lastDay + 7 * cells + cell], 0.0, 1.0);
                }
            }
            const std::string lastLine = LastLine("icemelt.stat");
            ASSERT_NE(lastLine.find("2000\t 9\t20\t24\t"), std::string::npos) << lastLine;
            std::istringstream fields(lastLine);
            std::vector<std::string> values;
            std::string field;
            // Splitting at white space also removes the padding of the month, so the line gives
            // the same number of fields for months of one or two digits.
            while (fields >> field)
            {
                values.push_back(field);
            }
            // Date, then subbasins 1, 2, 3 and the total.
            ASSERT_EQ(values.size(), 8u) << lastLine;
            // Fields 0 to 3 are the date, so field 5 is subbasin 2. The sum is divided by all
            // cells of the subbasin, not by the glacierized area.
            EXPECT_NEAR(std::stod(values[5]), sum / zoneCells, 1e-5);
        }
    }
}

// Interception of two vegetation layers after snow (method 1) and before it (method 11): every
// own cell's canopy, potentials and snow as on the whole basin on one thread, and the throughfall
// statistic combined over the instances.
TEST_F(SnowMpiTest, InterceptionDoesNotDependOnInstancesOrThreads)
{
    const tarnutest::Basin& basin = tarnutest::Basins()[0].basin;
    // throughfall0 has to stay first: the check of the statistic reads the first grid of the last
    // day.
    const char* kGrids[] = {"throughfall0",
                            "throughfall1",
                            "throughfall2",
                            "interception_storage0",
                            "interception_storage2",
                            "interception_evaporation0",
                            "interception_evaporation1",
                            "pot_transpiration0",
                            "pot_transpiration2",
                            "snowstorage_solid"};
    // One complete run for either world: it builds both models, couples them in the order the
    // method asks for, and closes the canopy's statistics before returning.
    const auto run = [&](SnowWorld& world, const std::string& method, int threads)
    {
        std::vector<MultiLayerLanduseRecord> multiLayer(2);
        multiLayer[0].Code = 1;
        multiLayer[1].LayerCount = 2;
        world.Args().multiLayerTable = multiLayer.data();
        snowtest::AddInputs(world, landuse_);
        // Gives land use 1 its own capacity, which then applies instead of the thickness of 0.35
        // mm in the section.
        landuse_[1].IntercepCap = 0.3;
        // The second layer is missing on diagonals, for example in (1, 4) and (2, 3), so cells
        // with one layer and with two lie side by side.
        world.Add("landuse2", [](int r, int c) { return (r + c) % 5 == 0 ? -9999.0 : 1.0; });
        for (int k = 0; k <= 2; ++k)
        {
            const std::string n = std::to_string(k);
            if (k > 0)
            {
                world.Add("leaf_area_index" + n,
                          [k](int r, int c) { return 1.0 + k + 0.2 * (r % 3) + 0.1 * c; });
                world.Add("vegetation_coverage_degree" + n,
                          [k](int r, int) { return 0.9 - 0.2 * k + 0.02 * r; });
            }
            // These grids start at 0. Only pot_transpiration is filled with new values each day;
            // the test does not touch the other two again.
            world.Add("pot_transpiration" + n, Constant(0.0));
            world.Add("potential_InterceptionEvap" + n, Constant(0.0));
            world.Add("real_transpiration" + n, Constant(0.0));
        }
        Section snow;
        interceptiontest::Section interception;
        interception.method = method;
        interception.outputs.replace(interception.outputs.find("throughfall.stat 0"), 18,
                                     "throughfall.stat 1001");
        // Build writes the control file with both sections, so it has to come before the canopy is
        // constructed, which looks up its own section there.
        EXPECT_EQ(world.Build(snow.Text() + interception.Text()), 0) << console_.str();
        int status = -1;
        // The world owns only the snow model. The canopy is held here and has to be flushed and
        // released by hand at the end of the run.
        auto canopy =
            std::make_unique<interzeptionsmodellklasse>(status, world.Args(), "interception_model");
        EXPECT_EQ(status, 0) << console_.str();
        // Methods above 10 put the canopy before the snow, so the snow model has to be told to
        // take its water from another grid. The same condition decides the order of the calls in
        // the day loop, and the two must agree.
        world.Model().SelectWaterInputGrid(canopy->GetMethod() > 10);
        omp_set_num_threads(threads);
        std::vector<double> values;
        for (int day = 1; day <= 20; ++day)
        {
            world.Fill(world.Grid("precipitation"), [day](int r, int c)
                       { return (day + r + 2 * c) % 3 == 0 ? 1.0 + (day % 5) * 4.0 : 0.0; });
            world.Fill(world.Grid("temperature"), [day](int r, int c)
                       { return 2.0 + 6.0 * std::sin(day * 0.6 + 1.0) - 0.2 * r + 0.1 * c; });
            world.Fill(world.Grid("temperature_night"), [day](int r, int)
                       { return -2.0 + 5.0 * std::sin(day * 0.6 + 1.0) - 0.2 * r; });
            for (int k = 0; k <= 2; ++k)
            {
                // Layer 1 gets twice the values of the grids 0 and 2: up to 1.2 against 0.6. The
                // remainder makes some cells 0 on each pattern of days.
                world.Fill(world.Grid("pot_transpiration" + std::to_string(k)),
                           [day, k](int r, int c)
                           { return (1 + k % 2) * 0.1 * ((day + r * c) % 7); });
            }
            if (canopy->GetMethod() > 10)
            {
                canopy->Run(24, day, 4, 2000);
                world.Model().Run(24, day, 4, 2000);
            }
            else
            {
                world.Model().Run(24, day, 4, 2000);
                canopy->Run(24, day, 4, 2000);
            }
            for (const char* name : kGrids)
            {
                const Matrix grid = world.Grid(name);
                for (int r = 1; r <= world.Rows(); ++r)
                {
                    for (int c = 1; c <= world.Columns(); ++c)
                    {
                        values.push_back(world.Own(r, c) ? grid[r][c] : kNotOwn);
                    }
                }
            }
        }
        omp_set_num_threads(2);
        // Called on every instance and before the release, so that the file is complete when the
        // test reads it after the run.
        canopy->FlushStatistics();
        canopy->ReleaseModule();
        return values;
    };
    for (const char* method : {"1", "11"})
    {
        SCOPED_TRACE(method);
        std::vector<double> reference;
        {
            SnowWorld whole(diag_, basin, "snow_model", true);
            reference = run(whole, method, 1);
        }
        SnowWorld world(diag_, basin, "snow_model");
        const std::vector<double> decomposed = run(world, method, 4);
        int everywhere = 0;
        // Only the number compared over all instances is used here; the helper itself reports
        // values that differ.
        tarnutest::ExpectOwnValuesEqual(decomposed, reference, kNotOwn, everywhere);
        const std::size_t cells = static_cast<std::size_t>(world.Rows() * world.Columns());
        int basinCells = 0;
        double throughfall = 0.0;  // of the last day
        for (std::size_t i = 0; i < cells; ++i)
        {
            basinCells += reference[i] != kNotOwn ? 1 : 0;
            // First grid of day 20: 19 days of 10 grids, 190 grids in all, come before
            // throughfall0.
            const double value = reference[19 * std::size(kGrids) * cells + i];
            throughfall += value != kNotOwn ? value : 0.0;
        }
        // Rain or melt water passed the canopy on the last day.
        EXPECT_EQ(everywhere, basinCells * static_cast<int>(std::size(kGrids)) * 20);
        // Also makes the check of the mean below meaningful, which a statistic of nothing but
        // zeros could otherwise pass.
        EXPECT_GT(throughfall, 0.0);
        if (tarnutest::Rank() == 0)
        {
            const std::string lastLine = LastLine("throughfall.stat");
            EXPECT_NE(lastLine.find("2000\t 4\t20\t24\t"), std::string::npos) << lastLine;
            // The last field is the basin mean, compared with the plain average over all basin
            // cells of the reference run.
            EXPECT_NEAR(std::stod(lastLine.substr(lastLine.rfind('\t') + 1)),
                        throughfall / basinCells, 1e-5);
        }
    }
}

}  // namespace

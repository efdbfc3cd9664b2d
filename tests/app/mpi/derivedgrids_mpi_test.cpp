/*
 * Computes the derived grids of each test basin twice in every process, once divided among the MPI
 * instances and once as a reference for a single instance, and compares the two bit for bit.
 * AddInputs and DeriveAll run the same steps on both worlds, so a difference can come only from
 * the division. A second test reads variable grids and a periodic grid on the divided world and
 * checks them against the formulas that wrote the files. All instances must run through the basins
 * and set-up calls in the same order, because they work on the divided world together.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/derivedfixture.h"

namespace
{

using derivedtest::DerivedSettings;
using derivedtest::World;
using tarnutest::kNodata;

class DerivedGridsMpiTest : public tarnutest::TempDirTest
{
protected:
    // Declared before diag_, which takes its address: members are built in the order of their
    // declaration and destroyed in reverse, so the stream outlives its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

// The grids of the control file, alike in both worlds.
void AddInputs(World& world)
{
    // Varying cell sizes with exact sums, so that every instance count gives the same bits.
    world.AddGrid("CellSizeX", "csx.asc", [](int r, int c) { return 20.0 + 5.0 * ((r + c) % 3); });
    // The sizes run from 15 to 30 in steps of 5: row 2, column 3 gives 6 % 4 = 2 and so 20. Whole
    // numbers of this size add up in a double without rounding, whatever the order of the sum.
    world.AddGrid("CellSizeY", "csy.asc", [](int r, int c) { return 30.0 - 5.0 * ((r * c) % 4); });
    // An uneven surface with holes, valid beyond the basin.
    world.AddElevation(
        [](int r, int c)
        {
            // Row 1, column 5 is such a hole: 7 + 15 = 22 is divisible by 11. The holes follow
            // from row and column alone and thus lie in the same cells in both worlds.
            if ((r * 7 + c * 3) % 11 == 0)
            {
                return kNodata;
            }
            // The square of the row makes the gradient change from row to row, and the remainder
            // roughens it. Row 2, column 3 gives 500 + 12 - 15 + 6 = 503.
            return 500.0 + 3.0 * r * r - 5.0 * c + static_cast<double>((r * c) % 7);
        });
    // Three regions in bands of columns, with codes on every cell that the zone grid does not
    // mark nodata.
    world.AddGrid("regression_regions", "regions.asc",
                  [](int, int c) { return c <= 3 ? 4.0 : (c <= 6 ? 7.0 : 9.0); });
    // A chessboard of the codes 30 and 11, which stand at positions 1 and 2 of the table below.
    // Code 2 at position 0 occurs in no cell, so a code and its position can't be mixed up
    // unnoticed.
    world.AddGrid("soil_types", "soil.asc",
                  [](int r, int c) { return (r + c) % 2 == 0 ? 30.0 : 11.0; });
    // Code 20 is the second rule that DeriveAll sets up; 0 matches neither of the two rules there.
    world.AddGrid("irrigation_codes", "irrig.asc",
                  [](int r, int c) { return (r * c) % 3 == 0 ? 0.0 : 20.0; });
    world.AddGrid("root_depth1", "root.asc", [](int r, int) { return 0.25 * r; });
    // A reference, not a copy: the rows must live in the settings, because soilTable points into
    // them after this function has returned.
    auto& soil = world.Settings().soilRows;
    soil.assign(3, SoilRecord());
    soil[0].code = 2;
    soil[1].code = 30;
    soil[1].FCap = 20.0;
    soil[1].mSB = 45.0;
    soil[1].ksat_topmodel = 2e-6;
    soil[2].code = 11;
    soil[2].FCap = 35.0;
    soil[2].mSB = 38.0;
    soil[2].ksat_topmodel = 7e-6;
    // Taken after the rows are filled, since assign may move the vector's storage. Whoever resizes
    // soilRows later must set this pointer again.
    world.Settings().soilTable = soil.data();
}

// The set-up's operations in their order.
void DeriveAll(World& world, std::vector<IrrigationRule>& rules, double& maximum)
{
    DerivedSettings& s = world.Settings();
    // The caller owns the rules and the settings merely borrow them through a raw pointer, so the
    // vector must not be resized between here and the reset at the end.
    rules.assign(2, IrrigationRule());
    rules[0].code = 1;
    rules[1].code = 20;
    s.irrigationTable = rules.data();
    s.MakeCellSizeGrids();
    s.MakeCoordinateGrids();
    maximum = s.GridMaximum(2);
    s.check_irrig_Codes(s.FindGrid("irrigation_codes", true));
    s.check_SOIL_Codes(s.FindGrid("soil_types", true));
    s.make_nFK_kWert_and_Na();
    s.make_Slope_and_Aspect();
    s.MakeRegionWeightGrids();
    // The test declares the rule vectors after the worlds, so they are destroyed first. Without
    // this reset a world would hold a pointer to freed rules during its own destruction.
    s.irrigationTable = nullptr;
}

TEST_F(DerivedGridsMpiTest, DerivedGridsAgreeWithASingleInstance)
{
    // Written before either world is built and shared by both, so that the two take the same
    // transition distance.
    World::WriteControlCopy("[region_transition_distance]\n62.5\n");
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        World divided(basin.basin, diag_, false);
        // The prefix sets the reference apart from the divided world, which uses the same grid and
        // file names.
        World reference(basin.basin, diag_, true, "ref_");
        AddInputs(divided);
        AddInputs(reference);
        divided.AddDecompositionGrids();
        std::vector<IrrigationRule> dividedRules;
        std::vector<IrrigationRule> referenceRules;
        double dividedMaximum = 0.0;
        double referenceMaximum = 0.0;
        DeriveAll(divided, dividedRules, dividedMaximum);
        DeriveAll(reference, referenceRules, referenceMaximum);
        // The maximum may lie in another instance's share. Equality on every instance shows that
        // the divided world returns the maximum of the whole grid and not that of its own part.
        EXPECT_EQ(dividedMaximum, referenceMaximum);
        // The bands of columns carry the codes 4, 7 and 9. An instance must count all three even
        // when its own share touches fewer of them.
        EXPECT_EQ(divided.Settings().regionCount, 3);

        // Every grid that holds halo rows must agree on the cells the instance uses.
        const char* const kHeld[] = {
            "CellSizeX",           "CellSizeY",           "RelCellArea",
            "slope_angle",         "slope_aspect",        "soil_types",
            "irrigation_codes",    "regression_weights1", "regression_regions2",
            "regression_weights2", "regression_regions3", "regression_weights3"};
        // Counts the comparisons made. If Used were false everywhere, the loops would pass without
        // having checked a value.
        int compared = 0;
        for (const char* name : kHeld)
        {
            SCOPED_TRACE(name);
            const Matrix d = divided.Data(name);
            const Matrix ref = reference.Data(name);
            ASSERT_NE(d, nullptr);
            ASSERT_NE(ref, nullptr);
            for (int r = divided.FirstHeld(); r <= divided.LastHeld(); ++r)
            {
                for (int c = 1; c <= divided.Columns(); ++c)
                {
                    // Cells outside the instance's use are left out, as their content is not
                    // promised to match the reference.
                    if (divided.Used(r, c))
                    {
                        ++compared;
                        EXPECT_EQ(d[r][c], ref[r][c]) << "row " << r << ", column " << c;
                    }
                }
            }
        }
        EXPECT_GT(compared, 0);
        // The coordinates exist on the own rows only and are exact on the own cells (the sizes
        // of other instances' cells in a shared row are not known here); the soil grids are made
        // on the rows of the column ranges, the own rows.
        const MpiDecomposition& decomposition = divided.Decomposition();
        for (const char* name : {"CoordX", "CoordY", "available_soil_moisture",
                                 "hydraulic_conductivity", "fillable_porosity"})
        {
            SCOPED_TRACE(name);
            // Tells the two coordinate grids from the three soil grids by the first letter, since
            // the names of the latter begin in lower case. A name added to the list must keep to
            // this.
            const bool coordinate = name[0] == 'C';
            const Matrix d = divided.Data(name);
            const Matrix ref = reference.Data(name);
            for (int r = decomposition.firstRow; r <= decomposition.lastRow; ++r)
            {
                for (int c = 1; c <= divided.Columns(); ++c)
                {
                    if (coordinate ? divided.Own(r, c) : divided.Used(r, c))
                    {
                        EXPECT_EQ(d[r][c], ref[r][c]) << "row " << r << ", column " << c;
                    }
                }
            }
        }
    }
}

// Here the expected values come from the formulas that write the files, so no reference world is
// needed.
TEST_F(DerivedGridsMpiTest, VariableAndPeriodicGridsOnEveryInstance)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        World world(basin.basin, diag_, false);
        world.AddElevation([](int, int) { return 100.0; });
        auto& soil = world.Settings().soilRows;
        soil.assign(3, SoilRecord());
        soil[0].code = 2;
        soil[1].code = 30;
        soil[2].code = 11;
        world.Settings().soilTable = soil.data();
        // The first codes alternate by column and those of the later version by row. A cell that
        // kept its old code would therefore fail in about half of the cells.
        const int soilIndex = world.AddGrid("soil_types", "soil.asc",
                                            [](int, int c) { return c % 2 == 0 ? 30.0 : 11.0; });
        world.AddDecompositionGrids();
        world.Settings().check_SOIL_Codes(soilIndex);
        world.SetPeriodicity(soilIndex, 1, "M", 1);
        // The suffix is year, month, day and hour: 2004 03 01 24. It must match the date passed to
        // UpdatePeriodicGrids below, which is given as hour 24, day 1, month 3, year 2004.
        world.WriteAsciiGrid("soil.asc_2004030124",
                             [](int r, int) { return r % 2 == 0 ? 11.0 : 30.0; });
        world.WriteAsciiGrid("snow.asc", [](int r, int c) { return 10.0 * r + c; });
        // Two entries: snow_storage has a file that exists, so its values must come from there and
        // not from the 3.5. No storage.asc is written, so soil_storage must hold the 5 of its
        // entry in every used cell.
        World::WriteControlCopy(
            "[variable_grids]\n2\nsnow.asc snow_storage 0 3.5\n0\n1\n"
            "storage.asc soil_storage 0 5\n0\n0\n");
        world.Settings().ReadVariableGrids();
        world.Settings().UpdatePeriodicGrids(24, 1, 3, 2004);

        const Matrix snow = world.Data("snow_storage");
        const Matrix storage = world.Data("soil_storage");
        const Matrix soilTypes = world.Data("soil_types");
        for (int r = world.FirstHeld(); r <= world.LastHeld(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                if (!world.Used(r, c))
                {
                    continue;
                }
                EXPECT_EQ(snow[r][c], 10.0 * r + c) << "row " << r << ", column " << c;
                EXPECT_EQ(storage[r][c], 5.0) << "row " << r << ", column " << c;
                // The new version's codes as positions: 30 is 1, 11 is 2.
                EXPECT_EQ(soilTypes[r][c], r % 2 == 0 ? 2.0 : 1.0)
                    << "row " << r << ", column " << c;
            }
        }
    }
}

}  // namespace

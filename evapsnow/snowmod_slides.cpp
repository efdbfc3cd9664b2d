// Snow slides of the snow model: their grids at set-up and the step, computed over the whole grid
// by one instance between gathering and scattering the storages.
#include <mpi.h>

#include <string>

#include "evapsnow/snowglacier.h"
#include "evapsnow/snowmod.h"
#include "framework/diagstream.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"

namespace
{

// Positions in the arrays of RunSlides: 0 to 2 are total, liquid and solid snow, 3 is the glacier
// share, and 4 to 6 are total, liquid and solid snow on the glacier.
constexpr int kShare = 3;
constexpr int kGlacierTotal = 4;

}  // namespace

// Returns a grid over all rows where the slides are computed, either the pool's own data or the
// gathered copy. The copy must therefore live as long as the result is used. With shared rows this
// is a collective call: every instance has to make it for the same grids in the same order.
Matrix schneemodellklasse::WholeForSlides(int poolIndex, snowslide::Grid& copy)
{
    const GridPoolEntry& entry = gridPool[poolIndex];
    if (!slides_.shared)
    {
        // This instance computes every cell of the grid and holds its rows.
        return entry.data;
    }
    // Only the test on rank 0 counts; the other instances start with 0 and take over its answer.
    int holdsEveryRow =
        rank == 0 && entry.data != nullptr && entry.firstRow <= 1 && entry.lastRow >= nrows ? 1 : 0;
    // All instances must agree on whether to gather. If some entered the gathering and others
    // returned early, the former would wait for ever.
    MPI_Bcast(&holdsEveryRow, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (holdsEveryRow != 0)
    {
        return rank == 0 ? entry.data : nullptr;
    }
    if (rank == 0)
    {
        copy.Allocate(1, nrows, nrows, ncols, nodata);
    }
    // Cells outside the basin come as nodata.
    ::GatherGridCopy(*decomposition, entry.data, copy.Rows(), *diagnostics);
    return copy.Rows();
}

// NaN fails the comparisons and is reported like a value out of range. The last condition matters
// for the depths, where high is itself 1e300: a value of exactly 1e300 is refused. A fault row of
// 0 means that no faulty cell was found.
void schneemodellklasse::CheckSlideGrid(int index, double high, const char* meaning)
{
    const CellFault fault = FirstFaultyBasinCell(
        gridPool[index].data, [high](double v) { return v >= 0.0 && v <= high && v < 1e300; });
    if (fault.row != 0)
    {
        Fail(kSnowParameterBounds, GridCellText(index, fault) + " is not " + meaning);
    }
}

// Checks the input grids, brings them together where the slides are computed, builds the
// deposition limit and the order of cells, and makes the plan from them. Instances that do not
// compute still take part in each gather and scatter, so the calls must stay the same for all of
// them.
void schneemodellklasse::SetUpSlides()
{
    SlideWork& w = slides_;
    w.on = true;
    int fractionIndex[4] = {};
    for (int n = 0; n < 4; ++n)
    {
        fractionIndex[n] = GetGridIndex(("slidefraction" + std::to_string(n + 1)).c_str());
    }
    const int slopeIndex = GetGridIndex("slope_angle");
    // This grid is optional: an index of 0 means that it is not given, and the limit is then
    // derived from the slope below.
    const int givenMaximum = FindGrid("max_deposition", false);
    for (int n = 0; n < 4; ++n)
    {
        // Nodata: no slide that way.
        CheckSlideGrid(fractionIndex[n], 1.0, "a share of the released snow (0 to 1)");
    }
    if (givenMaximum != 0)
    {
        CheckSlideGrid(givenMaximum, 1e300, "a depth of 0 mm or more");
    }

    w.shared = decomposition != nullptr && StripExchangeActive(*decomposition);
    w.computes = !w.shared || rank == 0;
    // The fixed grids over the whole grid where the slides are computed, gathered copies where
    // that instance does not hold them whole; the plan keeps what it needs of them.
    snowslide::Grid copies[8];
    snowslide::Grids g;
    g.nrows = nrows;
    g.ncols = ncols;
    g.nodata = nodata;
    // The copies are used in fixed places: 0 for the zones, 1 for the slope, 2 to 5 for the
    // fractions, 6 for the elevation and 7 for a given deposition limit.
    g.zone = WholeForSlides(1, copies[0]);
    g.slope = WholeForSlides(slopeIndex, copies[1]);
    for (int n = 0; n < 4; ++n)
    {
        g.fractions[n] = WholeForSlides(fractionIndex[n], copies[2 + n]);
    }
    const Matrix elevation = WholeForSlides(GetGridIndex("[elevation_model]"), copies[6]);
    if (givenMaximum != 0)
    {
        g.maxDeposition = WholeForSlides(givenMaximum, copies[7]);
    }

    // The grids built here: whole where the slides are computed, else this instance's rows, whose
    // cells receive their values from there.
    const int first = w.computes ? 1 : firstRow;
    const int last = w.computes ? nrows : lastRow;
    // The pool entry refers to the rows of a grid held in slides_, so the memory stays with
    // slides_. FreeSlides gives the entry back first and the memory after it.
    const auto registerGrid = [&](snowslide::Grid& grid, const char* name)
    {
        grid.Allocate(first, last, nrows, ncols, nodata);
        const int index = NextFreeEntry();
        RegisterGrid(index, "", grid.Rows(), nullptr, 1, name, 0, first, last);
        return index;
    };
    if (givenMaximum == 0)
    {
        w.maxDepositionIndex = registerGrid(w.maxDeposition, "max_deposition");
        // Only the pointer is set here; the values are filled in below, before the plan is made.
        g.maxDeposition = w.maxDeposition.Rows();
    }
    w.orderRowIndex = registerGrid(w.orderRow, "elev_order_row");
    w.orderColumnIndex = registerGrid(w.orderColumn, "elev_order_col");
    if (w.computes)
    {
        const SnowSection& s = section_;
        const Matrix built = w.maxDeposition.Rows();
        for (int r = 1; r <= nrows && givenMaximum == 0; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                built[r][c] = g.zone[r][c] != nodata
                                  ? snowslide::DepositionLimit(g.slope[r][c], s.maxDepositionFactor,
                                                               s.maxDepositionSlope)
                                  : nodata;
            }
        }
        const std::vector<std::int32_t> order =
            snowslide::ElevationOrder(g.zone, elevation, nrows, ncols, nodata);
        // At the n-th basin cell in row-major order, the n-th cell to treat.
        std::size_t next = 0;
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (g.zone[r][c] != nodata)
                {
                    // Advances at basin cells only. The order has one entry for each cell with a
                    // zone, so the same test keeps the two in step.
                    const std::int32_t cell = order[next++];
                    // A cell number is row * (ncols + 1) + column. Columns run from 1 to ncols, so
                    // the remainder is unique: with 4 columns, 13 gives row 13 / 5 = 2 and column
                    // 13 % 5 = 3.
                    w.orderRow.Rows()[r][c] = cell / (ncols + 1);
                    w.orderColumn.Rows()[r][c] = cell % (ncols + 1);
                }
            }
        }
        w.plan = snowslide::Plan(g, snowslide::Parameters{s.minSlideSlope, s.slideMassFrac}, order);
    }
    if (w.shared)
    {
        if (givenMaximum == 0)
        {
            ::ScatterGrid(*decomposition, w.maxDeposition.Rows(), *diagnostics);
        }
        ::ScatterGrid(*decomposition, w.orderRow.Rows(), *diagnostics);
        ::ScatterGrid(*decomposition, w.orderColumn.Rows(), *diagnostics);
    }

    const SnowSection& s = section_;
    inputMass_ = CreateGrid(s.inputMass, "input_mass");
    mobileMass_ = CreateGrid(s.mobileMass, "mobile_mass");
    depositionMass_ = CreateGrid(s.deposition, "deposition");
    // Only the computing instance of a shared grid needs whole storages and results. The places
    // for glacier snow are left out here and allocated in the first step that needs them.
    if (w.shared && w.computes)
    {
        // Cells outside the basin keep nodata in the results.
        for (int i : {0, 1, 2})
        {
            w.storages[i].Allocate(1, nrows, nrows, ncols, nodata);
            w.results[i].Allocate(1, nrows, nrows, ncols, nodata);
        }
    }
}

void schneemodellklasse::GatherForSlides(Matrix own, snowslide::Grid& whole)
{
    ::GatherGridCopy(*decomposition, own, whole.Rows(), *diagnostics);
}

// Brings a whole grid back into the rows of the instances. On rank 0 the whole grid and its own
// rows are separate memory, so it copies its own basin cells itself; the others receive straight
// into their grid.
void schneemodellklasse::ScatterFromSlides(snowslide::Grid& whole, Matrix own)
{
    if (rank == 0)
    {
        const Matrix from = whole.Rows();
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (InOwnBasin(regions_, r, c))
                {
                    own[r][c] = from[r][c];
                }
            }
        }
    }
    ::ScatterGrid(*decomposition, rank == 0 ? whole.Rows() : own, *diagnostics);
}

// Computes the slides of one step: the storages are gathered, the plan moves the snow on whole
// grids, and the changed storages and the three results are scattered again. Without shared rows
// the plan works directly on the model's grids.
void schneemodellklasse::RunSlides()
{
    SlideWork& w = slides_;
    // The glacierized part slides where it holds snow of its own (the dynamic glaciers).
    const bool glaciers = glacier_ && glacier_->total.data != nullptr;
    if (glaciers && w.shared && w.computes && !w.storages[kShare].Allocated())
    {
        for (int i = kShare; i < 7; ++i)
        {
            w.storages[i].Allocate(1, nrows, nrows, ncols, nodata);
        }
    }
    // The places not named here are null, so without glaciers the plan gets null pointers for the
    // glacier grids.
    Matrix own[7] = {total_.data, liquid_.data, solid_.data};
    const int parts = glaciers ? 7 : 3;
    if (glaciers)
    {
        own[kShare] = glacier_->fraction;
        own[kGlacierTotal] = glacier_->total.data;
        own[kGlacierTotal + 1] = glacier_->liquid.data;
        own[kGlacierTotal + 2] = glacier_->solid.data;
    }
    snowslide::Grids g;
    g.nrows = nrows;
    g.ncols = ncols;
    g.nodata = nodata;
    if (!w.shared)
    {
        // This instance computes every cell of the grid: the slides work on its own grids.
        g.total = own[0];
        g.liquid = own[1];
        g.solid = own[2];
        g.glacierShare = own[kShare];
        g.glacierTotal = own[kGlacierTotal];
        g.glacierLiquid = own[kGlacierTotal + 1];
        g.glacierSolid = own[kGlacierTotal + 2];
        g.input = inputMass_.data;
        g.mobile = mobileMass_.data;
        g.deposition = depositionMass_.data;
        w.plan.Step(g);
        return;
    }
    // Every instance gathers the same parts in the same order, as the calls are collective; the
    // scatters below follow the same rule.
    for (int i = 0; i < parts; ++i)
    {
        GatherForSlides(own[i], w.storages[i]);
    }
    if (w.computes)
    {
        g.total = w.storages[0].Rows();
        g.liquid = w.storages[1].Rows();
        g.solid = w.storages[2].Rows();
        g.glacierShare = glaciers ? w.storages[kShare].Rows() : nullptr;
        g.glacierTotal = glaciers ? w.storages[kGlacierTotal].Rows() : nullptr;
        g.glacierLiquid = glaciers ? w.storages[kGlacierTotal + 1].Rows() : nullptr;
        g.glacierSolid = glaciers ? w.storages[kGlacierTotal + 2].Rows() : nullptr;
        g.input = w.results[0].Rows();
        g.mobile = w.results[1].Rows();
        g.deposition = w.results[2].Rows();
        w.plan.Step(g);
    }
    for (int i = 0; i < parts; ++i)
    {
        // The glacier share stays as it was.
        if (i != kShare)
        {
            ScatterFromSlides(w.storages[i], own[i]);
        }
    }
    ScatterFromSlides(w.results[0], inputMass_.data);
    ScatterFromSlides(w.results[1], mobileMass_.data);
    ScatterFromSlides(w.results[2], depositionMass_.data);
}

// Pointers and indices are tested and then reset, so a second call, or one without slides set up,
// finds nothing to free. A deposition limit given as input has no index here and is left in the
// pool.
void schneemodellklasse::FreeSlides()
{
    SlideWork& w = slides_;
    for (OwnGrid* grid : {&inputMass_, &mobileMass_, &depositionMass_})
    {
        if (grid->data != nullptr)
        {
            DeleteMatrix(grid->data, grid->firstRow, grid->lastRow, 1, ncols);
            grid->data = nullptr;
        }
        if (grid->index > 0)
        {
            FreeGrid(grid->index);
            grid->index = 0;
        }
    }
    for (int* index : {&w.maxDepositionIndex, &w.orderRowIndex, &w.orderColumnIndex})
    {
        if (*index > 0)
        {
            FreeGrid(*index);
            *index = 0;
        }
    }
    for (Statistic* s : {&inputMassStatistic_, &mobileMassStatistic_, &depositionStatistic_})
    {
        CloseZoneStatistic(*s);
    }
    // Comes last, because it drops the grids whose rows the pool entries freed above refer to. It
    // also switches the slides off.
    w = SlideWork{};
}

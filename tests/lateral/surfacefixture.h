#pragma once

// The world of the surface routing in tests: the basin world with the grids the settings object,
// the soil model and silting-up provide, a land-use table, the section text and the model with its
// protected state in view. The passes are driven as the time step will drive them.

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tracerdefinition.h"
#include "lateral/surfrout.h"
#include "tables/landuserecord.h"
#include "tests/support/basinworld.h"

namespace surfacetest
{

using tarnutest::Basin;
using tarnutest::kNodata;

// "[SurfaceRoutingModel]", each line from a field a test may change.
struct Section
{
    std::string controlFlag = "1";
    std::string timeStep = "60";
    std::string method = "2";
    std::array<std::string, 4> statistics = {"qdsr.stat 0", "qisr.stat 0", "qbsr.stat 0",
                                             "qgsr.stat 0"};
    std::string velocity = "velocity.stk\n0";
    std::string fluxes = "fluxes.stk\n0";
    std::string maxErrorANL = "0.001";
    std::string maxStepsANL = "20";
    std::string maxErrorVelocity = "1e-9";
    std::string maxStepsVelocity = "100";
    std::string minSubStep = "60";
    std::string maxSubStep = "600";
    std::string minCropFlowDepth = "0.01";
    std::string concentration = "1";
    std::string readGrids = "0";
    std::string storage = "storage.stat 0";

    std::string Text() const
    {
        std::ostringstream text;
        text << "[SurfaceRoutingModel]\n"
             << controlFlag << " flow control\n"
             << timeStep << " time step\n"
             << method << " method\n";
        for (const std::string& s : statistics)
        {
            text << s << "\n";
        }
        text << velocity << "\n"
             << fluxes << "\n"
             << maxErrorANL << " max error ANL\n"
             << maxStepsANL << " max steps ANL\n"
             << maxErrorVelocity << " max error velocity\n"
             << maxStepsVelocity << " max steps velocity\n"
             << minSubStep << " min sub-step\n"
             << maxSubStep << " max sub-step\n"
             << minCropFlowDepth << " min crop flow depth\n"
             << concentration << " concentration\n"
             << readGrids << " read grids\n"
             << storage << "\n";
        return text.str();
    }
};

// The surface routing with its protected state in view.
class SurfaceProbe : public surfaceroutingclass
{
public:
    using surfaceroutingclass::AgreedSubStep;
    using surfaceroutingclass::concQD_;
    using surfaceroutingclass::criticalShear_;
    using surfaceroutingclass::curvature_;
    using surfaceroutingclass::ExchangeRoutingHalos;
    using surfaceroutingclass::ExplicitPass;
    using surfaceroutingclass::FinishPass;
    using surfaceroutingclass::fluxes_;
    using surfaceroutingclass::ForEachActiveCell;
    using surfaceroutingclass::head_;
    using surfaceroutingclass::headOld_;
    using surfaceroutingclass::ImplicitFinishPass;
    using surfaceroutingclass::kBorderCell;
    using surfaceroutingclass::kInteriorCell;
    using surfaceroutingclass::LimitOutflow;
    using surfaceroutingclass::longestCourantRatio_;
    using surfaceroutingclass::longSubSteps_;
    using surfaceroutingclass::maxzeit_;
    using surfaceroutingclass::NextRefresh;
    using surfaceroutingclass::pendingConc_;
    using surfaceroutingclass::pendingRunoff_;
    using surfaceroutingclass::QD_;
    using surfaceroutingclass::QDd_;
    using surfaceroutingclass::QI_;
    using surfaceroutingclass::QIi_;
    using surfaceroutingclass::qIn_;
    using surfaceroutingclass::qOut_;
    using surfaceroutingclass::roughnessX_;
    using surfaceroutingclass::roughnessY_;
    using surfaceroutingclass::routedOfCall_;
    using surfaceroutingclass::section_;
    using surfaceroutingclass::SolveImplicit;
    using surfaceroutingclass::storageConc_;
    using surfaceroutingclass::strickler_;
    using surfaceroutingclass::SubStepCount;
    using surfaceroutingclass::SumEndStorage;
    using surfaceroutingclass::sums_;
    using surfaceroutingclass::SumStartStorage;
    using surfaceroutingclass::surfaceroutingclass;
    using surfaceroutingclass::tracerRecords;
    using surfaceroutingclass::velocity_;
    using surfaceroutingclass::weights_;
    using surfaceroutingclass::zoneFZT_QD_;
    using surfaceroutingclass::zoneFZT_QI_;

    // The soil model as a test plays it: rain and interflow (mm per sub-step) of each cell at a
    // step (counted from 1); the surface water the routing left comes back as direct runoff.
    std::function<double(int row, int col, int step)> rain = [](int, int, int) { return 0.0; };
    std::function<double(int row, int col, int step)> inter = [](int, int, int) { return 0.0; };
    // Concentration of the first tracer in the rain of a cell at a step; the surface water the
    // routing left comes back with its own.
    std::function<double(int row, int col, int step)> rainConcentration = [](int, int, int)
    { return 0.0; };
    // Called after every soil sub-step with its number in the step (from 0).
    std::function<void(int subStep)> afterRun = [](int) {};
    // One time step of the time loop with the given number of the step; the steps are hours of
    // 1 January 2001 and the days after it.
    void Step(int n)
    {
        const long hour = 1 + (n - 1) % 24;
        const long day = 1 + (n - 1) / 24;
        BeginTimeStep(hour, day, 1, 2001);
        for (int k = 0; k < std::max(GetSubSteps(), 1); ++k)
        {
            ForEachActiveCell(
                [&](int r, int c)
                {
                    const double fresh = rain(r, c, n);
                    const double left = surfaceStorage_[r][c];
                    directflow_[r][c] = fresh + left;
                    interflow_[r][c] = inter(r, c, n);
                    if (tracerCount > 0)
                    {
                        // As the soil model hands it on: an evaporating tracer's concentration,
                        // a mass tracer's load (mm x concentration).
                        const double mass =
                            fresh * rainConcentration(r, c, n) + left * storageConc_[1][r][c];
                        concQD_[1][r][c] = tracers[1].evaporating == 0 ? mass
                                           : fresh + left > 0.0        ? mass / (fresh + left)
                                                                       : 0.0;
                    }
                });
            Run(hour, day, 1, 2001);
            afterRun(k);
        }
        RouteSubbasinRunoff(hour, day, 1, 2001);
    }
    double QDd(int s) { return QDd_.Get()[0][s]; }
    double QIi(int s) { return QIi_.Get()[0][s]; }
    double Qg(int s) { return GetQgArray()[0][s]; }
    // Rain and interflow handed over and still on the way, mm x cells of this instance: in the
    // zones behind the one that left (their water counts once per sub-step) and, on the first
    // instance, in the linear storages with outflow q (a / (1 - a) q) of subbasins of cells cells.
    double OnTheWay(const std::vector<double>& cells, double a, double b)
    {
        const double steps = std::max(GetSubSteps(), 1);
        double water = 0.0;
        for (int s = 1; s < static_cast<int>(cells.size()); ++s)
        {
            for (const auto* queues : {&zoneFZT_QD_, &zoneFZT_QI_})
            {
                const std::vector<FlowTimeZone>& zones = (*queues)[0][s];
                for (std::size_t k = 2; k < zones.size(); ++k)
                {
                    water += zones[k].sx / steps;
                }
            }
            if (rank == 0)
            {
                water += (a / (1.0 - a) * QDd(s) + b / (1.0 - b) * QIi(s)) * cells[s];
            }
        }
        return water;
    }
    // The surface water of this instance's active cells, mm summed.
    double SurfaceWater()
    {
        double water = 0.0;
        ForEachActiveCell([&](int r, int c) { water += surfaceStorage_[r][c]; });
        return water;
    }

    // Sets the date the land-use curves are evaluated at.
    void SetDate(long day, long month, long year) { StoreDate(24, day, month, year); }

    // Water (mm) on every active cell from depth(row, col), as the start of a soil sub-step puts
    // the soil model's direct runoff there: depths for methods 1 to 5, levels for method 6.
    template <typename Depth>
    void PutWater(Depth depth)
    {
        const bool implicit = section_.method == 6;
        ForEachActiveCell(
            [&](int r, int c)
            {
                const double mm = depth(r, c);
                surfaceStorage_[r][c] = mm;
                head_[r][c] = mm / 1000.0 + (implicit ? elevation_[r][c] : 0.0);
                headOld_[r][c] = head_[r][c];
                directflow_[r][c] = 0.0;
            });
        ExchangeRoutingHalos();
    }
    // One routing sub-step of length (s) as the time step runs it.
    void SubStep(int index, double length)
    {
        if (section_.method == 6)
        {
            SumStartStorage();
            SolveImplicit(length);
            SumEndStorage(length);
            ImplicitFinishPass(length);
        }
        else
        {
            ExplicitPass(index, 0, length);
            ExchangeRoutingHalos();
            LimitOutflow(length);
            FinishPass(length, 0.0);
        }
        ExchangeRoutingHalos();
    }
    // Surface water and the river hand-over of this instance's active cells, mm summed.
    double WaterOfInstance()
    {
        double water = 0.0;
        ForEachActiveCell([&](int r, int c)
                          { water += surfaceStorage_[r][c] + directflow_[r][c]; });
        return water;
    }
};

// The basin with what the surface routing needs in the pool: land use 1 (position 1, Strickler
// coefficient 10, no crop friction) in every cell, no channel network, no surface water. With
// single, a whole basin whose cells all belong to the first instance: the other instances run the
// same calls on no cell, so that a reference can be computed beside a divided run.
class SurfaceWorld : public tarnutest::BasinWorld
{
public:
    SurfaceWorld(DiagStream& diag, const Basin& basin, bool single = false)
        : BasinWorld(diag, basin, single)
    {
        if (single)
        {
            Fill(Grid("MPIRegions"), tarnutest::Constant(0.0));
        }
        landuses_.resize(3);
        landuses_[0].Code = 2;
        landuses_[1].Code = 1;
        landuses_[2].Code = 2;
        landuses_[2].SR_K_ST = 20.0;
        Args().landuseTable = landuses_.data();
        Add("landuse1", tarnutest::Constant(1.0));
        Add("vegetation_coverage_degree1", tarnutest::Constant(1.0));
        Add("soil_types", tarnutest::Constant(1.0));
        Add("SurfStorSiltingUp", tarnutest::Constant(0.0));
        Add("directflow", tarnutest::Constant(0.0));
        Add("interflow", tarnutest::Constant(0.0));
        Add("river_depth", tarnutest::Constant(kNodata));
        Add("river_width", tarnutest::Constant(kNodata));
        Add("river_links", tarnutest::Constant(kNodata));
    }
    ~SurfaceWorld() override = default;

    // Marks the cells of river(row, col) as river cells 1 m deep and wide.
    template <typename Where>
    void PlaceRivers(Where river)
    {
        Fill(Grid("river_depth"), [&](int r, int c) { return river(r, c) ? 1.0 : kNodata; });
        Fill(Grid("river_width"), [&](int r, int c) { return river(r, c) ? 1.0 : kNodata; });
    }

    // Builds the model from text with subSteps soil sub-steps; status of the construction.
    std::unique_ptr<SurfaceProbe> Build(const std::string& text, int& status, int subSteps = 1)
    {
        WriteControlFile(text);
        Args().subSteps = subSteps;
        status = -1;
        return std::make_unique<SurfaceProbe>(status, Args(), "SurfaceRoutingModel");
    }
    // Builds the model, runs its tracer set-up and hands it the recession constants (minutes) of
    // every subbasin, as the application wires it; status of the first stage that failed.
    // With tracers (entries 1 to tracerCount), the soil model's grids of their concentrations too.
    std::unique_ptr<SurfaceProbe> BuildWired(const std::string& text, int& status, int subSteps,
                                             double kelsqd, double kelsqi,
                                             TracerDefinition* tracers = nullptr,
                                             int tracerCount = 0)
    {
        for (int k = 1; k <= tracerCount; ++k)
        {
            Add("_CONC_QD_" + std::to_string(k) + "_", tarnutest::Constant(0.0));
            Add("_CONC_QI_" + std::to_string(k) + "_", tarnutest::Constant(0.0));
        }
        auto model = Build(text, status, subSteps);
        if (status != 0)
        {
            return model;
        }
        model->InitTracers(status, tracerCount, tracers, nullptr, 0);
        if (status != 0)
        {
            return model;
        }
        kelsqd_.assign(static_cast<std::size_t>(Args().zoneCount) + 1, kelsqd);
        kelsqi_.assign(static_cast<std::size_t>(Args().zoneCount) + 1, kelsqi);
        model->SetKelsqd(kelsqd_.data());
        model->SetKelsqi(kelsqi_.data());
        model->SetActive(1);
        return model;
    }

    std::vector<LanduseRecord> landuses_;
    std::vector<double> kelsqd_;
    std::vector<double> kelsqi_;
};

}  // namespace surfacetest

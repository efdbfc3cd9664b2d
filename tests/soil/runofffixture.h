#pragma once

// The soil model in the time loop for tests: a column step that books given runoff per cell and
// sub-step in place of the soil physics (or the model's own step), and the steps of the time loop
// around it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/soil/soilfixture.h"

namespace soiltest
{

// mm per sub-step of a cell at a step (counted from 1).
using Booking = std::function<double(int row, int column, int step)>;

class RunoffProbe : public SoilProbe
{
public:
    using SoilProbe::SoilProbe;
    using unsatzonmodellklasse::baseflowFills_;
    using unsatzonmodellklasse::glacierRunoffFromSnow;
    using unsatzonmodellklasse::groundwaterDistance_;
    using unsatzonmodellklasse::groundwaterLevel_;
    using unsatzonmodellklasse::maxzeit_;
    using unsatzonmodellklasse::QDd_;
    using unsatzonmodellklasse::QIi_;
    using unsatzonmodellklasse::statistics_;
    using unsatzonmodellklasse::tracerBaseflowFills_;
    using unsatzonmodellklasse::tracerRecords;
    using unsatzonmodellklasse::zoneFills_;
    using unsatzonmodellklasse::zoneFZT_QD_;
    using unsatzonmodellklasse::zoneFZT_QI_;

    Booking direct = [](int, int, int) { return 0.0; };
    Booking inter = [](int, int, int) { return 0.0; };
    Booking base = [](int, int, int) { return 0.0; };
    Booking irrigation = [](int, int, int) { return 0.0; };
    // Called for every own cell after the bookings: a test's tracer loads of the sub-step.
    std::function<void(int row, int column)> tracerLoads = [](int, int) {};
    int step = 0;                // set by the caller before the sub-steps of a step
    bool columnPhysics = false;  // the model's own column step instead of the bookings

    void SoilColumnStepBody(long hour, long day, long month, long year) override
    {
        if (columnPhysics)
        {
            unsatzonmodellklasse::SoilColumnStepBody(hour, day, month, year);
            return;
        }
        ForEachOwnCell(
            [&](int r, int c)
            {
                directRunoff_[r][c] = direct(r, c, step);
                interflow_[r][c] = inter(r, c, step);
                baseflow_[r][c] = base(r, c, step);
                if (irrigationAmounts_ != nullptr)
                {
                    irrigationAmounts_[r][c] = irrigation(r, c, step);
                }
                tracerLoads(r, c);
            });
    }
    // One time step of the time loop: start, the sub-steps and the runoff concentration.
    void Step(int n)
    {
        step = n;
        const long day = 1 + n;
        BeginTimeStep(0, day, 1, 2001);
        for (int i = 0; i < GetSubSteps(); ++i)
        {
            Run(0, day, 1, 2001);
        }
        RouteSubbasinRunoff(0, day, 1, 2001);
    }
    double Qg(int s) { return GetQgArray()[0][s]; }
    double QDd(int s) { return QDd_.Get()[0][s]; }
    double QIi(int s) { return QIi_.Get()[0][s]; }
};

// Builds the probe from text with subSteps sub-steps and runs its tracer set-up with tracers
// (entry 0 unused, kept by the model; none when null); status of the first failing stage.
inline std::unique_ptr<RunoffProbe> BuildRunoffProbe(
    SoilWorld& world, const std::string& text, int subSteps, int& status,
    std::vector<TracerDefinition>* tracers = nullptr)
{
    world.WriteControlFile(text);
    world.Args().subSteps = subSteps;
    auto model = std::make_unique<RunoffProbe>(status, world.Args(), "unsatzon_model");
    if (status != 0)
    {
        return model;
    }
    model->SetSubSteps(subSteps);
    const int count = tracers != nullptr ? static_cast<int>(tracers->size()) - 1 : 0;
    model->InitTracers(status, count, count > 0 ? tracers->data() : nullptr, nullptr, 0);
    model->SetActive(1);
    return model;
}

// Tracers 1..count (entry 0 unused) named "tr<t>" that carry up to 1e9; the caller sets the rest.
inline std::vector<TracerDefinition> NamedTracers(int count)
{
    std::vector<TracerDefinition> tracers(static_cast<std::size_t>(count) + 1);
    for (int t = 1; t <= count; ++t)
    {
        tracers[t].name = "tr" + std::to_string(t);
        tracers[t].statExt = "sta";
        tracers[t].gridExt = "asc";
        tracers[t].maxConc = 1e9;
    }
    return tracers;
}

}  // namespace soiltest

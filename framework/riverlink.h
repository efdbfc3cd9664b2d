#pragma once

#include <cstdint>

// The river channel that drains one subbasin, as the soil model and irrigation exchange water with
// it. One record per subbasin index (1..n, record 0 unused); the soil model allocates the n + 1
// zeroed records when the groundwater model runs and owns them, the discharge routing fills the
// records of its channels' subbasins at its set-up and after every step.
struct RiverLinkRecord
{
    // Routed value of the step per flow index: water in mm per time step over the subbasin, tracer
    // concentrations at 1..9.
    double flow_mm[10];
    double flowm3s;       // m3/s routed discharge; irrigation subtracts its withdrawals
    double speed;         // m/s, mean velocity of the channel's w-q table at the routed discharge
    double channel_area;  // km2, catchment area of the channel
    // m3/s taken from the river by soil cells in the step; the soil model adds to it inside a
    // critical section, the routing takes it out of the next routed runoff and clears it.
    double exchange_sum;
    double exchange_sum2;            // cleared by the routing every step
    std::int32_t description_index;  // routing description; irrigation withdraws only when not 0
    std::int32_t channel_index;      // channel within its description
};

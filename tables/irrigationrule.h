#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One irrigation type of the irrigation table: how irrigation of the cells of that type is
// controlled and, for scheduled irrigation, its events. The table is an array of count + 1
// records; record 0 is not a rule and holds the number of rules in its code. After the set-up the
// irrigation grid holds each cell's rule position (1 to count), not the code.
struct IrrigationRule
{
    static constexpr std::size_t kMaxNameLength = 50;  // characters

    int code = 0;      // irrigation type code of the grid; record 0: the number of rules
    std::string name;  // one word of at most kMaxNameLength characters
    // 1 schedule of events, 2 schedule text, 3 demand by suction, 4 demand by the ratio of real to
    // potential evapotranspiration; the reader turns nothing else into 1, 2 or 4.
    int method = 0;
    int origin = 0;                   // where the irrigation water comes from
    double psi_dry = 0.0;             // suction at which irrigation starts; 20 for method 4
    double psi_wet = 0.0;             // suction at which irrigation stops; 3.45 for method 4
    double minEtrEtpRatio = 0.0;      // method 4: start below this ratio of real to potential ET
    int tabcnt = 0;                   // number of scheduled events, 0 without a schedule
    std::vector<std::int64_t> month;  // elements 1 to tabcnt; element 0 unused
    std::vector<std::int64_t> day;    // elements 1 to tabcnt; a day may exceed its month's length
    std::vector<double> amount;       // mm per day, elements 1 to tabcnt
};

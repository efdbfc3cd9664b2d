#pragma once

// The world of irrigation in tests: the basin world with the grids the settings object and the
// soil model provide, two rules, and the arrays the routing hands over.

#include <memory>
#include <string>
#include <vector>

#include "soil/irrigate.h"
#include "tables/irrigationrule.h"
#include "tests/support/basinworld.h"

namespace irrigationtest
{

using tarnutest::Basin;

// A rule of method and origin; minimum ratio 0.6, scheduled on 15 June (24 mm per day) and on
// 29 February (48 mm per day).
inline IrrigationRule Rule(int method, int origin)
{
    IrrigationRule rule;
    rule.method = method;
    rule.origin = origin;
    rule.minEtrEtpRatio = 0.6;
    // 15 June and 29 February, 24 mm per day.
    rule.tabcnt = 2;
    rule.month = {0, 6, 2};
    rule.day = {0, 15, 29};
    rule.amount = {0.0, 24.0, 48.0};
    return rule;
}

// Subbasins 1 (upstream, left half) and 2 (outlet) of 9 cells each. Columns 1 and 4 irrigate from
// the groundwater, columns 2 and 5 from the river, columns 3 and 6 not at all.
inline const Basin kTwoSubbasins = {"111222", "111222", "111222"};

class IrrigationWorld : public tarnutest::BasinWorld
{
public:
    IrrigationWorld(DiagStream& diag, const Basin& basin, bool whole = true)
        : BasinWorld(diag, basin, whole)
    {
        Register("zonegrid_soilmodel", Grid("zones"));
        Add("MPIHelper", tarnutest::Constant(0.0));
        rules_ = {IrrigationRule{}, Rule(3, 1), Rule(3, 2)};
        rules_[0].code = 2;
        Args().irrigationTable = rules_.data();
        // Cells of 1 km2: each subbasin's share of the basin's area, which record 0 holds.
        const int zones = Args().zoneCount;
        std::vector<double> cells(static_cast<std::size_t>(zones) + 1, 0.0);
        for (const std::string& row : basin)
        {
            for (const char cell : row)
            {
                cells[cell >= '1' && cell <= '9' ? cell - '0' : 0] += 1.0;
            }
        }
        double total = 0.0;
        for (int z = 1; z <= zones; ++z)
        {
            total += cells[z];
        }
        share_.assign(static_cast<std::size_t>(zones) + 1, total);
        for (int z = 1; z <= zones; ++z)
        {
            share_[z] = cells[z] / total;
        }
        for (int z = 0; z <= zones; ++z)
        {
            Args().zoneRecords[z].share = share_[z];
        }
        // A chain: every subbasin drains into the next, the last is the outlet.
        target_.assign(static_cast<std::size_t>(zones) + 1, 0);
        order_.assign(static_cast<std::size_t>(zones) + 2, 0);
        for (int z = 1; z <= zones; ++z)
        {
            target_[z] = z < zones ? z + 1 : 0;
            order_[z] = z;
        }
        maxIrrig_.assign(2, std::vector<double>(static_cast<std::size_t>(zones) + 1, 100.0));
        reservoirs_.assign(2, std::vector<double>(static_cast<std::size_t>(zones) + 1, 0.0));
        Add("irrigation_codes", [](int, int c) { return c % 3 == 0 ? 0.0 : c % 3; });
        Add("irrigation_amounts", tarnutest::Constant(0.0));
        Add("precipitation", tarnutest::Constant(1.0));
        // Below the lower threshold everywhere: 50 mm a day.
        Add("SB_1_grid", tarnutest::Constant(0.2));
        Add("SBLOW_grid", tarnutest::Constant(0.25));
        Add("SBHIGH_grid", tarnutest::Constant(0.30));
        Add("ETR2ETP", tarnutest::Constant(1.0));
        Add("root_depth1", tarnutest::Constant(0.5));
        Add("Max_Pumping", tarnutest::Constant(30.0));
        for (int l = 0; l <= 1; ++l)
        {
            maxIrrigRows_[l] = maxIrrig_[l].data();
            reservoirRows_[l] = reservoirs_[l].data();
        }
        targetRows_ = {order_.data(), target_.data(), target_.data()};
        factor_.assign(share_.size(), 1.0);
        abfrelRows_ = {share_.data(), factor_.data()};
    }

    int Build(const std::string& text)
    {
        WriteControlFile(text);
        int status = -1;
        model_ = std::make_unique<irrigationclass>(status, Args(), "irrigation");
        return status;
    }
    void Wire()
    {
        model_->SetMaxIrrigation(maxIrrigRows_.data(), reservoirRows_.data());
        model_->SetRoutingTargets(targetRows_.data());
        model_->SetAbfrel(abfrelRows_.data());
    }
    irrigationclass& Model() { return *model_; }
    double At(const char* grid, int r, int c) { return Grid(grid)[r][c]; }

    std::vector<IrrigationRule> rules_;
    // [flow index][subbasin]: what the rivers and the reservoirs offer.
    std::vector<std::vector<double>> maxIrrig_;
    std::vector<std::vector<double>> reservoirs_;
    std::vector<int> order_;
    std::vector<int> target_;
    std::vector<double> share_;   // abfrel[0]: the subbasins' area shares, [0] the basin area
    std::vector<double> factor_;  // abfrel[1]: area factors
    std::vector<double*> maxIrrigRows_ = std::vector<double*>(2);
    std::vector<double*> reservoirRows_ = std::vector<double*>(2);
    std::vector<int*> targetRows_;
    std::vector<double*> abfrelRows_;
    std::unique_ptr<irrigationclass> model_;
};

inline constexpr const char* kSection =
    "[irrigation]\n1 flow control\n1440 time step\ngw.stat 1001\nsw.stat 1001\n";

}  // namespace irrigationtest

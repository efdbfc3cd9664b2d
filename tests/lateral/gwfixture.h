#pragma once

// The world of the groundwater model in tests: the basin world with the grids that the settings
// object and the soil model provide, every layer's input grids, the section text and the model
// with its protected state in view.

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tracerdefinition.h"
#include "lateral/gwflow.h"
#include "tables/soilrecord.h"
#include "tests/support/basinworld.h"

namespace gwtest
{

using tarnutest::Basin;
using tarnutest::kNodata;

// "groundwater_flow", each line from a field a test may change.
struct Section
{
    int controlFlag = 1;
    int timeStep = 1440;  // minutes
    int method = 1;
    int maxiter = 2000;
    double maxerror = 1e-12;  // m
    double alpha = 1.0;
    double sor = 0.0;  // adaptive
    int readGrids = 0;
    int layers = 2;
    std::string controlCell = "0 0";
    std::string controlFile = "control_point.txt";
    std::string pondFlag;         // the whole line, none when empty
    std::string heads = "heads";  // layer k's heads file: heads + k + ".asc"
    int headsCode = 0;
    int balanceCode = 0;
    std::string others;  // further sections

    std::string Text() const
    {
        std::ostringstream text;
        text.precision(17);
        text << "[groundwater_flow]\n"
             << controlFlag << " flow control\n"
             << timeStep << " time step\n"
             << method << " method\n"
             << maxiter << " maxiter\n"
             << maxerror << " maxerror_allowed\n"
             << alpha << " alpha\n"
             << sor << " sor parameter\n"
             << readGrids << " read grids\n"
             << layers << " layers\n"
             << controlCell << " control cell\n"
             << controlFile << " control point file\n";
        if (!pondFlag.empty())
        {
            text << pondFlag << "\n";
        }
        // A count beyond the pool's is refused before any layer line is read.
        for (int k = 1; k <= std::min(layers, 100); ++k)
        {
            const std::string n = std::to_string(k);
            text << heads << n << ".asc\n"
                 << headsCode << "\nflow_x_" << n << ".asc\n0\nflow_y_" << n << ".asc\n0\nbalance_"
                 << n << ".asc\n"
                 << balanceCode << "\n";
        }
        text << others;
        return text.str();
    }
};

// The model with its protected state in view.
class GroundwaterProbe : public gwflowclass
{
public:
    using gwflowclass::gwflowclass;
    using gwflowclass::layers_;
    using gwflowclass::tracerRecords;
};

// A basin with every grid the groundwater model of layers layers needs. Layer 1 is the soil's
// saturated zone (soil profiles 2 m deep); the layers below are 20 m thick. Cells of 1000 m.
class GroundwaterWorld : public tarnutest::BasinWorld
{
public:
    GroundwaterWorld(DiagStream& diag, const Basin& basin, bool whole = false, int layers = 2)
        : BasinWorld(diag, basin, whole)
    {
        Register("zonegrid_soilmodel", Grid("zones"));
        soils_.push_back(SoilRecord(1));
        SoilRecord soil(1);
        soil.AllocateLayers(3);
        soil.thickness[1] = 0.5;
        soil.thickness[2] = 1.0;
        soil.thickness[3] = 0.5;
        soils_.push_back(soil);
        Args().soilTable = soils_.data();
        Args().subSteps = 1;
        Add("groundwater_recharge", tarnutest::Constant(0.0));
        Add("groundwater_distance", tarnutest::Constant(-1.0));
        Add("soil_types", tarnutest::Constant(1.0));
        Add("baseflow", tarnutest::Constant(0.0));
        // A count beyond the pool's is refused before any layer line is read.
        for (int k = 1; k <= std::min(layers, 100); ++k)
        {
            const std::string n = std::to_string(k);
            Add("aquifer_thickness_" + n, tarnutest::Constant(20.0));
            Add("gw_k_x_" + n, tarnutest::Constant(1e-4));
            Add("gw_k_y_" + n, tarnutest::Constant(1e-4));
            Add("gw_storage_coeff_" + n, tarnutest::Constant(0.1));
            Add("gw_boundary_fix_h_" + n, tarnutest::Constant(kNodata));
            Add("gw_boundary_fix_q_" + n, tarnutest::Constant(kNodata));
            if (k < layers)
            {
                Add("gw_kolmation_" + n, tarnutest::Constant(0.0));
            }
        }
    }
    ~GroundwaterWorld() override = default;

    // Builds the model from text; the one built before is released first.
    int Build(const std::string& text)
    {
        Release();
        WriteControlFile(text);
        int status = -1;
        model_ = std::make_unique<GroundwaterProbe>(status, Args(), "groundwater_flow");
        return status;
    }
    GroundwaterProbe& Model() { return *model_; }
    void Release()
    {
        if (model_)
        {
            model_->ReleaseModule();
            model_.reset();
        }
    }
    // Sets every cell of a grid of the pool (inside the basin) by value.
    void Set(const std::string& name, const tarnutest::CellFunction& value)
    {
        Fill(Grid(name), value);
    }
    // Runs steps sub-steps of one step each (the section's time step), one per day from 1 June.
    void Run(int steps, int firstDay = 1)
    {
        for (int s = 0; s < steps; ++s)
        {
            const long day = firstDay + s;
            model_->BeginTimeStep(24, day, 6, 2000);
            model_->Run(24, day, 6, 2000);
        }
    }
    Matrix Head(int layer) { return model_->layers_[layer].head.data; }
    Matrix HeadOld(int layer) { return model_->layers_[layer].headOld.data; }
    std::vector<SoilRecord>& Soils() { return soils_; }

private:
    std::vector<SoilRecord> soils_;
    std::unique_ptr<GroundwaterProbe> model_;
};

}  // namespace gwtest

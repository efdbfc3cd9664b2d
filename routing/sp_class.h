#pragma once

#include <array>
#include <string>
#include <vector>

#include "routing/descriptiontext.h"
#include "routing/routingelement.h"

// The pool grids of a lake (a reservoir with the lake model on), linked by its description.
struct LakeGridLinks
{
    Matrix lakeCodes = nullptr;            // "lake_codes"
    Matrix pondingStorage = nullptr;       // mm, "ponding_storage" or "ponding_storage_top"
    Matrix maxPondingStorage = nullptr;    // mm, "max_ponding_storage"
    Matrix zoneGrid = nullptr;             // "zonegrid_soilmodel"
    Matrix elevation = nullptr;            // m, "[elevation_model]"
    Matrix realTranspiration = nullptr;    // mm, "real_transpiration0"
    Matrix downwardExchange = nullptr;     // m/s, "q_downext"; none without groundwater coupling
    Matrix baseflow = nullptr;             // m/s, "baseflow"; may be none
    Matrix precOnLakes = nullptr;          // mm, "PrecOnLakes"
    std::vector<Matrix3D> tracerStorages;  // tracers 1..n, the soil model's storage stacks
};

// One reservoir or lake (SP entry) of a routing description. It holds the water of the
// description at the end of its channels and releases it by its operation rule; with the lake
// model on it is a lake whose water lies as ponding storage on the cells of its code in
// "lake_codes".
class SP_class
{
public:
    SP_class() = default;
    virtual ~SP_class() = default;
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;

    // Takes the description's settings; before ParseReservoir.
    virtual void InitElement(const RoutingElementContext& context);
    virtual void LinkLakeGrids(LakeGridLinks links);
    // Reads the SP entry at which text stands: output file, start volume and concentrations,
    // dTmin. Faults: 35, 17, 40.
    virtual void ParseReservoir(DescriptionText& text);
    // Creates the output file with its header (fault 37).
    virtual void OpenOutputFile();
    virtual void MakeFullPath(const char* directory, std::string& name);
    virtual void FindSection(std::FILE* file, const std::string& header);

    int Code() const { return code_; }
    int LakeFlag() const { return lakeFlag_; }
    const std::string& OutputFile() const { return outputFile_; }
    // Volume (m3) at 0, tracer concentrations at 1..n.
    const std::vector<double>& State() const { return state_; }
    double dTmin() const { return dTmin_; }  // s
    const LakeGridLinks& LakeGrids() const { return lakeGrids_; }
    const ElementOutputBuffer& OutputBuffer() const { return output_; }

private:
    std::array<int, 12> daysPerMonth_ = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    RoutingElementContext context_;
    int lakeFlag_ = 0;
    RoutingDate date_;                   // of the current step
    std::vector<double> state_;          // V and c1..cn
    std::vector<double> previousState_;  // the same of the previous step
    std::vector<double> lakeCellState_;  // the same summed from the lake cells
    double outflow_ = 0.0;               // m3/s of the last step
    double dTmin_ = 60.0;                // s
    ElementOutputBuffer output_;
    std::string outputFile_;
    LakeGridLinks lakeGrids_;
    int code_ = 0;  // equal to its code in "lake_codes"; 0 while not set up
};

#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "routing/descriptiontext.h"
#include "routing/routingelement.h"
#include "routing/timeseriestable.h"

// One abstraction (AL entry) of a routing description: it takes water out of the description's
// discharge at its outlet by threshold, fraction and maximum, from a file or by a rule, and hands
// it to an internal inflow of the same code ("intern" modes) or writes it to its output file.
// Discharges are depths in mm per time step over the description's effective area A / f.
class AL_class
{
public:
    AL_class() = default;
    virtual ~AL_class() = default;
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;

    // Takes the description's settings; before ParseAbstraction.
    virtual void InitElement(const RoutingElementContext& context);
    // Reads the AL entry at which text stands, converts a threshold and maximum given in m3/s to
    // mm per time step, positions a "from_file" table at the start of the run and creates the
    // output file of the modes 4, 5 and 7. Faults: 17, 40, 44 (entry), 37 (a file that cannot be
    // opened or created), 38 (start date or column not in the input file), 203 (input file
    // malformed).
    virtual void ParseAbstraction(DescriptionText& text, const RoutingDate& start);
    virtual void MakeFullPath(const char* directory, std::string& name);
    virtual void FindSection(std::FILE* file, const std::string& header);
    virtual double DischargeToDepth(double Q, double A, double dt);
    virtual double DepthToDischarge(double x, double A, double dt);
    // An internal abstraction (modes 3, 6, 8) hands its water to the inflow of its code in another
    // description: that description's outlet index, the index of its first tributary channel's
    // subbasin (0 without one), its area A_T (km2) and factor f.
    virtual void ConnectToInflow(int outletIndex, int firstTributaryIndex, double area,
                                 double factor);
    // The description's area became area (km2): the threshold and maximum, depths over it, keep
    // their volumes.
    virtual void AdjustToArea(double area);

    int Code() const { return code_; }
    int Mode() const { return mode_; }
    bool Internal() const
    {
        return mode_ == kAbstractionIntern || mode_ == kAbstractionInternWithRule ||
               mode_ == kAbstractionInternFromReservoir;
    }
    bool Connected() const { return inflowOutlet_ > 0; }
    int InflowOutlet() const { return inflowOutlet_; }
    int InflowFirstTributary() const { return inflowFirstTributary_; }
    double InflowArea() const { return inflowArea_; }
    double InflowFactor() const { return inflowFactor_; }
    double Area() const { return context_.area; }
    double Threshold() const { return threshold_; }  // mm per time step
    double Fraction() const { return fraction_; }    // 1/1
    double Maximum() const { return maximum_; }      // mm per time step
    const std::string& OutputFile() const { return outputFile_; }
    const std::string& InputFile() const { return inputFile_; }
    int InputColumn() const { return inputColumn_; }
    const TimeSeriesTable* InputTable() const { return inputTable_.get(); }
    const ElementOutputBuffer& OutputBuffer() const { return output_; }

private:
    // Creates the output file with its header; the rows follow at every flush.
    void CreateOutputFile();
    void OpenInputTable(const RoutingDate& start);

    // Day counts of the rule evaluation's day of the year: February always has 28 days.
    std::array<int, 12> daysPerMonth_ = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    RoutingElementContext context_;
    double threshold_ = 0.0;  // T
    double fraction_ = 0.0;   // F
    double maximum_ = 0.0;    // M
    int mode_ = 0;
    ElementOutputBuffer output_;
    std::string outputFile_;
    std::string inputFile_;
    RoutingDate date_;  // of the current step
    // Abstraction of the last step in m3/s at 0, tracer concentrations at 1..n.
    std::vector<double> currentValues_;
    int code_ = 0;  // 0 while the element is not set up
    std::unique_ptr<TimeSeriesTable> inputTable_;
    int inputColumn_ = 0;  // value column from 0
    // The description of the internal inflow it feeds: outlet and first tributary index, A_T
    // (km2) and f; an outlet index of 0 while it is not connected.
    int inflowOutlet_ = 0;
    int inflowFirstTributary_ = 0;
    double inflowArea_ = 0.0;
    double inflowFactor_ = 1.0;
};

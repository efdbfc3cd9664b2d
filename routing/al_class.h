#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "routing/abstractionrule.h"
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

    virtual void MakeFullPath(const char* directory, std::string& name);
    // Appends the buffered output rows to the output file (modes 4, 5 and 7, flag > 0); faults 65
    // and 18.
    virtual void FlushOutput(int flag);
    // One output row of the step: the rate (m3/s) and the tracer concentrations (modes 4, 5, 7).
    virtual void BufferOutputRow(long year, long month, long day, long hour,
                                 const std::vector<double>& values);
    // Reads the AL entry at which text stands, converts a threshold and maximum given in m3/s to
    // mm per time step, positions a "from_file" table at the start of the run and creates the
    // output file of the modes 4, 5 and 7. Faults: 17, 40, 44 (entry), 37 (a file that cannot be
    // opened or created), 38 (start date or column not in the input file), 203 (input file
    // malformed).
    virtual void ParseAbstraction(DescriptionText& text, const RoutingDate& start);
    // The rule section "[abstraction_rule_abstraction_<code>]" of the modes 6, 7 and 8 (missing:
    // 34; faults of the section: 17, 40); the other modes read nothing.
    virtual void ReadRules(std::FILE* file);
    // Returns the line of the header.
    virtual int FindSection(std::FILE* file, const std::string& header);
    // Takes the description's settings; before ParseAbstraction.
    virtual void InitElement(const RoutingElementContext& context);
    // The abstraction of the step (mm per time step over the effective area), at most the water
    // available Q less what the abstractions before took, S, to which it is added; never below 0.
    // The modes 6 and 7 follow the rule for the discharge Q; "from_file" takes its file's row of
    // the step (faults at the file's end: 39, a malformed row: 203).
    virtual double ComputeAbstraction(const std::vector<std::vector<double>>& subbasinOutflow,
                                      double& S, double& Q, long year, long month, long day,
                                      long hour);
    virtual double DischargeToDepth(double Q, double A, double dt);
    virtual double DepthToDischarge(double x, double A, double dt);
    // An internal abstraction (modes 3, 6, 8) hands its water to the inflow of its code in another
    // description: that description's outlet index, the index of its first tributary channel's
    // subbasin (0 without one), its area A_T (km2) and factor f.
    virtual void ConnectToInflow(int outletIndex, int firstTributaryIndex, double area,
                                 double factor);
    // The rule's abstraction (modes 6 and 7) at the discharge Q (m3/s), in mm per time step. An
    // internal one keeps the abstraction and the discharge of the receiving channel within the
    // column's TargetCap, when one is given.
    virtual double RuleValue(const std::vector<std::vector<double>>& subbasinOutflow, long year,
                             long month, long day, long hour, double Q);
    // The rule's abstraction (mode 8, m3/s) at the working volume (m3) of its reservoir; 0 while
    // the rule does not act. channelQueue: the routing's queues [flow index][index], or none.
    virtual double RuleValueAt(const std::vector<std::vector<double*>>* channelQueue, long year,
                               long month, long day, long hour, double volume);
    // The description's area became area (km2): the threshold and maximum, depths over it, keep
    // their volumes.
    virtual void AdjustToArea(double area);
    // A "from_file" table back at the start of the run, for the next SpinUp pass.
    virtual void RewindInput(const RoutingDate& start);

    int Code() const { return code_; }
    int Mode() const { return mode_; }
    bool Internal() const
    {
        return mode_ == kAbstractionIntern || mode_ == kAbstractionInternWithRule ||
               mode_ == kAbstractionInternFromReservoir;
    }
    bool RuleDriven() const
    {
        return mode_ == kAbstractionInternWithRule || mode_ == kAbstractionExternWithRule ||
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
    const AbstractionRule& Rule() const { return rule_; }
    const RoutingDate& Date() const { return date_; }
    // The rate of the last step (m3/s) at 0, the tracer concentrations at 1..n.
    const std::vector<double>& CurrentValues() const { return currentValues_; }
    void SetCurrentValues(const std::vector<double>& values) { currentValues_ = values; }
    void SetRate(double rate) { currentValues_[0] = rate; }

private:
    // Creates the output file with its header; the rows follow at every flush.
    void CreateOutputFile();
    // Opens the "from_file" table at the start date; at set-up (not again in SpinUp passes) it
    // warns of a column of minutes.
    void OpenInputTable(const RoutingDate& start, bool setUp);
    bool WritesOutput() const
    {
        return mode_ == kAbstractionExtern || mode_ == kAbstractionFromFile ||
               mode_ == kAbstractionExternWithRule;
    }
    // The table's value at x, with column t's top row above it.
    double LookUp(const RuleColumns& w, double x) const;
    // l kept so that l + the receiving channel's discharge o (m3/s) stays within the column's cap.
    double Capped(double l, double o, int t) const;
    double EffectiveArea() const { return context_.area / context_.areaFactor; }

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
    AbstractionRule rule_;  // modes 6, 7 and 8
};

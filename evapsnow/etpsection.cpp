#include "evapsnow/etpsection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "evapsnow/etpkernels.h"
#include "evapsnow/sectionlines.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr double kDailyStep = 1440.0;  // minutes
// Above this step the temperature amplitude of the day is applied.
constexpr double kHalfDayStep = 720.0;  // minutes
constexpr double kMaxDiffuseFraction = 0.5;
constexpr double kMinDiffuseFraction = 0.05;
constexpr double kCoefficientSumTolerance = 0.01;
// A statistics line shorter than this is no line: the statistics keep their defaults.
constexpr std::size_t kShortestStatisticLine = 3;

const std::string kModelBanner =
    "\n---------------------- error in evapotranspiration model ------------------- \n";
const std::string kClosingLine =
    "\n\n-----------------------------------------------------------------------\n";

// "Writegrid ETR for    " names its key "Writegrid ETR".
std::string TrimmedKey(std::string label)
{
    while (!label.empty() && label.back() == ' ')
    {
        label.pop_back();
    }
    if (label.size() > 4 && label.compare(label.size() - 4, 4, " for") == 0)
    {
        label.resize(label.size() - 4);
    }
    return label;
}

std::string Number(double value)
{
    return NumberText(value);
}

// The next token as a finite number; false when it is none (the token is consumed and kept in
// token for the message).
bool ReadNumber(std::FILE* file, double& value, std::string& token)
{
    if (!ReadFileToken(file, token))
    {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return end != token.c_str() && *end == '\0' && std::isfinite(value);
}

// After the last number of a row: a comment may follow it on its line, as on every line. What
// begins like a number continues the stream (a row may spread over lines and the next row follow
// on the same line); anything else is a comment and the rest of the line is skipped.
void SkipCommentAfterRow(std::FILE* file)
{
    int c = std::getc(file);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')
    {
        c = std::getc(file);
    }
    if (c == EOF || c == '\n')
    {
        return;
    }
    const bool number = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
    std::ungetc(c, file);
    if (!number)
    {
        SkipRestOfLine(file);
    }
}

class SectionReader
{
public:
    SectionReader(modelobject& reader, std::FILE* file, DiagStream& diag,
                  const std::string& moduleName)
        : reader_(reader), file_(file), diag_(diag), moduleName_(moduleName)
    {
    }

    // twelve monthly values into table[1..12], December copied to [0] and January to [13].
    bool ReadMonthly(MonthlyTable& table)
    {
        std::string token;
        for (int month = 1; month <= 12; ++month)
        {
            if (!ReadNumber(file_, table[month], token))
            {
                return false;
            }
        }
        table[0] = table[12];
        table[13] = table[1];
        SkipCommentAfterRow(file_);
        return true;
    }

    // count numbers of one line, the rest of the line skipped; what names them in the message.
    template <std::size_t N>
    void ReadLineOfNumbers(double* values, const char* what)
    {
        std::string token;
        for (std::size_t i = 0; i < N; ++i)
        {
            if (!ReadNumber(file_, values[i], token))
            {
                Fatal(diag_, kParameterBlock,
                      "error in control file, [" + moduleName_ + "]: " + what +
                          " could not be read (" + std::to_string(N) + " numbers); next token: " +
                          (token.empty() ? std::string("(EOF)") : QuotedText(token)));
            }
        }
        SkipRestOfLine(file_);
    }

    void ReadOutput(EtpGridOutput& output, const char* nameLabel, const char* codeLabel,
                    const char* statisticLabel)
    {
        reader_.ReadValue(file_, "%s", &output.gridName, nameLabel, nullptr);
        reader_.ReadValue(file_, "%d", &output.writeCode, codeLabel, nullptr);
        output.writeCode = TakeWriteCode(diag_, SectionPlace(moduleName_), TrimmedKey(codeLabel),
                                         output.writeCode);
        ReadStatistic(output.statisticFile, output.statisticCode, statisticLabel);
    }

    void ReadStatistic(std::string& file, int& code, const char* label)
    {
        reader_.ReadTwoValues(file_, "%s%d", &file, &code, label, nullptr);
        CheckStatisticCode(diag_, SectionPlace(moduleName_), SectionLines::StatisticKey(file),
                           code);
    }

    modelobject& reader_;
    std::FILE* file_;
    DiagStream& diag_;
    const std::string& moduleName_;
};

void CheckMethod(DiagStream& diag, const std::string& moduleName, int method, int layerCount,
                 double timeStep)
{
    if (method < static_cast<int>(EtpMethod::kPenmanMonteith) ||
        method > static_cast<int>(EtpMethod::kHaude))
    {
        Fatal(diag, kEtpMethod,
              RangeMessage(SectionPlace(moduleName), "method", method, ValueRange{1.0, 4.0}) +
                  " (1 Penman/Monteith, 2 HAMON, 3 WENDLING, 4 HAUDE)");
    }
    if (method > 1 && layerCount > 1)
    {
        Fatal(diag, kEtpMethod,
              kModelBanner +
                  "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only "
                  "possible\nfor unlayered Vegetation. Actual parameters: method: " +
                  std::to_string(method) + ", number of layers: " + std::to_string(layerCount) +
                  kClosingLine);
    }
    if (method > 1 && timeStep < kDailyStep)
    {
        Fatal(diag, kEtpMethod,
              kModelBanner +
                  "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only "
                  "possible\nfor daily time steps or larger. The actual time step is less than "
                  "1440 min.\nactual parameters: method: " +
                  std::to_string(method) + ", timestep: " + Number(timeStep) + " minutes" +
                  kClosingLine);
    }
    // The daylight hours of a step are cut into at most 24 sub-intervals of the sun's path.
    const bool radiationMethod = method == static_cast<int>(EtpMethod::kPenmanMonteith) ||
                                 method == static_cast<int>(EtpMethod::kWendling);
    if (radiationMethod && timeStep > kDailyStep)
    {
        Fatal(diag, kEtpMethod,
              kModelBanner + "\nthe time step of " + Number(timeStep) +
                  " minutes (time interval for " + moduleName +
                  ") is longer than a day: the clear-sky radiation of methods 1 "
                  "(Penman/Monteith) and 3 (WENDLING) is formed for steps of at most "
                  "1440 minutes\nactual parameters: method: " +
                  std::to_string(method) + kClosingLine);
    }
}

std::string CoefficientText(const std::array<double, 4>& cs)
{
    return "CS[0]=" + Number(cs[0]) + ", CS[1]=" + Number(cs[1]) + ", CS[2]=" + Number(cs[2]) +
           ", CS[3]=" + Number(cs[3]);
}

void CheckRadiationCoefficients(DiagStream& diag, const std::string& place,
                                EvapotranspirationSection& s)
{
    const std::array<double, 4>& c = s.c;
    CheckRange(diag, place, "c0 (fraction of diffuse radiation)", c[0],
               ValueRange{kMinDiffuseFraction, kMaxDiffuseFraction}, kParameterBlock);
    const double sum = c[0] + c[1] + c[2] + c[3];
    if (std::fabs(sum - 1.0) > kCoefficientSumTolerance)
    {
        Fatal(diag, kParameterBlock,
              RangeMessage(
                  place, "c0 + c1 + c2 + c3", sum,
                  ValueRange{1.0 - kCoefficientSumTolerance, 1.0 + kCoefficientSumTolerance}) +
                  "; die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer "
                  "Summe 1 ergeben\n derzeitige Summe: " +
                  Number(c[0]) + " + " + Number(c[1]) + " + " + Number(c[2]) + " + " +
                  Number(c[3]) + " = " + Number(sum));
    }
    switch (etpkernel::SunshineThreshold(s.cs, s.x0))
    {
        case etpkernel::SunshineThresholdResult::kFound:
            return;
        case etpkernel::SunshineThresholdResult::kNoRelationship:
            Fatal(diag, kParameterBlock,
                  "The coefficients for sunshine duration modelling are wrong!\nThere must be at "
                  "minimum a linear relationship\nbetween radiation and sunshine duration\n" +
                      CoefficientText(s.cs) + "\n\n");
        case etpkernel::SunshineThresholdResult::kNoRoot:
            Fatal(diag, kParameterBlock,
                  "\n----------------------------!! Error !! -----------------------\nThe "
                  "coefficients for sunshine duration modelling are wrong!\nNo null point (root) "
                  "was found between 0 and 1!\n" +
                      CoefficientText(s.cs) +
                      "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, "
                      "CS[3]=-0.239\n----------------------------------------------------------"
                      "------");
    }
}

}  // namespace

EvapotranspirationSection ReadEvapotranspirationSection(modelobject& reader, std::FILE* controlFile,
                                                        DiagStream& diag,
                                                        const std::string& moduleName,
                                                        int layerCount, double timeStep)
{
    EvapotranspirationSection s;
    SectionReader in(reader, controlFile, diag, moduleName);
    const std::string place = SectionPlace(moduleName);

    reader.ReadValue(controlFile, "%d", &s.method, "Methode fuer ", nullptr);
    CheckMethod(diag, moduleName, s.method, layerCount, timeStep);

    // The 24 monthly factors and fk are one stream of numbers, which may spread over lines; a
    // comment may follow the last value of each row.
    if (!in.ReadMonthly(s.pec))
    {
        Fatal(diag, kEtpMonthlyFactors,
              kModelBanner +
                  "there have to be 12 (monthly) values for the PEC-parameter for "
                  "\nHAMON-evaporation in the control file." +
                  kClosingLine);
    }
    if (!in.ReadMonthly(s.fh))
    {
        Fatal(diag, kEtpMonthlyFactors,
              kModelBanner +
                  "there have to be 12 (monthly) values for the fh-parameter for "
                  "\nHAUDE-evaporation in the control file." +
                  kClosingLine);
    }
    // PEC, fh and fk are one stream of 25 numbers: a line of 11 would shift every later value
    // by one and fail only on the next key. fk is where the shift shows.
    {
        std::string token;
        if (!ReadNumber(controlFile, s.fk, token))
        {
            Fatal(diag, kEtpMonthlyFactors,
                  "error in control file, [" + moduleName +
                      "]: the 12 monthly PEC values, the 12 monthly fh values and fk are 25 "
                      "numbers in a row, but the 25th (fk) is " +
                      (token.empty() ? std::string("missing (EOF)") : QuotedText(token)) +
                      ": a line of PEC or fh holds fewer than 12 numbers");
        }
        SkipRestOfLine(controlFile);
        // A number where the grid's file name belongs is one of the stream too many: the 13th
        // value of a row would otherwise shift fk into the name and fail on the write code.
        const long next = std::ftell(controlFile);
        double extra = 0.0;
        if (ReadNumber(controlFile, extra, token))
        {
            Fatal(diag, kEtpMonthlyFactors,
                  "error in control file, [" + moduleName +
                      "]: the 12 monthly PEC values, the 12 monthly fh values and fk are 25 "
                      "numbers in a row, but a 26th, " +
                      QuotedText(token) +
                      ", stands where the file name of the potential evapotranspiration grid "
                      "belongs: a line of PEC or fh holds more than 12 numbers");
        }
        if (next < 0 || std::fseek(controlFile, next, SEEK_SET) != 0)
        {
            Fatal(diag, kReadError, "error in control file, [" + moduleName + "]: read error");
        }
    }
    // A negative factor turns evaporation into condensation out of nothing.
    static constexpr const char* kMonths[] = {
        "",     "January", "February",  "March",   "April",    "May",     "June",
        "July", "August",  "September", "October", "November", "December"};
    // PEC scales the HAMON estimate and fh (mm/hPa) the saturation deficit of HAUDE: either ten
    // times beyond its usual value of about 1 or 0.1 to 0.4 is a typo. The method that does not
    // read a table only warns about it.
    constexpr ValueRange kMonthlyFactor{0.0, 10.0};
    for (const auto& [table, name, method] :
         {std::tuple{&s.pec, "PEC", EtpMethod::kHamon}, std::tuple{&s.fh, "fh", EtpMethod::kHaude}})
    {
        for (int month = 1; month <= 12; ++month)
        {
            const std::string key = std::string(name) + " of " + kMonths[month];
            CheckRange(diag, place, key, (*table)[month], kNonNegativeRange, kEtpMonthlyFactors);
            if (s.method == static_cast<int>(method))
            {
                CheckRange(diag, place, key, (*table)[month], kMonthlyFactor, kEtpMonthlyFactors);
            }
            else
            {
                WarnOutsideRange(diag, place, key, (*table)[month], kMonthlyFactor,
                                 "method " + std::to_string(s.method) + " does not read it");
            }
        }
    }
    CheckRange(diag, place, "fk", s.fk, kNonNegativeRange, kEtpMonthlyFactors);

    in.ReadOutput(s.potentialTranspiration, "Name of the ETP-Grids for ", "Writegrid ETP for ",
                  "Name of ETP-stat.file for ");
    in.ReadOutput(s.realTranspiration, "Name of the ETR-Grids for ", "Writegrid ETR for    ",
                  "Name of the ETR-stat.file for ");
    in.ReadOutput(s.potentialEvaporation, "Name of the evaporation_potential-grid for ",
                  "Writegrid EVAP for    ", "Name of the evaporation_potential-stat.files for ");
    in.ReadOutput(s.realEvaporation, "Name of the evaporation_real grid for ",
                  "Writegrid evaporation real for    ",
                  "Name of the evaporation_real-stat.files for ");
    in.ReadOutput(s.snowEvaporation, "Name of the snow evaporation grid for ",
                  "Writegrid snow evaporation for    ",
                  "Name of the evaporation_real-stat.files for ");
    in.ReadOutput(s.potentialInterception, "Name of the EIP-Grids for ", "Writegrid ETP for ",
                  "Name of EIP-stat.file for ");
    in.ReadStatistic(s.radiationStatisticFile, s.radiationStatisticCode,
                     "Name of the RGEX-stat.file for ");

    in.ReadLineOfNumbers<4>(s.c.data(), "the coefficients c0 c1 c2 c3 of the radiation ratio");
    in.ReadLineOfNumbers<4>(s.cs.data(),
                            "the coefficients CS0 CS1 CS2 CS3 of the sunshine duration");
    double tau[2] = {};
    in.ReadLineOfNumbers<2>(tau, "the transmissivity coefficients a b");
    s.tauA = tau[0];
    s.tauB = tau[1];
    in.ReadLineOfNumbers<1>(&s.elevationScale,
                            "the elevation scale of the temperature amplitude (m)");
    in.ReadLineOfNumbers<12>(s.amplitude.data() + 1,
                             "the monthly temperature amplitudes (K), January to December");
    s.amplitude[0] = s.amplitude[12];
    s.amplitude[13] = s.amplitude[1];

    std::string token;
    const bool dayFractionRead = ReadNumber(controlFile, s.dayFraction, token);
    const bool variabilityRead =
        dayFractionRead && ReadNumber(controlFile, s.annualVariability, token);
    SkipRestOfLine(controlFile);

    // Optional: the statistics of the cloudiness on the next line, whatever it holds.
    std::string line;
    if (ReadRestOfLine(controlFile, line) && line.size() >= kShortestStatisticLine)
    {
        char name[modelobject::kTextBufferSize] = {};
        int code = 0;
        const int items = std::sscanf(line.c_str(), "%1199s%d", name, &code);
        // The code's scan stops at "." or "e": 2.5 would be taken as 2 and 1e300 as 1.
        std::vector<std::string> tokens;
        SplitString(line, " \t\r\v\f", tokens, false);
        if (items == 2 && tokens.size() >= 2)
        {
            char* end = nullptr;
            const double number = std::strtod(tokens[1].c_str(), &end);
            if (*end == '\0' && number != code)
            {
                RefuseValue(diag, place, SectionLines::StatisticKey(name), number,
                            "a whole number");
            }
        }
        if (items >= 1)
        {
            s.cloudinessStatisticFile = name;
            s.cloudinessStatisticCode = items == 2 ? code : 0;
            CheckStatisticCode(diag, place, SectionLines::StatisticKey(name),
                               s.cloudinessStatisticCode);
        }
    }

    if (!variabilityRead)
    {
        Fatal(diag, kParameterBlock,
              "error reading fraction for temperature amplitude for day/night\nor the annual "
              "variability\n");
    }
    CheckRange(diag, place, "amplitude_fraction_day", s.dayFraction, kFractionRange,
               kParameterBlock);
    // exp(-z / scale) of the amplitude: a scale of 0 or below gives no usable temperature. The
    // amplitudes of a day (never below 0) are applied only by method 1 at steps above half a day.
    constexpr ValueRange kScale{0.0, ValueRange::kNone, "m", true};
    constexpr ValueRange kAmplitude{0.0, 100.0, "K"};
    if (s.method == static_cast<int>(EtpMethod::kPenmanMonteith) && timeStep > kHalfDayStep)
    {
        CheckRange(diag, place, "elevation scale of the temperature amplitude", s.elevationScale,
                   kScale, kParameterBlock);
        for (int month = 1; month <= 12; ++month)
        {
            CheckRange(diag, place, std::string("temperature amplitude of ") + kMonths[month],
                       s.amplitude[month], kAmplitude, kParameterBlock);
        }
    }
    else
    {
        const std::string unread = "method " + std::to_string(s.method) + " at a step of " +
                                   Number(timeStep) + " minutes does not read it";
        WarnOutsideRange(diag, place, "elevation scale of the temperature amplitude",
                         s.elevationScale, kScale, unread);
        for (int month = 1; month <= 12; ++month)
        {
            WarnOutsideRange(diag, place, std::string("temperature amplitude of ") + kMonths[month],
                             s.amplitude[month], kAmplitude, unread);
        }
    }
    // The clear-sky transmissivity a + b cos(day) is a share of the radiation outside the
    // atmosphere: a in 0 to 1, and b small enough to keep it there on every day. Methods 2 and 4
    // form no clear-sky radiation.
    const ValueRange kTauA{0.0, 1.0, "", true};
    const double swing = std::min(std::fabs(s.tauA), std::fabs(1.0 - s.tauA));
    const ValueRange kTauB{-swing, swing};
    const bool clearSky = s.method == static_cast<int>(EtpMethod::kPenmanMonteith) ||
                          s.method == static_cast<int>(EtpMethod::kWendling);
    if (clearSky)
    {
        CheckRanges(diag, place,
                    {{"clear-sky transmissivity a", s.tauA, kTauA},
                     {"clear-sky transmissivity b", s.tauB, kTauB}},
                    kParameterBlock);
    }
    else
    {
        const std::string unread = "method " + std::to_string(s.method) + " does not read it";
        WarnOutsideRange(diag, place, "clear-sky transmissivity a", s.tauA, kTauA, unread);
        WarnOutsideRange(diag, place, "clear-sky transmissivity b", s.tauB, kTauB, unread);
    }
    CheckRadiationCoefficients(diag, place, s);
    return s;
}

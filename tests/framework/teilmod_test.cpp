/*
 * Exercises teilmodellklasse, the base class of the sub-models, through small derived classes that
 * open up its protected members. The fixture holds what a model is built on: a grid pool with the
 * zone grid, the output codes and a diagnostics stream whose console text can be searched. Make
 * writes the control file and then constructs the model, so most failures are provoked in the
 * constructor. They arrive as a thrown int, or through a status variable when the derived class
 * passes one. Later tests call Run before they look at the date, the messages or the daylight
 * values.
 */
#include "framework/teilmod.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/submodelarguments.h"
#include "tests/support/tempdir.h"

namespace
{

struct Settings
{
    const char* section = "snow_model";
    const char* controlFile = "control.txt";
    // Distance from the hour entry of the meteo data to the end of the time step. With 60, hour 23
    // stands for a step that ends at 24.
    double minToIntEnd = 0.0;  // minutes
    // A value of 0 or below makes Run log at each step.
    int messageInterval = 24;  // hours
    double latitude = 47.5;    // degrees
    double longitude = 10.0;   // degrees
    double referenceMeridian = 15.0;
    // When false, a null zone index is passed and the base class reads no control file at all.
    bool configured = true;  // with a zone index
    // Decides what a missing section means: a fatal error 17 when true, a sub-model that is merely
    // switched off when false.
    bool sectionRequired = false;
};

// The arguments of a sub-model on the 4 x 3 test grid with the settings of a test.
SubModelArguments ArgumentsOf(DiagStream* diag, GridPoolEntry* pool, int* zoneIndex,
                              const Settings& s)
{
    SubModelArguments args = OneInstanceArguments(diag, pool, zoneIndex, 4, 3, s.controlFile);
    args.latitude = s.latitude;
    args.longitude = s.longitude;
    args.referenceMeridian = s.referenceMeridian;
    args.minToIntEnd = s.minToIntEnd;
    args.messageInterval = s.messageInterval;
    return args;
}

// The sub-model base as a sub-model sees it.
class SubModel : public teilmodellklasse
{
public:
    SubModel(DiagStream* diag, GridPoolEntry* pool, int* outputCodes, const Settings& s)
        : teilmodellklasse(
              WithOutputs(ArgumentsOf(diag, pool, s.configured ? zoneIndex_ : nullptr, s),
                          outputCodes),
              s.section, s.sectionRequired)
    {
    }
    // The base constructor leaves the stream open when the sub-model is on, so the derived class
    // has to close it. If the base constructor throws, this destructor does not run, and the base
    // must have closed the file itself.
    ~SubModel() override
    {
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
        }
    }

    using teilmodellklasse::controlFile;
    using teilmodellklasse::currentDay;
    using teilmodellklasse::currentHour;
    using teilmodellklasse::currentMonth;
    using teilmodellklasse::currentYear;
    using teilmodellklasse::dayShare;
    using teilmodellklasse::endKey;
    using teilmodellklasse::FreePoolGrid;
    using teilmodellklasse::gridPool;
    using teilmodellklasse::hourShift;
    using teilmodellklasse::InOwnBasin;
    using teilmodellklasse::moduleName;
    using teilmodellklasse::nightAfterSunset;
    using teilmodellklasse::nightBeforeSunrise;
    using teilmodellklasse::nightFlag;
    using teilmodellklasse::nightShare;
    using teilmodellklasse::PoolGrid;
    using teilmodellklasse::RegisterPoolGrid;
    using teilmodellklasse::relativeCellArea;
    using teilmodellklasse::Required;
    using teilmodellklasse::stepsPerDay;
    using teilmodellklasse::sunrise;
    using teilmodellklasse::sunset;
    using teilmodellklasse::timeStep;
    using teilmodellklasse::zoneGrid;

private:
    // Two output codes, the data time one hour behind local time, three sub-steps.
    static SubModelArguments WithOutputs(SubModelArguments args, int* outputCodes)
    {
        // The list counts from 1: the constructor writes the number of codes, 2, into element 0 of
        // outputCodes, and the codes themselves stand in elements 1 and 2.
        args.outputListCount = 2;
        args.outputListCodes = outputCodes;
        args.timeShift = 1.0;
        args.subSteps = 3;
        return args;
    }

    // Static because its address goes to the base constructor, which runs before non-static
    // members of this class exist. Element 1 names pool entry 1, where the fixture puts the zone
    // grid.
    static inline int zoneIndex_[2] = {0, 1};
};

// A sub-model whose sun has no equation of time and, optionally, a fixed declination: an
// override of either must reach every solar operation.
class PlainSunModel : public SubModel
{
public:
    using SubModel::SubModel;
    // Without this correction solar noon depends only on the longitude and the reference meridian;
    // if both are 15 degrees, it falls at 12.
    double GetTimeEquation(int, int) override { return 0.0; }
    double GetDeclination(int day, int month) override
    {
        // A declination of 0 puts the sun above the equator on any date, which gives round
        // expected values.
        return fixedDeclination ? 0.0 : SubModel::GetDeclination(day, month);
    }
    bool fixedDeclination = false;
};

// Turns a failure into a value to compare: the thrown int, or 0 if the action completes.
// Exceptions of other types pass through and fail the test.
int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

// The order of the lines counts: first the flag, then the time step, then the values that belong
// to the derived class. The words behind a number are remarks. The section before [snow_model]
// makes the reader search for its header.
constexpr const char* kDailySnow = R"([coordinates]
47.5 latitude
[snow_model]
1 flow control, 0 = off
1440 minutes
7 the sub-model's first own value
)";

// Takes both values as text so that unreadable ones such as "x", "nan" or "daily" can be written
// as well.
std::string Section(const char* flag, const char* timeStep)
{
    return std::string("[snow_model]\n") + flag + " flow control\n" + timeStep + " minutes\n";
}

class SubModelTest : public tarnutest::TempDirTest
{
protected:
    SubModelTest()
    {
        // Entry 1 has to carry a name and data before a model is built, because the constructor
        // looks up its zone grid there.
        pool_[1].fileName = zoneName_;
        pool_[1].internalName = zoneName_;
        pool_[1].data = zoneRows_;
    }

    template <typename Model = SubModel>
    std::unique_ptr<Model> Make(const std::string& text, const Settings& settings = {})
    {
        // The file must be written first, as the constructor reads it. Each call replaces the text
        // of the one before.
        tarnutest::WriteTextFile("control.txt", text);
        return std::make_unique<Model>(&diag_, pool_.data(), outputCodes_, settings);
    }

    int FailureOf(const std::string& text, const Settings& settings = {})
    {
        // Drops earlier messages, so that a following Logged call sees only those of this attempt.
        // A model that is built successfully is destroyed at once, and the result is then 0.
        console_.str("");
        return ThrownCode([&] { Make(text, settings); });
    }

    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    char zoneName_[6] = "zones";
    // Rows count from 1, so element 0 stays unused. The rows are null unless a test fills them;
    // many tests need only the address of this array.
    double* zoneRows_[4] = {};
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    int outputCodes_[3] = {0, 101, 102};
    std::ostringstream console_;
    // Declared after console_ because it keeps a pointer to it: members are destroyed in reverse
    // order, so the console outlives the stream.
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(SubModelTest, ReadsFlagAndTimeStepAndLeavesTheFileOpen)
{
    Settings settings;
    settings.minToIntEnd = 60.0;
    auto model = Make(kDailySnow, settings);
    EXPECT_EQ(model->GetControlFlag(), 1);
    EXPECT_EQ(model->GetTimeStep(), 1440);
    // 1440 minutes of a day divided by a step of 1440 minutes.
    EXPECT_DOUBLE_EQ(model->stepsPerDay, 1.0);
    EXPECT_DOUBLE_EQ(model->GetTimeShift(), 1.0);
    EXPECT_EQ(model->GetSubSteps(), 3);
    model->SetSubSteps(5);
    EXPECT_EQ(model->GetSubSteps(), 5);
    EXPECT_STREQ(model->moduleName, "snow_model");
    EXPECT_TRUE(Logged("initializing module snow_model"));
    // The settings taken over.
    EXPECT_EQ(outputCodes_[0], 2);
    EXPECT_EQ(model->zoneGrid, zoneRows_);
    EXPECT_EQ(model->relativeCellArea, nullptr);
    EXPECT_EQ(model->endKey, model->DateKey(2000, 12, 31, 24));
    // Positioned for the derived constructor.
    ASSERT_NE(model->controlFile, nullptr);
    // Reading goes on where the base stopped, directly behind the line of the time step. The next
    // number must be 7; a base that read one value more or less would shift the values of a
    // derived class.
    int next = 0;
    ASSERT_EQ(std::fscanf(model->controlFile, "%d", &next), 1);
    EXPECT_EQ(next, 7);
}

TEST_F(SubModelTest, ControlFlagZeroClosesTheFile)
{
    // The time step is read even though the sub-model is off. The file is then closed and the
    // pointer set to null, which keeps the destructor of SubModel from closing it a second time.
    auto model = Make(Section("0", "60"));
    EXPECT_EQ(model->GetControlFlag(), 0);
    EXPECT_EQ(model->GetTimeStep(), 60);
    EXPECT_EQ(model->controlFile, nullptr);
}

TEST_F(SubModelTest, TakesTheRelativeCellAreaWhenItHasData)
{
    char name[] = "RelCellArea";
    double* areaRows[4] = {};
    pool_[2].fileName = name;
    pool_[2].internalName = name;
    // The name alone is not enough: while the entry has no data the pointer stays null, and only a
    // model built after the data is set takes the grid.
    EXPECT_EQ(Make(kDailySnow)->relativeCellArea, nullptr);
    pool_[2].data = areaRows;
    EXPECT_EQ(Make(kDailySnow)->relativeCellArea, areaRows);
    // The entry points to local arrays of this test and is cleared before they go out of scope.
    pool_[2] = GridPoolEntry();
}

TEST_F(SubModelTest, WithoutZoneIndexNothingIsRead)
{
    Settings settings;
    settings.configured = false;
    // Neither the absent file nor the required section may cause an error here, because a missing
    // zone index ends the setup before the file is opened.
    settings.controlFile = "no_such_file.txt";
    settings.sectionRequired = true;
    SubModel model(&diag_, pool_.data(), outputCodes_, settings);
    EXPECT_EQ(model.GetControlFlag(), 0);
    EXPECT_EQ(model.controlFile, nullptr);
    // Element 0 would hold 2 if the output list had been taken over.
    EXPECT_EQ(outputCodes_[0], 0);
}

TEST_F(SubModelTest, MissingOptionalSectionLeavesTheSubModelInert)
{
    console_.str("");
    auto model = Make("[coordinates]\n47.5\n");
    EXPECT_TRUE(Logged(
        "no section [snow_model] in the control file: the module snow_model is switched off"))
        << console_.str();
    EXPECT_EQ(model->GetControlFlag(), 0);
    EXPECT_EQ(model->controlFile, nullptr);
    console_.str("");
    // Run on a sub-model that is off must return before it stores the date or logs anything, so
    // the year keeps its initial 0.
    model->Run(24, 1, 1, 2000);
    EXPECT_EQ(model->currentYear, 0);
    EXPECT_EQ(console_.str(), "");

    // A module left out is no error: the diagnostics file records the message as INFO (level 3).
    std::ostringstream console;
    {
        // The inner scope destroys the stream before its file is read back below.
        DiagStream diag(&console, dir_.File("off.xml"), 4);
        SubModel off(&diag, pool_.data(), outputCodes_, Settings{});
        EXPECT_EQ(off.GetControlFlag(), 0);
    }
    EXPECT_NE(tarnutest::ReadTextFile(dir_.File("off.xml"))
                  .find("level=\"3\" description= \"no section [snow_model]"),
              std::string::npos)
        << tarnutest::ReadTextFile(dir_.File("off.xml"));
}

TEST_F(SubModelTest, ControlFileFailuresAreFatal)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool required;
        int code;
        // A part of the expected console text; some rows give only the end of the message.
        const char* message;
    };
    // Range checks depend on the flag in part. A step of 0 or below is refused even for a
    // sub-model that is off, as the row with -60 shows. A fraction is refused when the flag is
    // above 0, and 1e-300 counts as a fraction, not as 0.
    const Case kCases[] = {
        {"required section missing", "[coordinates]\n47.5\n", true, 17,
         "error in control file, [snow_model]; (EOF)not found!"},
        {"flag not a number", Section("x", "1440"), false, 17,
         "error in control file, flow control parameter for ; snow_modelnot found!"},
        {"time step not a number", Section("1", "daily"), false, 17,
         "error in control file, time interval for ; snow_modelnot found!"},
        {"time step missing", "[snow_model]\n1 flow control\n", false, 17,
         "error in control file, time interval for ; snow_modelnot found!"},
        {"time step 0", Section("1", "0"), false, 17,
         "error in control file, [snow_model]: time step 0 lies outside its range above 0 minutes"},
        {"negative time step, module off", Section("0", "-60"), false, 17,
         "[snow_model]: time step -60 lies outside its range above 0 minutes"},
        // Read as on, wired in as off: the run would go on half connected.
        {"negative flag", Section("-1", "1440"), false, 17,
         "error in control file, [snow_model]: flow control parameter -1 lies outside its range 0 "
         "or more; 0 switches the sub-model off, above 0 on"},
        {"time step nan", Section("1", "nan"), false, 17,
         "error in control file, time interval for ; snow_model: nan is not a finite number"},
        // The run counts steps in whole minutes: a fraction would be cut there and kept here.
        {"time step 1.5", Section("1", "1.5"), false, 17,
         "error in control file, [snow_model]: time step 1.5 lies outside its range a whole "
         "number of minutes: the run counts its steps in whole minutes"},
        {"time step 22.5", Section("2", "22.5"), false, 17,
         "[snow_model]: time step 22.5 lies outside its range a whole number of minutes"},
        {"time step 1e-300", Section("1", "1e-300"), false, 17,
         "[snow_model]: time step 1e-300 lies outside its range a whole number of minutes"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.sectionRequired = c.required;
        EXPECT_EQ(FailureOf(c.text, settings), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
    // Every failing construction has closed the control file again (checked by the sanitizer).
}

TEST_F(SubModelTest, MissingControlFileIsFatal)
{
    Settings settings;
    // An absent file is fatal with its own code, 28, even though the section is optional here;
    // only a section missing from an existing file switches the sub-model off.
    settings.controlFile = "missing.txt.$$$";
    console_.str("");
    EXPECT_EQ(ThrownCode([&] { SubModel(&diag_, pool_.data(), outputCodes_, settings); }), 28);
    EXPECT_TRUE(Logged("error opening missing.txt.$$$"));
}

TEST_F(SubModelTest, TimeStepShorterThanMinToIntEndIsFatal)
{
    Settings settings;
    settings.minToIntEnd = 1440.0;
    // Equal values are allowed: 1440 against 1440 passes, while 60 against 1440 fails with 63.
    EXPECT_EQ(FailureOf(Section("1", "1440"), settings), 0);
    EXPECT_EQ(FailureOf(Section("1", "60"), settings), 63);
    EXPECT_TRUE(Logged(
        "\n-------- error --------\n\nthe time step 60 minutes as given in the section for the "
        "module snow_model \nis shorter than the parameter min_to_int_end with 1440 "
        "minutes\nfrom the [program_output]-section which gives the shift from \nthe hour entry "
        "of meteo-data to the time step end\nthis parameter (the 4-th in the section "
        "[program_output])\nshould be set to 0 if the hour markes the end of the time step\ne.g. "
        "like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\nand it should set "
        "to the variable $time, if the hour marks the time step start\ne.g. like in \"1984 01 01 "
        "00\" for daily time steps -> parameter set to 1440 or $time\n\n-------- error "
        "--------"))
        << console_.str();
    // The check holds for a module that is off as well.
    EXPECT_EQ(FailureOf(Section("0", "60"), settings), 63);
}

// Closes the descriptor of the control file behind the stream's back when the message of the
// missing section goes out, so that the constructor's close that follows fails.
class ClosingConsole : public std::stringbuf
{
protected:
    // Runs when the stream is flushed. At that moment the message about the missing section is
    // out, but the constructor has not closed the file yet.
    int sync() override
    {
        // The buffer keeps its text, so later flushes would find the phrase again; done_ limits
        // the action to the first one.
        if (str().find("is switched off") != std::string::npos && !done_)
        {
            done_ = true;
            // The links in /proc/self/fd lead to absolute paths, so the name is resolved to the
            // same form before it is compared.
            const std::filesystem::path target = std::filesystem::canonical("control.txt");
            for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd"))
            {
                // With an error code a link that cannot be read yields an empty path, which
                // matches nothing, instead of an exception inside the flush.
                std::error_code error;
                // The name of a link is the descriptor number, so it can be converted and closed
                // directly. The FILE object knows nothing of this, and its own close then reports
                // a failure.
                if (std::filesystem::read_symlink(link.path(), error) == target)
                {
                    ::close(std::stoi(link.path().filename().string()));
                }
            }
        }
        // 0 tells the stream that the flush succeeded; -1 would set its error state.
        return 0;
    }

private:
    bool done_ = false;
};

TEST_F(SubModelTest, ControlFileThatCannotBeClosedIsFatal)
{
    ClosingConsole buffer;
    std::ostream console(&buffer);
    // A stream of its own, because the one of the fixture writes to console_ and would never flush
    // the special buffer.
    DiagStream diag(&console, dir_.File("closing.xml"), 4);
    // The file lacks the section, which leads the constructor down the path that logs the module
    // as switched off and then closes the file.
    tarnutest::WriteTextFile("control.txt", "[coordinates]\n47.5\n");
    EXPECT_EQ(ThrownCode([&] { SubModel(&diag, pool_.data(), outputCodes_, Settings{}); }), 11);
    EXPECT_NE(buffer.str().find("error closing control.txt"), std::string::npos) << buffer.str();
}

// The fraction is cut, not rounded: 1439.9 gives 1439.
TEST_F(SubModelTest, GetTimeStepTruncatesToWholeMinutes)
{
    // Only a sub-model that is off keeps a fractional step: nothing reads it.
    EXPECT_EQ(Make(Section("0", "1439.9"))->GetTimeStep(), 1439);
}

TEST_F(SubModelTest, RunKeepsTheDateAndLogsAtTheMessageInterval)
{
    struct Case
    {
        const char* name;
        int messageInterval;  // hours
        double minToIntEnd;   // minutes
        long hour;
        bool logs;
    };
    // A message is due when the hour plus the shift in hours is a multiple of the interval. With a
    // shift of 60 minutes, hour 23 counts as 24 and logs at interval 24, while hour 24 counts as
    // 25 and does not. An interval of 0 or below must not reach a division and logs each time.
    constexpr Case kCases[] = {
        {"interval 24 at hour 24", 24, 0.0, 24, true},
        {"interval 24 at hour 12", 24, 0.0, 12, false},
        {"interval 1 every step", 1, 0.0, 13, true},
        {"shift counts in whole hours", 24, 60.0, 23, true},
        {"shift moves hour 24 off", 24, 60.0, 24, false},
        {"interval 0 logs every step", 0, 0.0, 7, true},
        {"negative interval logs every step", -6, 0.0, 5, true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.messageInterval = c.messageInterval;
        settings.minToIntEnd = c.minToIntEnd;
        auto model = Make(kDailySnow, settings);
        // Construction logs as well, so its messages are removed before the one of Run is looked
        // for.
        console_.str("");
        model->Run(c.hour, 1, 1, 2000);
        // The date has to be stored in the silent rows too; the interval governs only the message.
        EXPECT_EQ(model->currentHour, c.hour);
        EXPECT_EQ(model->currentDay, 1);
        EXPECT_EQ(model->currentMonth, 1);
        EXPECT_EQ(model->currentYear, 2000);
        const std::string line =
            "          snow_model 1.1.2000 " + std::to_string(c.hour) + ". h (time of meteo data)";
        // Compares presence with the expectation, so a message that appears when none is due fails
        // as well.
        EXPECT_EQ(console_.str().find(line) != std::string::npos, c.logs) << console_.str();
    }
}

TEST(SubModelArithmetic, WeightedMeanAndScaledRatioGuardTheirDivisors)
{
    struct Case
    {
        const char* name;
        double result;
        double expected;
    };
    // The arithmetic needs no configured object.
    Settings settings;
    settings.configured = false;
    // Null pointers are enough because without a zone index the constructor sets nothing up.
    SubModel model(nullptr, nullptr, nullptr, settings);
    // Weights of 3 and 1 give (1 * 3 + 3 * 1) / 4 = 1.5. Weights that add up to 0 give 0, also
    // when they cancel as 2 and -2 do. ScaledRatio returns 0 when its last two arguments are
    // equal.
    const Case kCases[] = {
        {"WeightedMean(1, 3, 0, 0)", model.WeightedMean(1, 3, 0, 0), 0.0},
        {"WeightedMean(1, 3, 1, 1)", model.WeightedMean(1, 3, 1, 1), 2.0},
        {"WeightedMean(1, 3, 3, 1)", model.WeightedMean(1, 3, 3, 1), 1.5},
        {"WeightedMean(1, 3, 2, -2)", model.WeightedMean(1, 3, 2, -2), 0.0},
        {"ScaledRatio(2, 5, 5)", model.ScaledRatio(2, 5, 5), 0.0},
        {"ScaledRatio(2, 4, 2)", model.ScaledRatio(2, 4, 2), 4.0},
        {"Multiply(2.5, -4)", model.Multiply(2.5, -4), -10.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.result, c.expected);
    }
}

TEST_F(SubModelTest, ReportFPEReportsOnceAfterEachSignal)
{
    auto model = Make(kDailySnow);
    console_.str("");
    model->ReportFPE(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
    EXPECT_EQ(console_.str(), "");

    // The flag runs through three states. At 1 the next ReportFPE call writes its arguments and
    // sets the flag to 2; the call after that writes nothing and sets it back to 0, where calls
    // stay silent until the next signal.
    model->SetFloatingPointFlag(1);
    model->ReportFPE(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
    EXPECT_TRUE(
        Logged("fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2.5 a4: 3.5 a5: 4.5 "))
        << console_.str();
    EXPECT_EQ(model->GetFloatingPointFlag(), 2);
    console_.str("");
    model->ReportFPE(5, 6, 7, 8, 0, 0, 0, 0, 0);
    EXPECT_EQ(console_.str(), "");
    EXPECT_EQ(model->GetFloatingPointFlag(), 0);

    // Many threads after one signal: a single report.
    model->SetFloatingPointFlag(1);
#pragma omp parallel for num_threads(4)
    // 64 calls from four threads compete for one signal. Testing the flag and changing it must act
    // as one step, or two threads could both see 1 and both report.
    for (int i = 0; i < 64; ++i)
    {
        model->ReportFPE(i, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    std::size_t reports = 0;
    for (std::size_t at = console_.str().find("fpe in"); at != std::string::npos;
         at = console_.str().find("fpe in", at + 1))
    {
        ++reports;
    }
    EXPECT_EQ(reports, 1u);
}

TEST_F(SubModelTest, SolarOperationsFollowOverriddenDeclinationAndTimeEquation)
{
    Settings settings;
    // At latitude 0 the day lasts 12 hours whatever the declination, so the overridden time
    // equation alone decides the hours of sunrise and sunset.
    settings.latitude = 0.0;
    settings.longitude = 15.0;
    settings.referenceMeridian = 15.0;
    auto model = Make<PlainSunModel>(kDailySnow, settings);

    // Without equation of time at the equator the sun rises at 6 and sets at 18.
    double sunriseHour = 0.0;
    double sunsetHour = 0.0;
    model->GetSunriseSunset(21, 3, sunriseHour, sunsetHour, 0.0, 15.0);
    EXPECT_NEAR(sunriseHour, 6.0, 1e-12);
    EXPECT_NEAR(sunsetHour, 18.0, 1e-12);

    // A declination of 0 puts the noon sun in the zenith at the equator.
    model->fixedDeclination = true;
    // The elevation comes back in degrees here, whereas GetSunPosition below gives its angles in
    // radians.
    EXPECT_NEAR(model->GetSunElevation(1, 1, 0.0, 15.0, 12.0), 90.0, 1e-6);
    double azimuth = 0.0;
    double elevation = 0.0;
    model->GetSunPosition(1, 1, azimuth, elevation, 0.0, 15.0, 9.0, 0.05);
    double azimuthNoInterval = 0.0;
    double elevationNoInterval = 0.0;
    // The last argument may be left out; at 9 o'clock leaving it out must give exactly the same
    // angles as 0.05.
    model->GetSunPosition(1, 1, azimuthNoInterval, elevationNoInterval, 0.0, 15.0, 9.0);
    EXPECT_NEAR(elevation, 3.141592653 / 4.0, 1e-9);  // 3 hours before noon: 45 degrees
    EXPECT_NEAR(azimuth, 3.141592653 / 2.0, 1e-9);    // due east
    EXPECT_EQ(azimuth, azimuthNoInterval);
    EXPECT_EQ(elevation, elevationNoInterval);
    // With the first two arguments at 0 the result is the cosine of the last one, and the third
    // drops out.
    EXPECT_DOUBLE_EQ(model->GetIncidenceCos(0.0, 0.0, 1.0, 0.5), std::cos(0.5));
}

TEST_F(SubModelTest, DaylightShareOfTheCurrentStep)
{
    struct Case
    {
        const char* name;
        const char* timeStep;  // minutes
        double latitude;       // degrees
        long hour;
        int day;
        int month;
        double nightBeforeSunrise;  // hours
        double nightAfterSunset;    // hours
        double nightShare;
        int nightFlag;
    };
    // The hour marks the end of the step. A daily step ending at 24 has 6 hours of night before
    // sunrise and 6 after sunset, a share of 12 / 24 = 0.5. The hour from 20 to 21 lies wholly
    // after sunset, share 1. The flag is 1 only where the whole step is night, and a polar night
    // is booked as time after sunset.
    constexpr Case kCases[] = {
        {"daily step, 6 to 18", "1440", 0.0, 24, 21, 3, 6.0, 6.0, 0.5, 0},
        {"hour after sunset", "60", 0.0, 21, 21, 3, 0.0, 1.0, 1.0, 1},
        {"hour around sunrise", "60", 0.0, 7, 21, 3, 0.0, 0.0, 0.0, 0},
        {"polar day", "60", 70.0, 1, 21, 6, 0.0, 0.0, 0.0, 0},
        {"polar night", "60", -70.0, 12, 21, 6, 0.0, 1.0, 1.0, 1},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.latitude = c.latitude;
        settings.longitude = 15.0;
        settings.referenceMeridian = 15.0;
        auto model = Make<PlainSunModel>(Section("1", c.timeStep), settings);
        // Must come first: ComputeDaylightShare takes no arguments and works on the date and hour
        // that Run has stored.
        model->Run(c.hour, c.day, c.month, 2001);
        model->ComputeDaylightShare();
        EXPECT_NEAR(model->nightBeforeSunrise, c.nightBeforeSunrise, 1e-9);
        EXPECT_NEAR(model->nightAfterSunset, c.nightAfterSunset, 1e-9);
        EXPECT_NEAR(model->nightShare, c.nightShare, 1e-9);
        EXPECT_NEAR(model->dayShare, 1.0 - c.nightShare, 1e-9);
        EXPECT_EQ(model->nightFlag, c.nightFlag);
        // Only the rows at the equator have a real sunrise and sunset to compare.
        if (c.latitude == 0.0)
        {
            EXPECT_NEAR(model->sunrise, 6.0, 1e-9);
            EXPECT_NEAR(model->sunset, 18.0, 1e-9);
        }
    }
}

TEST_F(SubModelTest, PolarDayAndNightShareTheirSunriseAndSunset)
{
    auto model = Make(kDailySnow);
    // On 21 June the sun does not set at 70 degrees north and does not rise at 70 degrees south.
    // Both cases return sunrise 24 and sunset 0, so a caller cannot tell day from night by these
    // two hours.
    for (const double latitude : {70.0, -70.0})
    {
        SCOPED_TRACE(latitude);
        double sunriseHour = 0.0;
        double sunsetHour = 0.0;
        model->GetSunriseSunset(21, 6, sunriseHour, sunsetHour, latitude, 10.0);
        EXPECT_EQ(sunriseHour, 24.0);
        EXPECT_EQ(sunsetHour, 0.0);
    }
}

TEST_F(SubModelTest, OwnGridsCoverTheBasinAndLeaveThePoolAsTheyFoundIt)
{
    // Rows 1..3 of 4 columns; the corners outside the basin.
    const double nd = -9999.0;
    // Row 0 and column 0 are padding, as the grids are addressed from 1.
    double zones[4][5] = {{}, {0, nd, 1, 1, nd}, {0, 1, 2, 2, 2}, {0, nd, 2, 2, nd}};
    // The rank that owns each cell, in the same layout. A cell counts as own when it lies in the
    // basin and its rank is that of this process, here 0.
    double regions[4][5] = {{}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 0, 0}};
    double* regionRows[4] = {};
    for (int r = 1; r <= 3; ++r)
    {
        // The rows are linked before the model is built, since registering a grid reads the zones
        // to find the basin.
        zoneRows_[r] = zones[r];
        regionRows[r] = regions[r];
    }
    auto model = Make(kDailySnow);
    EXPECT_EQ(ThrownCode([&] { model->Required("no_such_grid"); }), kGridNotFound);

    SubModel::PoolGrid grid;
    // Allocates the grid and enters it in pool entry 2, where it can then be found under its
    // internal name. Cells inside the basin start at 0, and cells outside take the nodata value.
    model->RegisterPoolGrid(grid, 2, "store.asc", "OwnStore", 0, false);
    EXPECT_EQ(grid.index, 2);
    EXPECT_EQ(model->Required("OwnStore"), grid.data);
    EXPECT_EQ(model->gridPool[2].data, grid.data);
    int basinCells = 0;
    int ownCells = 0;
    for (int r = 1; r <= 3; ++r)
    {
        for (int c = 1; c <= 4; ++c)
        {
            SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
            EXPECT_EQ(grid.data[r][c], zones[r][c] == nd ? nd : 0.0);
            basinCells += grid.data[r][c] == 0.0 ? 1 : 0;
            ownCells += model->InOwnBasin(regionRows, r, c) ? 1 : 0;
        }
    }
    // 12 cells less 4 corners; of those, rank 0 holds all but (1,3), (2,3) and (2,4).
    EXPECT_EQ(basinCells, 8);
    EXPECT_EQ(ownCells, 5);

    // Releasing must clear the pool entry together with the grid, because the pool lives longer
    // and would otherwise keep a pointer to freed memory.
    model->FreePoolGrid(grid);
    EXPECT_EQ(grid.data, nullptr);
    EXPECT_EQ(grid.index, 0);
    EXPECT_EQ(model->gridPool[2].internalName, nullptr);
    model->FreePoolGrid(grid);  // nothing left to free
    for (int r = 1; r <= 3; ++r)
    {
        // The zone arrays are local to this test, while the row pointers belong to the fixture.
        zoneRows_[r] = nullptr;
    }
}

TEST_F(SubModelTest, WithoutTracersNothingIsSetUp)
{
    auto model = Make(kDailySnow);
    // Starts at a value other than 0, so the check below proves that InitTracers has written the
    // status.
    int status = -1;
    model->InitTracers(status, 0, nullptr, nullptr, 200);
    EXPECT_EQ(status, 0);
    // Closing must also work when no tracers were set up.
    model->CloseTracers();
}

// Whether this process holds "control.txt" open.
bool ControlFileIsOpen()
{
    std::error_code error;
    // If the file does not exist the error is set, and the answer is false instead of an
    // exception.
    const std::filesystem::path target = std::filesystem::canonical("control.txt", error);
    for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        if (!error && std::filesystem::read_symlink(link.path(), error) == target)
        {
            return true;
        }
    }
    return false;
}

// A sub-model that reports through a status, with an own part that the test chooses.
class ReportingSubModel : public teilmodellklasse
{
public:
    ReportingSubModel(int& status, DiagStream* diag, GridPoolEntry* pool, const Settings& s,
                      const std::function<void(ReportingSubModel&)>& ownPart)
        : teilmodellklasse(ArgumentsOf(diag, pool, zoneIndex_, s), s.section, s.sectionRequired,
                           &status)
    {
        // Runs the own part only if the base came up without an error and the sub-model is on. An
        // exception from it ends up in the status: a thrown int keeps its code, another type
        // becomes 103, and the control flag drops to 0. The file is closed on success as well, so
        // this class needs no destructor for it.
        ConstructOwnPart(status, [&] { ownPart(*this); });
    }

    void ReadOwnValue() { ReadValue(controlFile, "%d", &ownValue, "own value for ", workBuffer); }

    using teilmodellklasse::controlFile;
    // Initialised after the base constructor but before the body of the own one, so a value read
    // by the own part is kept.
    int ownValue = 0;

private:
    static inline int zoneIndex_[2] = {0, 1};
};

TEST_F(SubModelTest, WithAStatusFailuresAreReportedNotThrown)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool required;
        double minToIntEnd;  // minutes
        bool ownPartFails;   // with an exception that is not an int
        bool ownPartRuns;
        int status;
        int controlFlag;
        int ownValue;
        const char* message;
    };
    // The last row reads 7 before it throws, so the value stays although the sub-model ends up
    // off. A sub-model that is off, or whose optional section is missing, reports status 0, which
    // means flag and status must both be looked at.
    const Case kCases[] = {
        {"read", kDailySnow, false, 0.0, false, true, 0, 1, 7, "initializing module snow_model"},
        {"off: no own part", Section("0", "1440"), false, 0.0, false, false, 0, 0, 0, ""},
        {"optional section missing", "[coordinates]\n", false, 0.0, false, false, 0, 0, 0,
         "no section [snow_model] in the control file"},
        {"required section missing", "[coordinates]\n", true, 0.0, false, false, 17, 0, 0,
         "[snow_model]; (EOF)not found!"},
        {"time step too short", Section("1", "60"), false, 1440.0, false, false, 63, 0, 0,
         "the time step 60 minutes"},
        {"own value unreadable", Section("1", "1440") + "seven\n", false, 0.0, false, true, 17, 0,
         0, "error in control file, own value for ; snow_modelnot found!"},
        {"own part fails otherwise", kDailySnow, false, 0.0, true, true, 103, 0, 7, ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        tarnutest::WriteTextFile("control.txt", c.text);
        console_.str("");
        Settings settings;
        settings.sectionRequired = c.required;
        settings.minToIntEnd = c.minToIntEnd;
        // A constructor that forgot to report success would leave -1 behind.
        int status = -1;
        bool ownPartRan = false;
        ReportingSubModel model(status, &diag_, pool_.data(), settings,
                                [&](ReportingSubModel& self)
                                {
                                    ownPartRan = true;
                                    self.ReadOwnValue();
                                    if (c.ownPartFails)
                                    {
                                        throw std::runtime_error("own part");
                                    }
                                });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(model.GetControlFlag(), c.controlFlag);
        EXPECT_EQ(ownPartRan, c.ownPartRuns);
        EXPECT_EQ(model.ownValue, c.ownValue);
        EXPECT_EQ(model.controlFile, nullptr);
        // A null pointer alone does not prove that the file was closed, so the open descriptors of
        // the process are searched too.
        EXPECT_FALSE(ControlFileIsOpen());
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }

    Settings settings;
    settings.controlFile = "missing.txt.$$$";
    int status = -1;
    // No exception may leave this constructor: the code 28 that the throwing form raises for an
    // absent file has to arrive in the status.
    ReportingSubModel model(status, &diag_, pool_.data(), settings, [](ReportingSubModel&) {});
    EXPECT_EQ(status, 28);
    EXPECT_EQ(model.GetControlFlag(), 0);
}

}  // namespace

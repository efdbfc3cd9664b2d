/*
 * Checks the steps a program takes from its command line and environment up to the run of its
 * control files. Literal arguments go through Arguments, which gives them the shape main receives,
 * into the programentry functions; the results are compared directly, or as text that a DiagStream
 * wrote to a string stream. Refusals arrive as a thrown int, which the tests catch and compare
 * with 2. Some cases change state of the whole process, namely the MPI wait form, the OpenMP
 * thread count and TARNU_RESTART, so they save it first and put it back at the end.
 */
#include "app/programentry.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/mpiwait.h"
#include "tests/support/tempdir.h"

namespace
{

// A command line as main receives it.
class Arguments
{
public:
    // The pointers are taken from the strings held in words_, so the object must outlive each use
    // of Vector() and words_ must not change after construction.
    Arguments(std::initializer_list<std::string> words) : words_(words)
    {
        // Runs over the finished words_, by reference: a pointer taken from a copy, or before the
        // vector stopped growing, would dangle.
        for (std::string& word : words_)
        {
            pointers_.push_back(word.data());
        }
        // Ends the list as the standard ends argv, with a null pointer at index argc. Count() goes
        // by words_ and so leaves it out: three words give a count of 3 and four pointers.
        pointers_.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(words_.size()); }
    char** Vector() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

TEST(ProgramEntry, DiagLevelWords)
{
    struct Case
    {
        const char* word;
        int level;
    };
    // The words match in either case but must match whole: "WARN" and "FATAL " with its trailing
    // blank are unknown. The empty word is not unknown; it gives 4, the same level as DEBUG.
    constexpr Case kCases[] = {{"FATAL", 0},
                               {"error", 1},
                               {"warning", 2},
                               {"Info", 3},
                               {"DEBUG", 4},
                               {"", 4},
                               {"verbose", programentry::kUnknownDiagLevel},
                               {"WARN", programentry::kUnknownDiagLevel},
                               {"FATAL ", programentry::kUnknownDiagLevel},
                               {"abc", programentry::kUnknownDiagLevel}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(programentry::DiagLevelOf(c.word), c.level);
    }
}

TEST(ProgramEntry, LastDiagOptionCountsAndOptionsAreNoControlFiles)
{
    // Both options come twice. The level goes from 1 (error) to 2 (warning), and the empty name of
    // the second -diagfile: replaces run.xml instead of being skipped.
    Arguments arguments{
        "tarnu",     "-diaglevel:error", "a.ctl", "-diagfile:run.xml", "-diaglevel:warning",
        "-diagfile:"};
    const programentry::DiagOptions options =
        programentry::ReadDiagOptions(arguments.Count(), arguments.Vector());
    EXPECT_EQ(options.level, 2);
    EXPECT_EQ(options.fileName, "");

    // Without options the level is 4 and the file name empty, so a caller cannot tell a missing
    // -diagfile: from an empty one.
    Arguments defaults{"tarnu", "a.ctl"};
    const programentry::DiagOptions none =
        programentry::ReadDiagOptions(defaults.Count(), defaults.Vector());
    EXPECT_EQ(none.level, 4);
    EXPECT_EQ(none.fileName, "");
}

// Base of the tests here that give their DiagStream the file name diag.xml; the plain ProgramEntry
// tests that build one pass an empty name.
class ProgramEntryFiles : public tarnutest::TempDirTest
{
};

TEST_F(ProgramEntryFiles, UnknownDiagLevelIsRefusedWithTheUsageText)
{
    // Reading does not stop at the unknown word: the option is kept in full for the message, and
    // the later info still sets level 3. The good option does not clear the bad one, so the
    // refusal is a separate step after reading.
    Arguments arguments{"tarnu", "-diaglevel:abc", "a.ctl", "-diaglevel:info"};
    const programentry::DiagOptions options =
        programentry::ReadDiagOptions(arguments.Count(), arguments.Vector());
    EXPECT_EQ(options.unknownLevelOption, "-diaglevel:abc");
    EXPECT_EQ(options.level, 3);
    std::ostringstream console;
    DiagStream diag(&console, "diag.xml", 4);
    // Starts at 0 so that a call that throws nothing fails the comparison with 2 below.
    int code = 0;
    try
    {
        programentry::RefuseUnknownDiagLevel(diag, options);
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 2);
    EXPECT_NE(console.str().find("usage: "), std::string::npos) << console.str();
    EXPECT_NE(console.str().find("unknown diagnostics level in the option -diaglevel:abc (FATAL, "
                                 "ERROR, WARNING, INFO or DEBUG)\n"),
              std::string::npos)
        << console.str();

    // An option that ends at its colon carries the empty word, which is a known level, so nothing
    // is thrown.
    Arguments known{"tarnu", "-diaglevel:", "a.ctl"};
    EXPECT_NO_THROW(programentry::RefuseUnknownDiagLevel(
        diag, programentry::ReadDiagOptions(known.Count(), known.Vector())));
}

TEST(ProgramEntry, OptionsAreRecognisedByTheirStartOrByTheDumpWords)
{
    struct Case
    {
        const char* argument;
        bool diagOption;
        bool dumpOption;
    };
    // A diagnostics option must begin with its word and colon, so "x-diagfile:y" is none. The dump
    // words count anywhere in the argument: the path runs/my-dumpmode-test.ctl is taken as a dump
    // option although it looks like a control file.
    constexpr Case kCases[] = {
        {"-diaglevel:INFO", true, false}, {"-diagfile:x.xml", true, false},
        {"-diaglevel", false, false},  // no colon: a control file
        {"x-diagfile:y", false, false},   {"-dumpmode", false, true},
        {"-dumpmode:12", false, true},    {"runs/my-dumpmode-test.ctl", false, true},
        {"-closeAfterDump", false, true}, {"-repairAfterDump", false, true},
        {"basin.ctl", false, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(programentry::IsDiagOption(c.argument), c.diagOption);
        EXPECT_EQ(programentry::IsDumpOption(c.argument), c.dumpOption);
    }
}

TEST(ProgramEntry, ThreadsWithoutAUserCountAreTheShareOfTheNodesCores)
{
    struct Case
    {
        const char* name;
        int nodeCores;
        int instances;
        int processors;  // the instance may run on
        int threads;
    };
    // The expected count is the whole-number share of the cores, at least 1 and at most the
    // processors the instance may run on. So 8 cores for 3 instances give 2 each with 2 left over,
    // 2 cores for 3 instances give 0, raised to 1, and 8 for 4 give 2, cut to 1 by the mask of one
    // core.
    constexpr Case kCases[] = {
        {"one instance takes every core", 8, 1, 8, 8},
        {"four instances share eight cores", 8, 4, 8, 2},
        {"three instances leave the remainder", 8, 3, 8, 2},
        {"more instances than cores: one each", 2, 3, 2, 1},
        {"an instance bound to one core", 8, 4, 1, 1},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(programentry::ShareOfCores(c.nodeCores, c.instances, c.processors), c.threads);
    }
}

// TARNU_MPI_WAIT: the two forms as named, auto as the node allows (this test runs one instance of
// at most its cores' threads: spin), and a word that names no form refused with the variable, the
// value and the words, code 2.
TEST_F(ProgramEntryFiles, MpiWaitIsChosenByTheVariableAndAnUnknownWordIsRefused)
{
    // The wait form belongs to the whole process, so it is kept here and set again at the end;
    // otherwise later tests would start with the form chosen last.
    const MpiWaitForm before = CurrentMpiWaitForm();
    std::ostringstream console;
    DiagStream diag(&console, "diag.xml", 4);
    EXPECT_EQ(programentry::ChooseMpiWait(diag, "sleep"), MpiWaitForm::kSleep);
    EXPECT_EQ(CurrentMpiWaitForm(), MpiWaitForm::kSleep);
    EXPECT_EQ(programentry::ChooseMpiWait(diag, "spin"), MpiWaitForm::kSpin);
    EXPECT_EQ(CurrentMpiWaitForm(), MpiWaitForm::kSpin);
    const int savedThreads = omp_get_max_threads();
    // One thread fits on whatever machine runs the test, so the automatic choice must be to spin.
    omp_set_num_threads(1);
    // Sets the opposite form first, so that the spin found afterwards comes from the automatic
    // choice and not from the explicit "spin" above.
    SetMpiWaitForm(MpiWaitForm::kSleep);
    EXPECT_EQ(programentry::ChooseMpiWait(diag, nullptr), MpiWaitForm::kSpin);
    EXPECT_EQ(CurrentMpiWaitForm(), MpiWaitForm::kSpin);
    EXPECT_NE(console.str().find("TARNU_MPI_WAIT is auto: the instances spin"), std::string::npos)
        << console.str();
    omp_set_num_threads(savedThreads);

    // "Spin" is refused, so these words are case-sensitive, unlike the diagnostics levels.
    for (const char* word : {"fast", "Spin"})
    {
        SCOPED_TRACE(word);
        int code = 0;
        try
        {
            programentry::ChooseMpiWait(diag, word);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, 2);
        EXPECT_NE(console.str().find(std::string("TARNU_MPI_WAIT=") + word +
                                     " names no way to wait (spin, sleep or auto)\n"),
                  std::string::npos)
            << console.str();
    }
    SetMpiWaitForm(before);
}

// Whether the threads outnumber the cores, from the launcher's instance count, OMP_NUM_THREADS
// and the instance's own mask, as the program reads them before MPI starts.
TEST(ProgramEntry, ThreadsOutnumberCoresFromTheInstancesTheirThreadsAndTheirMask)
{
    struct Case
    {
        const char* name;
        const char* instances;  // MPI_LOCALNRANKS
        const char* threads;    // OMP_NUM_THREADS
        int processors;         // the instance's mask
        int machineCores;
        bool outnumbered;
    };
    // Two limits apply: the threads of one instance against its mask, and instances times threads
    // against the machine's cores. With 4 instances of 2 threads on 4 cores, 2 fits the mask of 4
    // but 8 exceeds 4. With 2 instances of 2 threads bound to one core each, 4 fits 8 cores but 2
    // exceeds the mask of 1. Equality is still allowed. A missing or empty instance count stands
    // for 1, and a thread count that is missing or no number gives false.
    constexpr Case kCases[] = {
        {"threads left to the program", nullptr, nullptr, 2, 2, false},
        {"one instance, as many threads as cores", nullptr, "2", 2, 2, false},
        {"one instance, a thread more", nullptr, "3", 2, 2, true},
        {"2 x 2 on 2 cores", "2", "2", 2, 2, true},
        {"2 x 1 on 2 cores", "2", "1", 2, 2, false},
        {"a list gives the outer level first", "4", "2,1", 8, 8, false},
        {"a list outnumbering", "4", "3,1", 8, 8, true},
        {"no instance count: one", "", "2", 1, 1, true},
        {"no thread count", nullptr, "many", 1, 1, false},
        // mpiexec -n 2 -bind-to core on 8 cores: a core each, one thread each.
        {"bound to a core each, one thread", "2", "1", 1, 8, false},
        {"bound to a core each, two threads", "2", "2", 1, 8, true},
        // taskset -c 0,1 on 8 cores: the mask, not the machine, holds the threads.
        {"one instance, 3 threads on a mask of 2", nullptr, "3", 2, 8, true},
        {"one instance, 2 threads on a mask of 2", nullptr, "2", 2, 8, false},
        {"4 instances of 2 threads on a machine of 4", "4", "2", 4, 4, true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(programentry::ThreadsOutnumberCores(c.instances, c.threads, c.processors,
                                                      c.machineCores),
                  c.outnumbered);
    }
}

// The program is started again only from the file that runs, found as the shell found it.
TEST(ProgramEntry, ProgramFileToStartIsTheRunningFileOnly)
{
    char running[4096] = {};
    // readlink writes no terminating zero, so the length it returns sets the end of the string.
    const ssize_t length = readlink("/proc/self/exe", running, sizeof running - 1);
    ASSERT_GT(length, 0);
    const std::string path(running, static_cast<std::size_t>(length));
    const std::string directory = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    // A name with a slash is taken as a path, so no search list is needed. The bare name in the
    // next check is looked up in the list, past a directory that does not exist.
    EXPECT_EQ(programentry::ProgramFileToStart(path.c_str(), nullptr), path);
    EXPECT_EQ(programentry::ProgramFileToStart(name.c_str(), ("/nonexistent:" + directory).c_str()),
              directory + "/" + name);
    // Another program (as under valgrind or the dynamic loader, whose file runs): nothing.
    EXPECT_EQ(programentry::ProgramFileToStart("/bin/sh", nullptr), "");
    // The bare name is in none of the listed directories, so the result is empty, as it is for a
    // null name.
    EXPECT_EQ(programentry::ProgramFileToStart(name.c_str(), "/nonexistent"), "");
    EXPECT_EQ(programentry::ProgramFileToStart(nullptr, nullptr), "");
    // A missing variable does not refuse the restart; it takes an explicit no, here "No" or "0".
    EXPECT_TRUE(programentry::RestartRefused("No"));
    EXPECT_TRUE(programentry::RestartRefused("0"));
    EXPECT_FALSE(programentry::RestartRefused(nullptr));
    EXPECT_FALSE(programentry::RestartRefused("1"));
}

// TARNU_RESTART: a word that is neither a no nor a yes is said, since it starts again.
TEST(ProgramEntry, AnUnknownRestartWordIsWarnedAndTakenAsYes)
{
    const char* before = std::getenv("TARNU_RESTART");
    // Copied because setenv below may invalidate the text getenv points to. Afterwards the pointer
    // itself serves just to tell whether the variable was set.
    const std::string saved = before != nullptr ? before : "";
    const struct
    {
        const char* word;
        bool warned;
    } cases[] = {{"nein", true}, {"no", false}, {"Yes", false}, {"1", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.word);
        setenv("TARNU_RESTART", c.word, 1);
        // A new console for each word, so that the warning about "nein" cannot be found again when
        // "no" is checked.
        std::ostringstream console;
        DiagStream diag(&console, "", 4);
        programentry::ReportThreadWaits(diag);
        EXPECT_EQ(console.str().find("TARNU_RESTART=" + std::string(c.word) + " is none of") !=
                      std::string::npos,
                  c.warned)
            << console.str();
    }
    // A variable that was not set is removed again, since an empty value would not be the same as
    // none.
    if (before != nullptr)
    {
        setenv("TARNU_RESTART", saved.c_str(), 1);
    }
    else
    {
        unsetenv("TARNU_RESTART");
    }
}

TEST(ProgramEntry, VersionTextHasNoKeywordMarkers)
{
    const std::string version = programentry::VersionText();
    EXPECT_EQ(version.find('$'), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this word.
    EXPECT_EQ(version.rfind("Richards", 0), 0u);
}

TEST(ProgramEntry, WithoutControlFilesNothingRunsAndTheResultIsZero)
{
    // After the program name there are just a diagnostics and a dump option. Neither counts as a
    // control file, so nothing is left to run and the result is 0.
    Arguments arguments{"tarnu", "-diaglevel:INFO", "-dumpmode:3"};
    std::ostringstream console;
    DiagStream diag(&console, "", 4);
    EXPECT_EQ(programentry::RunControlFiles(diag, arguments.Count(), arguments.Vector()), 0);
    EXPECT_EQ(console.str().find("modapuzr"), std::string::npos);
}

}  // namespace

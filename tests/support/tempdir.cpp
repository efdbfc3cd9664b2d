/*
 * Gives the instances of a test one shared scratch directory as working directory, and reads and
 * writes small files. Constructor and destructor are collective over MPI_COMM_WORLD, so all
 * instances must create and destroy the object in step, between MPI's start and end. Relative
 * paths resolve in that directory meanwhile.
 */
#include "tests/support/tempdir.h"

#include <mpi.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnutest
{

ScopedTempDir::ScopedTempDir()
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr)
    {
        previous_ = cwd;
    }
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    char name[256] = {0};
    if (rank == 0)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarnu-test-XXXXXX").string();
        // copy() appends no terminator; the zeroed last byte supplies it.
        pattern.copy(name, sizeof name - 1);
        if (mkdtemp(name) == nullptr)
        {
            name[0] = '\0';
        }
    }
    // An empty name is broadcast too, so a failed creation makes every instance throw instead of
    // leaving the others waiting.
    MPI_Bcast(name, sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
    if (name[0] == '\0' || chdir(name) != 0)
    {
        throw std::runtime_error("cannot create or enter a temporary directory");
    }
    path_ = name;
}

ScopedTempDir::~ScopedTempDir()
{
    if (!previous_.empty() && chdir(previous_.c_str()) != 0)
    {
        ADD_FAILURE() << "cannot return to " << previous_;
    }
    // No instance still has to change directory when the first one deletes the tree.
    MPI_Barrier(MPI_COMM_WORLD);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0)
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double LastStatisticValue(const std::string& path)
{
    std::istringstream lines(ReadTextFile(path));
    std::string line;
    std::string last;
    while (std::getline(lines, line))
    {
        last = line.empty() ? last : line;
    }
    // "a\t2.5" gives 2.5; without a tab, npos + 1 wraps to 0 and the whole line is parsed. With no
    // non-empty line, stod throws.
    return std::stod(last.substr(last.rfind('\t') + 1));
}

}  // namespace tarnutest

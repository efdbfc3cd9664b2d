/*
 * Runs diagnostic streams on several MPI instances at once and checks who writes where. In normal
 * operation the first instance alone produces console text and files, although every instance
 * sends entries. The second test covers the exception: once the first instance has shared the name
 * of the file it really opened, another instance can append a fatal entry to it. Barriers order
 * the writing before the reading.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

TEST(DiagStreamMpi, OnlyFirstInstanceWrites)
{
    tarnutest::ScopedTempDir dir;
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::ostringstream console;
    {
        // The inner block closes both streams before the files are read. This one uses the given
        // name on every instance, while the one without a console puts the rank into its name.
        DiagStream shared(&console, "shared.xml", 4);
        EXPECT_EQ(shared.FileName(), "shared.xml");
        shared << "INFO: rank " << rank << "[end-entry]"
               << "SKIP: menu"
               << "[end-entry]";
        DiagStream own("run.diag", 4);
        EXPECT_EQ(own.FileName(), "run_" + std::to_string(rank) + ".xml");
        own << "ERROR: from rank " << rank << "[end-entry]";
    }
    // The end of an entry writes a line break and the rank prefix for the next entry, so the text
    // ends in a prefix with nothing after it. The level words INFO and SKIP are not shown.
    EXPECT_EQ(console.str(), rank == 0 ? "rank 0\n(mpi-rank  0) menu\n(mpi-rank  0) " : "");
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0)
    {
        std::string shared = tarnutest::ReadTextFile("shared.xml");
        EXPECT_NE(shared.find("\t<line level=\"3\" description= \"rank 0\"/>\n"),
                  std::string::npos);
        EXPECT_EQ(shared.find("description= \"rank 1\""), std::string::npos);
        EXPECT_NE(tarnutest::ReadTextFile("run_0.xml").find("from rank 0"), std::string::npos);
        for (int other = 1; other < size; ++other)
        {
            EXPECT_FALSE(std::filesystem::exists("run_" + std::to_string(other) + ".xml"));
        }
    }
}

// The first instance cannot open its file and falls back to the default name in its own working
// directory (each instance has its own here); the last instance still appends its line there.
TEST(DiagStreamMpi, FailingInstancesAppendToTheFileTheFirstInstanceOpened)
{
    tarnutest::ScopedTempDir dir;
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::string firstDirectory = rank == 0 ? std::filesystem::current_path().string() : "";
    int length = static_cast<int>(firstDirectory.size());
    // The length goes first because the receivers must size their strings before the characters
    // arrive.
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    firstDirectory.resize(static_cast<std::size_t>(length));
    MPI_Bcast(firstDirectory.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    std::ostringstream console;
    {
        DiagStream diag(&console, "missing/run.xml", 4);
        diag.ShareFirstInstanceFileName();
        EXPECT_EQ(diag.FirstInstanceFileName(), firstDirectory + "/Tarnu_Diag.xml");
        if (size > 1 && rank == size - 1)
        {
            diag.AppendFatalToFirstInstanceFile("instance failed");
        }
        // Holds the first instance inside the block until the last one has appended; it closes its
        // stream and reads the file after that.
        MPI_Barrier(MPI_COMM_WORLD);
    }
    if (rank == 0 && size > 1)
    {
        EXPECT_NE(tarnutest::ReadTextFile("Tarnu_Diag.xml")
                      .find("\t<line level=\"0\" description= \"instance failed\"/>\n"),
                  std::string::npos);
    }
    // Nothing was created under the name the first instance could not open.
    EXPECT_FALSE(std::filesystem::exists("missing"));
}

}  // namespace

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
        DiagStream shared(&console, "shared.xml", 4);
        EXPECT_EQ(shared.FileName(), "shared.xml");
        shared << "INFO: rank " << rank << "[end-entry]"
               << "SKIP: menu"
               << "[end-entry]";
        DiagStream own("run.diag", 4);
        EXPECT_EQ(own.FileName(), "run_" + std::to_string(rank) + ".xml");
        own << "ERROR: from rank " << rank << "[end-entry]";
    }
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

}  // namespace

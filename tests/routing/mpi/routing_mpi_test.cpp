#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <memory>
#include <string>

#include "routing/abfluss.h"
#include "tests/routing/routingfixture.h"

namespace
{

class RoutingMpiTest : public tarnutest::RoutingTest
{
protected:
    RoutingMpiTest()
    {
        MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
        MPI_Comm_size(MPI_COMM_WORLD, &size_);
    }

    int rank_ = 0;
    int size_ = 1;
};

// The routing works on the first instance: it alone reads the section beyond the control flag,
// builds the network and writes the tables, statistics and element files; every other instance
// only keeps whether the routing is on.
TEST_F(RoutingMpiTest, OnlyTheFirstInstanceReadsAndWritesFiles)
{
    for (const int flag : {0, 1})
    {
        SCOPED_TRACE(flag);
        Parts parts;
        parts.controlFlag = flag;
        parts.descriptions =
            Head(10) + Tributary(20) + "SP 4 (file = res4.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0)\n";
        // The other instances would fail on their section if they read beyond its flag.
        if (rank_ != 0)
        {
            parts.tableLine = "0 0 0 0";
            parts.outputInterval = "";
        }
        const std::string control = "control_" + std::to_string(rank_) + ".txt";
        tarnutest::WriteTextFile(control, ControlText(parts));
        outputDirectory_ = "out_" + std::to_string(rank_) + "/";
        std::filesystem::create_directory(outputDirectory_);
        SubModelArguments arguments = RoutingArguments();
        arguments.controlFileCopy = control.c_str();
        int status = -1;
        abflussmodellklasse routing(status, arguments, "routing_model", 0, nullptr, 0);
        EXPECT_EQ(status, 0) << console_.str();
        EXPECT_EQ(routing.GetRoutingActive(), rank_ == 0 ? 1 : flag);
        const bool builds = rank_ == 0 && flag != 0;
        EXPECT_EQ(routing.GetControlFlag(), builds ? 1 : 0);
        EXPECT_EQ(routing.GetRoutingTargets() != nullptr, builds);
        EXPECT_EQ(routing.GetMaxIrrig() != nullptr, builds);
        EXPECT_EQ(routing.GetPrecOnLakesIndex() > 0, builds);
        EXPECT_FALSE(ControlFileIsOpen());
        MPI_Barrier(MPI_COMM_WORLD);
        if (rank_ == 0)
        {
            for (int r = 0; r < size_; ++r)
            {
                SCOPED_TRACE(r);
                const std::string out = "out_" + std::to_string(r) + "/";
                EXPECT_EQ(std::filesystem::exists(out + "routed.stat"), r == 0 && flag != 0);
                EXPECT_EQ(std::filesystem::exists(out + "res4.txt"), r == 0 && flag != 0);
            }
            EXPECT_EQ(std::filesystem::exists("wq_table.002"), flag != 0);
        }
        // The instances share the working directory: none removes a file before the first
        // instance has looked.
        MPI_Barrier(MPI_COMM_WORLD);
        routing.ReleaseModule();
        EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
        if (rank_ == 0)
        {
            std::filesystem::remove("wq_table.002");
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

}  // namespace

#pragma once

// A point output built on a small pool: the grid "MPIRegions" and the sampled grids are supplied
// by the test, the control file is written by it.

#include <gtest/gtest.h>
#include <mpi.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/specialoutput.h"
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/submodelarguments.h"
#include "tests/support/tempdir.h"

namespace pointoutputtest
{

inline constexpr double kCellSize = 100.0;  // m
inline constexpr double kNodata = -9999.0;

// The point output with its files opened up for the tests.
class TestOutput : public SpecialOutputClass
{
public:
    using SpecialOutputClass::files;
    using SpecialOutputClass::SpecialOutputClass;
};

// Grid geometry and this instance's rows.
struct Geometry
{
    int ncols = 4;
    int nrows = 3;
    int firstRow = 1;
    int lastRow = 3;
};

// A pool whose entries the test fills one after the other from entry 1 on.
class TestPool
{
public:
    TestPool() : entries_(kGridPoolSize) {}
    void Add(const std::string& name, double** data, double*** stack = nullptr, int levels = 1)
    {
        names_.push_back(name);
        GridPoolEntry& entry = entries_[++count_];
        entry.fileName = names_.back().data();
        entry.internalName = names_.back().data();
        entry.data = data;
        entry.stack = stack;
        entry.levelCount = levels;
    }
    GridPoolEntry* Entries() { return entries_.data(); }

private:
    std::vector<GridPoolEntry> entries_;
    std::deque<std::string> names_;
    int count_ = 0;
};

// The first instance writes the control file with the given section body after "[special_output]"
// and builds the point output from it.
inline std::unique_ptr<TestOutput> BuildOutput(DiagStream& diag, TestPool& pool,
                                               const Geometry& geometry, const std::string& body,
                                               int subSteps, int& status)
{
    static int zoneIndex[2] = {0, 1};
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0)
    {
        tarnutest::WriteTextFile("control.ctl", "[other]\n1\n\n[special_output]\n" + body);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    SubModelArguments args = OneInstanceArguments(&diag, pool.Entries(), zoneIndex, geometry.ncols,
                                                  geometry.nrows, "control.ctl");
    args.latitude = 47.0;
    args.longitude = 8.0;
    args.cellsize = kCellSize;
    args.nodata_value = kNodata;
    args.firstRow = geometry.firstRow;
    args.lastRow = geometry.lastRow;
    args.endYear = 2010;
    args.writeAsciiGrids = true;
    args.initialStateDirectory = "";
    args.defaultOutputDirectory = "";
    args.subSteps = subSteps;
    return std::make_unique<TestOutput>(status, args, "special_output");
}

// The section body of an active point output with a time step of 60 minutes.
inline std::string Section(const std::string& blocks)
{
    return "1 # on\n60 # minutes\n" + blocks;
}

}  // namespace pointoutputtest

// The surface routing's section of the model-state file, the grid of its surface water, and its
// release.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/statefile.h"
#include "framework/stringhelpers.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"
#include "lateral/surfrout.h"

namespace
{

constexpr const char* kSection = "SurfaceRoutingModel";
constexpr int kLineSize = 1200;
constexpr const char* kSurfaceWaterPrefix = "surface_water_";
constexpr const char* kSurfaceVelocityPrefix = "surface_velocity_";

}  // namespace

std::string surfaceroutingclass::StatePath(const char* directory) const
{
    std::string path = stateFileName_;
    if (!PrependDirectory(directory, path))
    {
        return {};
    }
    return path;
}

std::string surfaceroutingclass::SurfaceWaterName() const
{
    return StateGridName(kSurfaceWaterPrefix);
}

std::string surfaceroutingclass::SurfaceVelocityName() const
{
    return StateGridName(kSurfaceVelocityPrefix);
}

std::string surfaceroutingclass::StateGridName(const char* prefix) const
{
    std::string name = stateFileName_;
    std::string instance = "_";
    instance += std::to_string(rank);
    if (name.size() > instance.size() &&
        name.compare(name.size() - instance.size(), instance.size(), instance) == 0)
    {
        name.erase(name.size() - instance.size());
    }
    // A prefix, so that the grid is not taken for one of the instances' files.
    const std::size_t slash = name.find_last_of('/');
    name.insert(slash == std::string::npos ? 0 : slash + 1, prefix);
    return name;
}

void surfaceroutingclass::WriteSurfaceWater()
{
    // The water that the last sub-step left on the cells goes back into the soil in the next
    // step: without it a warm start would lose it.
    WriteStateGrid(surfaceStorage_, SurfaceWaterName());
    // Its tracers with it: a warm start that took the water without them diluted the tracers of
    // the water going back into the soil.
    for (int k = 1; k <= tracerCount; ++k)
    {
        WriteStateGrid(tracerRecords[k].storage, SurfaceTracerName(k));
    }
    // The velocities start the friction iteration of the next step's first pass, which stops
    // within its tolerance: started from other values it ends in other last bits. Binary doubles
    // whatever the output format, since they serve the exact continuation alone. A failure ends
    // the run once the rest of the end is done, with the new state dropped.
    statefile::WriteStaged(
        *diagnostics,
        [&]
        {
            WriteStack(
                statefile::Stage(SurfaceVelocityName(), DefaultOutputDirectory, rank == 0).c_str(),
                velocity_, kStackLevels, false, true);
            FinishGridWrites();
        });
}

void surfaceroutingclass::ReadSurfaceWater()
{
    const std::string name = SurfaceWaterName();
    // A state written before the surface water was kept with it.
    if (!OptionalStateFilePresent(name, "the grid of the surface water",
                                  std::string("that belongs to the section [") + kSection +
                                      "] is missing: the cells start without surface water, and "
                                      "this warm start does not continue the run that wrote the "
                                      "state"))
    {
        return;
    }
    Matrix water = nullptr;
    ReadGrid(name.c_str(), water, 0, true, true, 0.0, false, false, false, false);
    ReadSurfaceVelocity();
    CellFault own;
    ForEachActiveCell(
        [&](int r, int c)
        {
            const double depth = water[r][c];  // mm
            if (own.row == 0 && !(std::isfinite(depth) && depth >= 0.0))
            {
                own = {r, c, depth};
            }
            surfaceStorage_[r][c] = depth;
        });
    DeleteMatrix(water, firstRow, lastRow, 1, ncols);
    // Every instance stops alike, naming the first such cell of the basin.
    if (const CellFault bad = FirstCellFaultOverInstances(own); bad.row != 0)
    {
        std::ostringstream text;
        text.precision(10);
        text << "error in storage file content reading the surface water of "
             << InitialStatePath(name) << ": cell (" << bad.row << ", " << bad.column
             << ") of the basin holds " << bad.value << " mm, not a depth of 0 or more";
        Fail(kStateFileContent, text.str());
    }
    ReadSurfaceTracers();
}

std::string surfaceroutingclass::SurfaceTracerName(int k) const
{
    return StateGridName((kSurfaceWaterPrefix + tracers[k].name + "_").c_str());
}

void surfaceroutingclass::ReadSurfaceTracers()
{
    for (int k = 1; k <= tracerCount; ++k)
    {
        const std::string name = SurfaceTracerName(k);
        // A state written before the surface water kept its tracers.
        if (!OptionalStateFilePresent(name,
                                      "the concentration of tracer " + std::to_string(k) + " (" +
                                          tracers[k].name + ") in the surface water",
                                      "is missing: the surface water starts without the tracer"))
        {
            continue;
        }
        Matrix concentration = nullptr;
        ReadGrid(name.c_str(), concentration, 0, true, true, 0.0, false, false, false, false);
        CheckStateGrid(concentration, firstRow, lastRow,
                       "concentration of tracer " + std::to_string(k) + " in the surface water",
                       name, ValueRange{});
        // Both grids hold it until the next call: the soil model mixes it into its surface.
        ForEachActiveCell(
            [&](int r, int c)
            {
                tracerRecords[k].storage[r][c] = concentration[r][c];
                storageConc_[k][r][c] = concentration[r][c];
            });
        DeleteMatrix(concentration, firstRow, lastRow, 1, ncols);
    }
}

void surfaceroutingclass::ReadSurfaceVelocity()
{
    // A state written before the velocities were kept with it: the first pass starts its
    // friction iteration from rest, and the run goes on within that iteration's tolerance.
    Matrix3D stack = ReadOptionalStateStack(
        SurfaceVelocityName(), "the surface velocities", kStackLevels,
        "are missing: the warm start continues the run that wrote the state within the tolerance "
        "of the velocity iteration, not exactly");
    if (stack == nullptr)
    {
        return;
    }
    // Velocities that are no numbers would start the friction iteration of every cell they reach.
    CellFault own;
    int ownDirection = 0;
    ForEachActiveCell(
        [&](int r, int c)
        {
            for (int k = 1; k <= 8; ++k)
            {
                const double speed = stack[r][c][k];  // m/s
                if (own.row == 0 && !std::isfinite(speed))
                {
                    own = {r, c, speed};
                    ownDirection = k;
                }
                velocity_[r][c][k] = speed;
            }
        });
    Delete3DMatrix(stack, firstRow, lastRow);
    const CellFault fault = FirstCellFaultOverInstances(own);
    if (fault.row != 0)
    {
        int direction = own.row == fault.row && own.column == fault.column ? ownDirection : 0;
        MPI_Allreduce(MPI_IN_PLACE, &direction, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        RefuseValue(*diagnostics,
                    CellPlace("surface velocity", InitialStatePath(SurfaceVelocityName()),
                              fault.row, fault.column),
                    "velocity of direction " + std::to_string(direction), fault.value,
                    ValueRange{}.Text() + " m/s", kStateFileContent);
    }
    ExchangeStackHalo(velocityEntry_);
}

void surfaceroutingclass::WriteStorageFile(bool append)
{
    const std::string path = StatePath(DefaultOutputDirectory);
    FileCloser out(path.empty() ? nullptr : statefile::OpenSection(path, append));
    if (out.Get() == nullptr)
    {
        statefile::SectionFailed();
        *diagnostics << "ERROR: error opening storage content file \"" << path
                     << "\" for writing: the section [" << kSection << "] is not saved"
                     << DiagStream::kEndEntry;
        return;
    }
    // 17 digits: a warm start continues the queues and storages exactly.
    std::FILE* f = out.Get();
    std::fprintf(f, "[%s]\n%d (number of subasins)\n%d (number of tracers)\n", kSection, zoneCount,
                 tracerCount);
    WriteStateQueues(
        f,
        {&zoneFZT_QD_, &zoneFZT_QI_, &maxzeit_, QDd_.Get(), QIi_.Get(), tracerCount + 1, zoneCount},
        "%.17g");
    std::fputs("\n", f);
    if (!statefile::CloseSection(out.Release()))
    {
        *diagnostics << "ERROR: error writing storage content file \"" << path
                     << "\": the section [" << kSection << "] is incomplete"
                     << DiagStream::kEndEntry;
    }
}

void surfaceroutingclass::StorageMismatchError(const char* label, double current, double stored)
{
    std::ostringstream text;
    text.precision(10);
    text << "error in storage file content reading " << label
         << ":\nvalue in actual control is:   " << current
         << "\nbut value in storage file is: " << stored << "\nTarnu throws...";
    Fail(kStateFileContent, text.str());
}

void surfaceroutingclass::ReadStorageFile(const char* fileName, int readControl)
{
    if (fileName == nullptr)
    {
        return;
    }
    // The soil model frees its name before the end of the run writes this section.
    stateFileName_ = fileName;
    if (readControl == 0 || readControl == 2 || readControl == 4 || controlFlag == 0)
    {
        return;
    }
    if (!tracersSetUp_)
    {
        Fail(kRunoffArraysMissing, std::string("the section [") + kSection +
                                       "] of the model-state file is read before the travel-time "
                                       "zones exist (tracer module not linked? -> programmers "
                                       "error!)");
    }
    const std::string path = StatePath(InitialStateDirectory);
    if (!path.empty())
    {
        statefile::CheckReadable(*diagnostics, path, true);
    }
    FileCloser in(path.empty() ? nullptr
                               : OpenInputFile(diagnostics, path, "rt", kStateFileOpen, true));
    if (in.Get() == nullptr)
    {
        // A warm start was asked for: the other sections of this file stop the run alike.
        Fail(kStateFileOpen, "error opening storage content file " + path);
    }
    char line[kLineSize + 1];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, in.Get()) != nullptr)
    {
        found = std::string(line).find(kSection) != std::string::npos;
    }
    if (!found)
    {
        // A state of a run without surface routing: its queues start empty.
        *diagnostics << "WARNING: error locking for the section [" << kSection << "] in " << path
                     << ". This means that the actual model run will not initialize the flow "
                        "travel time zones for direct runoff and interflow, as it was before "
                        "version 9.08.06."
                     << DiagStream::kEndEntry;
        return;
    }
    ReadStateSection(in.Get(), path);
    ReadSurfaceWater();
}

void surfaceroutingclass::ReadStateSection(std::FILE* f, const std::string& path)
{
    // Every count and index must be there and agree, every value be there: a file that ends early
    // is no state.
    const auto readInt = [&](const char* label)
    {
        int value = 0;
        if (std::fscanf(f, "%d", &value) != 1)
        {
            Fail(kStateFileContent, std::string("error in storage file content reading ") + label +
                                        ": the section [" + kSection + "] of " + path +
                                        " ends or holds no number there");
        }
        return value;
    };
    // Every message names the file: a state of another basin or set-up disagrees here.
    const auto inFile = [&](const char* label) { return std::string(label) + " in " + path; };
    const auto expectInt = [&](const char* label, int current, int stored)
    {
        if (stored != current)
        {
            StorageMismatchError(inFile(label).c_str(), current, stored);
        }
    };
    expectInt("number of subbasins", zoneCount, readInt("number of subbasins"));
    SkipStateLine(f);
    expectInt("number of tracers", tracerCount, readInt("number of tracers"));
    SkipStateLine(f);
    ReadStateQueues(
        f,
        {&zoneFZT_QD_, &zoneFZT_QI_, &maxzeit_, QDd_.Get(), QIi_.Get(), tracerCount + 1, zoneCount},
        [&](const char* label, int current) { expectInt(label, current, readInt(label)); },
        [&](const char* label, double current, double stored)
        { StorageMismatchError(inFile(label).c_str(), current, stored); },
        [&](const std::string& label)
        {
            Fail(kStateFileContent, "error in storage file content reading " + label +
                                        ": the section [" + kSection + "] of " + path +
                                        " ends or holds no number there");
        });
}

void surfaceroutingclass::ReleaseModuleAndSave(int append)
{
    if (controlFlag > 0)
    {
        ReportLongSubSteps();
        if (constructed_ && tracersSetUp_)
        {
            WriteStorageFile(append != 0);
            if (!stateFileName_.empty())
            {
                WriteSurfaceWater();
            }
        }
        CloseTracers();
        zoneFZT_QD_ = {};
        zoneFZT_QI_ = {};
        maxzeit_ = {};
        FreeOwned();
    }
    ReleaseModule();
}

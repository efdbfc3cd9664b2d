// Grid pool registry of modelobject: registration, look-up by internal name and release of pool
// entries.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr std::size_t kInternalNameSize = 101;  // 100 characters and terminator

// Look-ups may come from several threads; the record ends with the set-up, so that the steps
// pay nothing for it.
std::mutex missedMutex;
std::set<std::string> missedNames;
std::set<std::string> askedNames;
std::atomic<bool> recordingMissed{true};

void RecordLookUp(const char* name, bool found)
{
    if (name == nullptr || !recordingMissed.load(std::memory_order_relaxed))
    {
        return;
    }
    const std::lock_guard<std::mutex> lock(missedMutex);
    askedNames.emplace(name);
    if (!found)
    {
        missedNames.emplace(name);
    }
}

std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

bool SameName(const char* entryName, const char* name)
{
    return entryName != nullptr && name != nullptr && std::strcmp(entryName, name) == 0;
}

// Hundreds digit 1 keeps the minimum, 2 the maximum, 3 both; any other digit neither.
bool KeepsMinimum(int hundreds)
{
    return hundreds == 1 || hundreds == 3;
}

bool KeepsMaximum(int hundreds)
{
    return hundreds == 2 || hundreds == 3;
}

// Frees an aggregate matrix of entry over the entry's row range and clears it; null is ignored.
void DeleteAggregate(memory_handling& owner, Matrix& aggregate, const GridPoolEntry& entry,
                     int lastColumn)
{
    owner.DeleteMatrix(aggregate, static_cast<int>(entry.firstRow), static_cast<int>(entry.lastRow),
                       1, lastColumn);
    aggregate = nullptr;
}

// The file of the output directory that entries a and b would both write, or empty: each writes
// its own name at least at the end (a stack under its file name), and its aggregates under its
// file name with the suffix of their kind. One written after the other would be lost unseen.
std::string SharedOutputFile(const GridPoolEntry& a, const GridPoolEntry& b, const char* directory)
{
    const auto text = [](const char* name) { return std::string(name != nullptr ? name : ""); };
    const auto own = [&](const GridPoolEntry& e) {
        return e.stack != nullptr || e.outputName == nullptr ? text(e.fileName)
                                                             : text(e.outputName);
    };
    std::string shared;
    if (a.onesDigit != 0 && b.onesDigit != 0 && own(a) == own(b))
    {
        shared = own(a);
    }
    else if (text(a.fileName) == text(b.fileName) &&
             ((a.tensDigit != 0 && a.tensDigit == b.tensDigit) ||
              (a.minimumFlag != 0 && b.minimumFlag != 0) ||
              (a.maximumFlag != 0 && b.maximumFlag != 0) ||
              (a.thousandsDigit != 0 && b.thousandsDigit != 0)))
    {
        shared = text(a.fileName);
    }
    if (!shared.empty())
    {
        PrependDirectory(directory, shared);
    }
    return shared;
}
}  // namespace

std::vector<std::string> modelobject::MissedGridNames()
{
    const std::lock_guard<std::mutex> lock(missedMutex);
    return {missedNames.begin(), missedNames.end()};
}

bool modelobject::GridNameAskedFor(const std::string& name)
{
    const std::lock_guard<std::mutex> lock(missedMutex);
    return askedNames.count(name) != 0;
}

void modelobject::StopRecordingMissedGrids()
{
    recordingMissed.store(false, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(missedMutex);
    missedNames.clear();
    askedNames.clear();
}

int modelobject::FindGrid(const char* name, bool includeWithoutData)
{
    if (gridPool == nullptr)
    {
        return 0;
    }
    for (int i = 1; i <= kMaxGridIndex; ++i)
    {
        const GridPoolEntry& entry = gridPool[i];
        if (entry.fileName == nullptr || (!includeWithoutData && entry.data == nullptr))
        {
            break;
        }
        if (SameName(entry.internalName, name))
        {
            RecordLookUp(name, true);
            return i;
        }
    }
    RecordLookUp(name, false);
    return 0;
}

int modelobject::ScanInternalNames(const char* name) const
{
    if (gridPool == nullptr)
    {
        return 0;
    }
    for (int i = 1; i <= kMaxGridIndex; ++i)
    {
        const GridPoolEntry& entry = gridPool[i];
        if (entry.internalName == nullptr)
        {
            break;
        }
        if (SameName(entry.internalName, name))
        {
            RecordLookUp(name, true);
            return i;
        }
    }
    RecordLookUp(name, false);
    return 0;
}

int modelobject::GetGridIndex(const char* name)
{
    const int index = ScanInternalNames(name);
    if (index == 0)
    {
        Fail(kGridNotFound,
             "\n---------------- !!! ERROR !!!  --------------------------\n" + Text(name) +
                 " not found in memory,\nThese data are needed within " + ModuleNameText() +
                 " \nif they are interpolated data, please specify an interpolator for\n" +
                 Text(name) +
                 " in the control file or read it in as a standardfile,\n"
                 "-----------------------------------------------------------\n");
    }
    return index;
}

int modelobject::GetGridIndexOf3(const char* name1, const char* name2, const char* name3)
{
    for (const char* name : {name1, name2, name3})
    {
        if (const int index = ScanInternalNames(name); index != 0)
        {
            return index;
        }
    }
    const std::string names = Text(name1) + ", " + Text(name2) + " or " + Text(name3);
    Fail(kGridNotFound,
         "\n---------------- !!! ERROR !!!  ------------------------------------\nWether " + names +
             " \nwhere found in memory,\nOne of these data sets has to be present within " +
             ModuleNameText() +
             " \nIf the data are to be interpolated, please specify an interpolatior for\n" +
             names + " in the control file,\nor read it as a standard grid \n" +
             std::string(71, '-') + "\n");
}

int modelobject::GetGridIndexOf4(const char* name1, const char* name2, const char* name3,
                                 const char* name4)
{
    for (const char* name : {name1, name2, name3, name4})
    {
        if (const int index = ScanInternalNames(name); index != 0)
        {
            return index;
        }
    }
    const std::string names =
        Text(name1) + ", " + Text(name2) + ", " + Text(name3) + " or " + Text(name4);
    Fail(kGridNotFound,
         "\n---------------- !!! ERROR !!!  ------------------------------------\nWether " + names +
             " \nwhere found in memory,\nOne of these data sets has to be present within " +
             ModuleNameText() +
             " \nIf the data are to be interpolated, please specify an interpolatior for\n" +
             names + " in the control file,\nor read it as a standard grid \n" +
             std::string(71, '-') + "\n");
}

void modelobject::CopyName(char*& buffer, std::size_t size, const char* text, const char* what)
{
    const std::string_view name = text != nullptr ? text : "";
    // A cut name would read or write another file than the one given.
    if (name.size() >= size)
    {
        Fail(kControlFileError, std::string(what) + " longer than " + std::to_string(size - 1) +
                                    " characters: " + std::string(name.substr(0, 60)) + "...");
    }
    if (buffer == nullptr)
    {
        buffer = static_cast<char*>(AllocBuffer(size, 1));
    }
    std::memset(buffer, 0, size);
    name.copy(buffer, name.size());
}

void modelobject::RegisterGrid(int index, const char* fileName, Matrix data, Matrix3D stack,
                               int levelCount, const char* internalName, int writeCode,
                               int rowFirst, int rowLast)
{
    // Indices beyond the last entry would write outside the pool; entry 0 is never used.
    if (index < 1 || index >= kNoFreeGridIndex || gridPool == nullptr)
    {
        Fail(kNoFreeGrid,
             "no free grid in memory,(max. " + std::to_string(kNoFreeGridIndex) + ")!");
    }
    // Every reader's write code passes here: a negative code or one of five digits would decode
    // into digits that no file is written for, and the grid would be left unwritten unseen. -1,
    // a grid switched off, writes nothing as 0 does.
    const std::string place =
        "grid " + Text(internalName) + " (" + Text(fileName) + ") of " + Text(moduleName);
    if (writeCode == kWriteCodeOff)
    {
        writeCode = diagnostics != nullptr
                        ? TakeWriteCode(*diagnostics, place, "write code", writeCode)
                        : 0;
    }
    if (!kWriteCodeRange.Holds(writeCode))
    {
        if (diagnostics != nullptr)
        {
            RefuseValue(*diagnostics, place, "write code", writeCode, kWriteCodeRange.Text());
        }
        throw kControlFileError;
    }
    GridPoolEntry& entry = gridPool[index];
    // Buffers already held are reused: a re-registered entry keeps its buffers.
    CopyName(entry.fileName, kTextBufferSize, fileName, "grid file name");
    if (entry.outputName == nullptr)
    {
        CopyName(entry.outputName, kTextBufferSize, fileName, "grid file name");
        entry.outputNameOwned = 1;
    }
    CopyName(entry.internalName, kInternalNameSize, internalName, "internal grid name");

    // Aggregates of an earlier registration that was not freed would be lost with their rows.
    for (Matrix* aggregate : {&entry.sum, &entry.minimum, &entry.maximum, &entry.vegetationSum})
    {
        DeleteAggregate(*this, *aggregate, entry, ncols);
    }

    entry.data = data;
    entry.stack = stack;
    entry.levelCount = levelCount;
    entry.summedSteps = 0.0;
    entry.extremesStarted = 0;

    entry.onesDigit = writeCode % 10;
    entry.tensDigit = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    entry.thousandsDigit = (writeCode % 10000) / 1000;
    entry.firstRow = rowFirst;
    entry.lastRow = rowLast;
    entry.minimumFlag = KeepsMinimum(hundreds) ? 1 : 0;
    entry.maximumFlag = KeepsMaximum(hundreds) ? 1 : 0;

    // Every name buffer holds kTextBufferSize, so that any file name that fits the entry's file
    // name fits its copies.
    if (entry.tensDigit != 0)
    {
        entry.sum = matrix(rowFirst, rowLast, 1, ncols, nrows);
        CopyName(entry.sumName, kTextBufferSize, fileName, "grid file name");
    }
    if (entry.minimumFlag != 0)
    {
        entry.minimum = matrix(rowFirst, rowLast, 1, ncols, nrows);
        CopyName(entry.minimumName, kTextBufferSize, fileName, "grid file name");
    }
    if (entry.maximumFlag != 0)
    {
        entry.maximum = matrix(rowFirst, rowLast, 1, ncols, nrows);
        CopyName(entry.maximumName, kTextBufferSize, fileName, "grid file name");
    }
    if (entry.thousandsDigit != 0)
    {
        entry.vegetationSum = matrix(rowFirst, rowLast, 1, ncols, nrows);
        CopyName(entry.vegetationName, kTextBufferSize, fileName, "grid file name");
    }

    RefuseSharedOutputFile(index);

    if (entry.onesDigit == 8)
    {
        WriteResultGrids(index, true, false);
    }
}

void modelobject::RefuseSharedOutputFile(int index)
{
    const GridPoolEntry& entry = gridPool[index];
    for (int other = 1; other <= kMaxGridIndex; ++other)
    {
        const GridPoolEntry& earlier = gridPool[other];
        // Entries without a file name are free, or were freed.
        if (other == index || earlier.fileName == nullptr || earlier.internalName == nullptr)
        {
            continue;
        }
        const std::string file = SharedOutputFile(entry, earlier, DefaultOutputDirectory);
        if (!file.empty())
        {
            Fail(kControlFileError,
                 "error in control file: grid " + Text(entry.internalName) + " (" +
                     Text(entry.fileName) + ") of " + Text(moduleName) + " and grid " +
                     Text(earlier.internalName) + " (" + Text(earlier.fileName) +
                     ") would both write the file " + file +
                     ", one over the other: give each grid that is written a file name (or "
                     "outname) of its own, or write code 0 to the grid that is only read");
        }
    }
}

void modelobject::FreeGrid(int index)
{
    if (index < 0 || index > kNoFreeGridIndex || gridPool == nullptr)
    {
        return;
    }
    GridPoolEntry& entry = gridPool[index];
    std::free(entry.fileName);
    std::free(entry.internalName);
    entry.fileName = nullptr;
    entry.internalName = nullptr;
    entry.onesDigit = 0;
    entry.levelCount = 0;
    // The owner frees data and stack.
    entry.data = nullptr;
    entry.stack = nullptr;
    entry.summedSteps = 0.0;

    // The digits and flags keep their values. Whatever the entry holds is freed, whatever digits
    // an earlier registration had; the cleared pointers make a second call free nothing more.
    for (Matrix* aggregate : {&entry.sum, &entry.minimum, &entry.maximum, &entry.vegetationSum})
    {
        DeleteAggregate(*this, *aggregate, entry, ncols);
    }
    for (char** name :
         {&entry.sumName, &entry.minimumName, &entry.maximumName, &entry.vegetationName})
    {
        std::free(*name);
        *name = nullptr;
    }
    if (entry.outputNameOwned == 1)
    {
        std::free(entry.outputName);
        entry.outputName = nullptr;
        // A later output name may belong to someone else: only a new one of RegisterGrid is ours.
        entry.outputNameOwned = 0;
    }
}

int modelobject::FreeGridIndex() const
{
    if (gridPool != nullptr)
    {
        for (int i = 1; i <= kMaxGridIndex; ++i)
        {
            if (gridPool[i].fileName == nullptr)
            {
                return i;
            }
        }
    }
    return kNoFreeGridIndex;
}

// libFuzzer target of the control-file preprocessor and the section readers: any control file
// must give its substituted copy, or end in a fatal code after saying why, never in a read or
// write outside a buffer, a leak or undefined behaviour. The copy is then read as the sections
// of the model time (positional values), of an interpolation object, of the soil heat model
// ("[heat_transfer]", read and checked against its ranges) and of the groundwater model are read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/symbols.h"
#include "framework/errorcodes.h"
#include "framework/modelobject.h"
#include "lateral/gwsection.h"
#include "meteo/interpolationsection.h"
#include "soil/unsatzonsection.h"
#include "tests/fuzz/fuzzsupport.h"

namespace
{

void ReadSections(tarnufuzz::QuietDiagnostics& quiet, const std::string& copy)
{
    tarnufuzz::SectionReader reader(&quiet.diag, copy.c_str(), "temperature");
    tarnufuzz::Require(reader.File() != nullptr);
    if (reader.FindSection("[model_time]", false))
    {
        long date[8] = {};
        for (long& value : date)
        {
            reader.ReadValue(reader.File(), "%ld", &value, "model time", nullptr);
        }
    }
    if (reader.FindSection("[temperature]", false))
    {
        ReadInterpolationSection(reader, reader.File(), quiet.diag, "temperature");
    }
    if (reader.FindSection("[heat_transfer]", false))
    {
        const HeatTransferSection heat = ReadHeatTransferSection(reader, reader.File(), "out/");
        CheckHeatTransferSection(quiet.diag, heat, 3600.0);
        // What passes the checks is a heat model that ends its steps.
        tarnufuzz::Require(!heat.On() || (heat.dTModShortestStep >= 1.0 &&
                                          heat.dTModShortestStep <= heat.dTModLongestStep));
    }
    // The groundwater model reads its section behind the control flag and time step, on a grid
    // of 10 x 10 cells.
    if (reader.FindSection("[groundwater_flow]", false))
    {
        long head[2] = {};
        for (long& value : head)
        {
            reader.ReadValue(reader.File(), "%ld", &value, "groundwater_flow", nullptr);
        }
        ReadGroundwaterSection(reader, reader.File(), quiet.diag, "groundwater_flow", 10, 10,
                               "out/");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = tarnufuzz::ProcessFile("control") + ".ctl";
    if (!tarnufuzz::WriteInput(path, data, size))
    {
        return 0;
    }
    std::string copy;
    {
        tarnufuzz::QuietDiagnostics quiet;
        try
        {
            CompileSymbols(quiet.diag, path, copy);
            ReadSections(quiet, copy);
        }
        catch (int code)
        {
            tarnufuzz::RequireFatal(
                code,
                {kControlFileError, kFileOpen, kFileClose, kMeteoInput, kScenarioRead, kMemoryError,
                 kControlCellRow, kControlCellColumn, kPointFileCreate},
                quiet);
        }
    }
    std::remove(path.c_str());
    std::remove((path + ".$$$").c_str());
    return 0;
}

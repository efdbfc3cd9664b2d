// libFuzzer target of the control-file preprocessor and the section readers: any control file
// must give its substituted copy, or end in a fatal code after saying why, never in a read or
// write outside a buffer, a leak or undefined behaviour. The copy is then read as the sections
// of the model time (positional values), of an interpolation object and of the soil heat model
// ("[heat_transfer]", read and checked against its ranges) are read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/symbols.h"
#include "framework/errorcodes.h"
#include "framework/modelobject.h"
#include "meteo/interpolationsection.h"
#include "soil/unsatzonsection.h"
#include "tests/fuzz/fuzzsupport.h"

namespace
{

class SectionReader : public modelobject
{
public:
    SectionReader(DiagStream* diag, const char* copy)
        : modelobject(diag, copy, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr)
    {
        SetModuleName("temperature");
        controlFile = std::fopen(copy, "rb");
    }
    ~SectionReader() override
    {
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
        }
    }
    std::FILE* File() { return controlFile; }
};

void ReadSections(tarnufuzz::QuietDiagnostics& quiet, const std::string& copy)
{
    SectionReader reader(&quiet.diag, copy.c_str());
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
            tarnufuzz::RequireFatal(code,
                                    {kControlFileError, kFileOpen, kFileClose, kMeteoInput,
                                     kScenarioRead, kMemoryError},
                                    quiet);
        }
    }
    std::remove(path.c_str());
    std::remove((path + ".$$$").c_str());
    return 0;
}

// libFuzzer target of the soil-table reader: any text behind "[soil_table]" must give its records,
// every one with its layers and lookup tables, or end in a fatal code after saying why, never in a
// read outside a buffer, an endless loop, a leak or undefined behaviour. Inputs with a number above
// kMaxLayers are passed over: the reader accepts up to kMaxSoilLayers layers per soil type and as
// many soil types as this machine's memory holds, which is more than the fuzzer lets one input
// take.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/errorcodes.h"
#include "tables/soiltable.h"
#include "tests/fuzz/fuzzsupport.h"

namespace
{

constexpr long kMaxLayers = 2000;

// True when no run of digits in the text exceeds kMaxLayers: a layer count or a row count
// beyond it would be honoured up to the machine's memory.
bool SmallNumbers(const unsigned char* data, std::size_t size)
{
    long value = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        if (std::isdigit(data[i]) != 0)
        {
            value = value * 10 + (data[i] - '0');
            if (value > kMaxLayers)
            {
                return false;
            }
        }
        else
        {
            value = 0;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!SmallNumbers(data, size))
    {
        return 0;
    }
    const std::string path = tarnufuzz::ProcessFile("soiltable");
    if (!tarnufuzz::WriteInput(path, data, size))
    {
        return 0;
    }
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file != nullptr)
    {
        tarnufuzz::QuietDiagnostics quiet;
        try
        {
            const std::vector<SoilRecord> table = ReadSoilTableRows(file, quiet.diag);
            tarnufuzz::Require(!table.empty() &&
                               table[0].code == static_cast<int>(table.size()) - 1);
            for (std::size_t j = 1; j < table.size(); ++j)
            {
                tarnufuzz::Require(table[j].layerCount >= 1 &&
                                   table[j].layerCount == table[1].layerCount);
            }
        }
        catch (int code)
        {
            tarnufuzz::RequireFatal(code, {kTableRowError, kSoilTableError, kMemoryError}, quiet);
        }
        std::fclose(file);
    }
    std::remove(path.c_str());
    return 0;
}

// libFuzzer target of the station-file reader: any file must give its header and records, or end
// in a fatal code after saying why, never in a read outside a buffer, a record of another width,
// an endless walk, a leak or undefined behaviour. The first byte chooses the additional columns,
// the block size, so that refills are met on small inputs, whether the file is read as a grid
// list (a grid file name per record) instead of station values, and the variable whose range the
// values must hold (none, relative humidity, or precipitation scaled by 0.1).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/errorcodes.h"
#include "meteo/stationfile.h"
#include "meteo/stationranges.h"
#include "tests/fuzz/fuzzsupport.h"

namespace
{

constexpr double kNodata = 9999.0;

// Every value taken is missing, the grids' nodata value, or within the range of its variable and
// its noise bands.
void CheckRecord(const StationFile& file, const StationValueCheck& check)
{
    const double* values = file.Values();
    for (int i = 1; i <= file.StationCount(); ++i)
    {
        const ValueRange accepted =
            check.variable != nullptr ? check.variable->Accepted(file.StepHours()) : ValueRange{};
        tarnufuzz::Require(values[i] == -kNodata - 1 || values[i] == check.gridNodata ||
                           (values[i] >= -kNodata && values[i] <= kNodata &&
                            accepted.Holds(values[i] * check.scalingFactor)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const std::string path = tarnufuzz::ProcessFile("station");
    if (!tarnufuzz::WriteInput(path, data + 1, size - 1))
    {
        return 0;
    }
    const int additionalColumns = data[0] % 3;
    const int capacity = 1 + data[0] / 3 % 8;
    const bool gridList = data[0] / 24 % 2 == 1;
    StationValueCheck check;
    const int variable = data[0] / 48 % 3;
    if (variable > 0)
    {
        check.variable = KnownStationVariable(variable == 1 ? "air_humidity" : "precipitation");
        check.scalingFactor = variable == 1 ? 1.0 : 0.1;
    }
    {
        tarnufuzz::QuietDiagnostics quiet;
        try
        {
            StationFile file(quiet.diag, "temperature", path, additionalColumns, kNodata, gridList);
            file.SetValueCheck(check);
            file.ReadHeader();
            tarnufuzz::Require(file.StationCount() >= 0);
            file.SeekStartDate(MeteoDate{2000, 1, 1, 1});
            file.AllocateBlock(capacity);
            CheckRecord(file, check);
            // Every line is taken at most once.
            long steps = 0;
            while (file.NextRecord(MeteoDate{2100, 1, 1, 24}.Key()))
            {
                CheckRecord(file, check);
                tarnufuzz::Require(++steps <= static_cast<long>(size));
            }
            file.Rewind(MeteoDate{2000, 1, 1, 1});
            if (file.NextRecord(MeteoDate{2100, 1, 1, 24}.Key()))
            {
                tarnufuzz::Require(file.Date() == (MeteoDate{2000, 1, 1, 1}));
            }
        }
        catch (int code)
        {
            tarnufuzz::RequireFatal(
                code, {kMeteoInput, kMeteoInputClose, kStartDateNotFound, kMemoryError, kFileOpen},
                quiet);
        }
    }
    std::remove(path.c_str());
    return 0;
}

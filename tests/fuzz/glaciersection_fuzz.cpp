// libFuzzer target of the glacier and permafrost section readers: any text behind "[ice_firn]" and
// "[permafrost]" must give sections whose every value lies in its range, or end in a fatal code
// after saying why, never in a read outside a buffer, a leak or undefined behaviour. The counts are
// then held against a grid of 48 cells, as the snow model does before it allocates.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "evapsnow/glaciersection.h"
#include "framework/errorcodes.h"
#include "framework/modelobject.h"
#include "tests/fuzz/fuzzsupport.h"

namespace
{

constexpr long long kCells = 48;

class SectionReader : public modelobject
{
public:
    SectionReader(DiagStream* diag, const char* path)
        : modelobject(diag, path, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr)
    {
        SetModuleName("snow_model");
        controlFile = std::fopen(path, "rb");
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

// What the readers promise of the values they return.
void RequireRanges(const IceFirnSection& s)
{
    using tarnufuzz::Require;
    Require(glaciermethod::Known(s.glacierMethod));
    for (double factor : {s.DDFice, s.DDFfirn, s.DDFsnow, s.MF})
    {
        Require(factor >= 0.0 && factor <= 100.0);
    }
    // A pair may run either way round (the seasons of either hemisphere).
    for (double factor : {s.Aice_min, s.Aice_max, s.Asnow_min, s.Asnow_max})
    {
        Require(factor >= 0.0 && factor <= 0.0108);
    }
    for (double k : {s.kice_els, s.kfirn_els, s.ksnow_els})
    {
        Require(k > 0.0 && k < 1e300);
    }
    for (double q : {s.Qice_els, s.Qfirn_els, s.Qsnow_els})
    {
        Require(q >= 0.0 && q < 1e300);
    }
    if (glaciermethod::Dynamic(s.glacierMethod))
    {
        Require(s.firn_levels >= 1 && s.firn_levels <= 1000);
        Require(s.numElevBands >= 1 && s.numElevBands <= kCells);
        Require(s.extraWeightFactorBand0 >= 0 && s.extraWeightFactorBand0 <= 10000);
        Require(s.VAscaling > 0.0 && s.VAexponent > 0.0);
        Require(s.relSizeNewGlacier > 0.0 && s.relSizeNewGlacier <= 1.0);
        Require(s.maxSnowPackToCreateGlacier > 0.0 && s.debrisScaling >= 0.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = tarnufuzz::ProcessFile("glaciersection") + ".ctl";
    if (!tarnufuzz::WriteInput(path, data, size))
    {
        return 0;
    }
    {
        tarnufuzz::QuietDiagnostics quiet;
        try
        {
            SectionReader reader(&quiet.diag, path.c_str());
            tarnufuzz::Require(reader.File() != nullptr);
            if (reader.FindSection("[ice_firn]", false))
            {
                const IceFirnSection s =
                    ReadIceFirnSection(reader, reader.File(), quiet.diag, "snow_model");
                CheckIceFirnCounts(s, kCells, quiet.diag);
                RequireRanges(s);
            }
            if (reader.FindSection("[permafrost]", false))
            {
                const PermafrostSection p =
                    ReadPermafrostSection(reader, reader.File(), quiet.diag);
                tarnufuzz::Require(p.method == 1 && p.Min_Snow_Age_Refreeze >= 0.0 &&
                                   p.Max_SWE_SnowFree >= 0.0 && p.reducedKsat >= 0.0 &&
                                   p.reducedKsat <= 1.0);
            }
        }
        catch (int code)
        {
            tarnufuzz::RequireFatal(
                code, {kControlFileError, kGlacierSetup, kConstructorException, kMemoryError},
                quiet);
        }
    }
    std::remove(path.c_str());
    return 0;
}

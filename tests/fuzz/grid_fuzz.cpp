// libFuzzer target of the grid reader (ASCII, 32-bit and 64-bit binary grids and GIF images,
// recognised by their first bytes): any file must be read into the model grid or end in a fatal
// code after saying why, never in a read or write outside a buffer, a leak or undefined behaviour.
// The model grid is 4 x 3 cells of 100 m from (1000, 2000), which the seeds match.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "tests/fuzz/fuzzsupport.h"

namespace
{

constexpr int kColumns = 4;
constexpr int kRows = 3;
constexpr long kMaxGifPixels = 1L << 16;  // keeps claimed GIF screens in memory

class GridModel : public modelobject
{
public:
    explicit GridModel(DiagStream* diag)
        : modelobject(diag, "none.ctl", true, false, "", "", nullptr, nullptr, nullptr, 0, nullptr)
    {
        SetModuleName("gridfuzz");
        ncols = kColumns;
        nrows = kRows;
        xllcorner = 1000.0;
        yllcorner = 2000.0;
        cellsize = 100.0;
        nodata = -9999.0;
        firstRow = 1;
        lastRow = kRows;
        // GIF images are resampled from 50 m pixels and converted with the customary mapping.
        SetGifGeoReference(1000.0, 2000.0, 50.0, nullptr);
        gifMapping = {8.916787e-5, 0.0767528404, 127, 6.00e-006, 0.098};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A GIF screen too large for memory is shrunk in the copy (the decoder has a target of its
    // own); the image data stay as they are.
    std::vector<std::uint8_t> file(data, data + size);
    if (size >= 10 && std::memcmp(data, "GIF8", 4) == 0 &&
        static_cast<long>(data[6] | data[7] << 8) * (data[8] | data[9] << 8) > kMaxGifPixels)
    {
        file[7] = 0;
        file[9] = 0;
    }
    const std::string path = tarnufuzz::ProcessFile("grid");
    if (!tarnufuzz::WriteInput(path, file.data(), file.size()))
    {
        return 0;
    }
    {
        tarnufuzz::QuietDiagnostics quiet;
        GridModel model(&quiet.diag);
        std::vector<GridPoolEntry> pool(kGridPoolSize);
        model.SetGridPool(pool.data());
        Matrix grid = nullptr;
        try
        {
            model.ReadGrid(path.c_str(), grid, 0, true, false, 0.0, false, true, true, false);
            tarnufuzz::Require(grid != nullptr);
        }
        catch (int code)
        {
            tarnufuzz::RequireFatal(code,
                                    {kGridFileOpen, kGridFileRead, kGridMeasures, kGridFileClose,
                                     kMatrixAllocation, kMemoryError},
                                    quiet);
        }
        model.DeleteMatrix(grid, 1, kRows, 1, kColumns);
    }
    std::remove(path.c_str());
    return 0;
}

// libFuzzer target of the GIF decoder: any input must end in a decoded raster or a text, never in
// a write outside the raster, a read outside the input or undefined behaviour. The decoded raster
// is then resampled and converted, so that its values reach the grid arithmetic as well; the
// input also goes to the parser of the mapping parameters.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/gifgrid.h"

namespace
{

constexpr double kSentinel = 12345.0;
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 16;  // keeps claimed screens in memory

void Require(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// Rows 0 … height + 1 and columns 0 … width + 1; only the inner cells may change.
struct FramedRaster
{
    FramedRaster(int rowCount, int columnCount)
        : width(columnCount),
          height(rowCount),
          cells(static_cast<std::size_t>(rowCount + 2) * (columnCount + 2), kSentinel),
          rows(rowCount + 2)
    {
        for (int r = 0; r <= height + 1; ++r)
        {
            rows[r] = &cells[static_cast<std::size_t>(r) * (width + 2)];
        }
        for (int r = 1; r <= height; ++r)
        {
            for (int c = 1; c <= width; ++c)
            {
                rows[r][c] = 0.0;
            }
        }
    }
    bool Inside(int r, int c) const { return r >= 1 && r <= height && c >= 1 && c <= width; }

    int width;
    int height;
    std::vector<double> cells;
    std::vector<double*> rows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The same bytes as the rest of a method line.
    std::string line(reinterpret_cast<const char*>(data), size);
    ParseGifMappingParameters(line.c_str());

    std::vector<std::uint8_t> file(data, data + size);
    GifScreenSize screen;
    try
    {
        screen = ReadGifScreenSize(file);
    }
    catch (const std::string& text)
    {
        Require(!text.empty());
        return 0;
    }
    // A claimed screen too large for memory is shrunk in the copy; the image data stay as they are.
    if (static_cast<std::int64_t>(screen.width) * screen.height > kMaxPixels)
    {
        screen.width = screen.width % 256 + 1;
        screen.height = screen.height % 256 + 1;
        file[6] = static_cast<std::uint8_t>(screen.width & 0xFF);
        file[7] = static_cast<std::uint8_t>(screen.width >> 8);
        file[8] = static_cast<std::uint8_t>(screen.height & 0xFF);
        file[9] = static_cast<std::uint8_t>(screen.height >> 8);
    }
    FramedRaster raster(screen.height, screen.width);
    bool decoded = true;
    try
    {
        DecodeGif(file, raster.rows.data(), screen.width, screen.height);
    }
    catch (const std::string& text)
    {
        Require(!text.empty());
        decoded = false;
    }
    for (int r = 0; r <= raster.height + 1; ++r)
    {
        for (int c = 0; c <= raster.width + 1; ++c)
        {
            double v = raster.rows[r][c];
            if (!raster.Inside(r, c))
            {
                Require(v == kSentinel);
            }
            else
            {
                Require(v == -9999.0 || (v >= 0.0 && v <= 254.0 && v == std::floor(v)));
            }
        }
    }
    if (!decoded)
    {
        return 0;
    }

    // A model grid reaching beyond the raster on every side, so that every clamp is exercised.
    const int nrows = 5;
    const int ncols = 4;
    FramedRaster target(nrows, ncols);
    const double cellsize = (screen.width + screen.height) / 3.0;
    ResampleBilinear(raster.rows.data(), screen.width, screen.height, 0.0, 0.0, 1.0, -2.5, -2.5,
                     cellsize, target.rows.data(), ncols, nrows, nullptr);
    ConvertGifValues(target.rows.data(), ncols, nrows, 8.916787e-5, 0.0767528404, 6.00e-006, 0.098,
                     127);
    for (int r = 0; r <= nrows + 1; ++r)
    {
        for (int c = 0; c <= ncols + 1; ++c)
        {
            Require(target.Inside(r, c) ? !std::isnan(target.rows[r][c])
                                        : target.rows[r][c] == kSentinel);
        }
    }
    return 0;
}

#pragma once

// GIF images as grid input: a decoder of GIF87a/GIF89a palette images into a raster of palette
// indices, the bilinear resampling of that raster onto the model grid and the conversion of the
// resampled indices into values by two exponential segments.
//
// Rasters and grids are row-pointer matrices indexed from 1 (element 0 of each row unused), as
// `matrix` allocates them. The decoder and the resampling report faults by throwing a text
// (std::string), never an integer; the grid reader turns the text into its fatal message.

#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/fatal.h"

// The two exponential segments that turn a resampled palette index into a value.
struct GifMappingParameters
{
    double f1 = 0.0;    // factor of the lower segment
    double x1 = 0.0;    // exponent per index of the lower segment
    int threshold = 0;  // highest index of the lower segment
    double f2 = 0.0;    // factor of the upper segment
    double x2 = 0.0;    // exponent per index of the upper segment
};

// Parses the five values f1, x1, threshold, f2, x2 (in this order, blank separated) from the rest
// of an interpolation method line; none when fewer than five can be read or the threshold is
// outside the 32-bit range.
std::optional<GifMappingParameters> ParseGifMappingParameters(const char* text);

// As ParseGifMappingParameters; without five values the run stops (code 49, message naming the
// interpolated variable).
inline GifMappingParameters ReadGifMappingParameters(const char* text,
                                                     std::string_view variableName,
                                                     DiagStream& diag)
{
    std::optional<GifMappingParameters> parameters = ParseGifMappingParameters(text);
    if (!parameters)
    {
        Fatal(diag, kMeteoInput,
              "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
              "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for "
              "interpolation of " +
                  std::string(variableName));
    }
    return *parameters;
}

// Logical screen size of a GIF held in memory; checks the signature. Throws a text.
struct GifScreenSize
{
    int width = 0;   // pixels
    int height = 0;  // pixels
};
GifScreenSize ReadGifScreenSize(std::span<const std::uint8_t> file);

// Decodes a whole GIF held in memory into raster rows 1 … height, columns 1 … width, which must be
// the file's logical screen size. Index 255 becomes -9999, every other index its number. Pixels
// fill the screen row by row from the top (interlaced images are put back into row order); a
// further image overwrites from the top left again. Throws a text on any fault; never writes
// outside the raster nor reads outside the file.
void DecodeGif(std::span<const std::uint8_t> file, double* const* raster, int width, int height);

// One read of a GIF file: ReadScreenSize, then Decode into a raster of that size, then Close.
class GifReader
{
public:
    explicit GifReader(std::string path);

    // Opens the file, reads signature and logical screen descriptor, closes it. Throws a text.
    void ReadScreenSize(int& width, int& height);
    // Opens the file again and decodes it into a raster of the size ReadScreenSize returned.
    // Throws a text, also when the file's screen size has changed in between.
    void Decode(double* const* raster);
    // Closes the stream and releases the file contents.
    void Close();

private:
    void Load();

    std::string path_;
    std::ifstream in_;
    std::vector<std::uint8_t> contents_;
    int width_ = 0;   // pixels, as returned by ReadScreenSize
    int height_ = 0;  // pixels
    bool sizeKnown_ = false;
};

// Fills target rows 1 … nrows, columns 1 … ncols bilinearly from raster rows 1 … height, columns
// 1 … width. The raster's lower-left corner is (x0, y0), its cells gifCellSize wide (model units);
// each target cell is sampled at its lower-left corner. A mask value <= -9999 is copied into the
// target; a neighbourhood holding -9999 gives -9999. mask may be null; when given it must hold
// every row 1 … nrows. Throws a text when gifCellSize is not positive (no geo-reference set).
void ResampleBilinear(const double* const* raster, int width, int height, double x0, double y0,
                      double gifCellSize, double xllcorner, double yllcorner, double cellsize,
                      double* const* target, int ncols, int nrows, const double* const* mask);

// Converts every cell v of target in place: v <= -9999 stays, 0 stays 0, v <= threshold gives
// f1·exp(x1·v), v <= 250 gives f2·exp(x2·v), above 250 -9999.
void ConvertGifValues(double* const* target, int ncols, int nrows, double f1, double x1, double f2,
                      double x2, int threshold);

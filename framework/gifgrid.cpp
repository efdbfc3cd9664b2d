/*
 * Turns a GIF held in memory into a raster of palette indices and provides the steps that bring
 * such a raster onto a model grid. DecodeGif walks the blocks with a ByteCursor; for an image,
 * CodeReader cuts the data into LZW codes, DecodeImageData expands them and PixelSink places the
 * pixels. GifReader wraps this for a file: ReadScreenSize comes before Decode, so that the caller
 * can allocate a raster of the right size. Rasters and grids are indexed from 1, with row 1 at the
 * top. Failures are thrown as std::string, which a handler for std::exception does not catch.
 */
#include "framework/gifgrid.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <utility>

namespace
{

constexpr double kNodata = -9999.0;
// Pixels with this index become kNodata in PixelSink::Put, so 254 is the largest index that
// reaches the raster as a value.
constexpr std::uint8_t kNodataIndex = 255;
constexpr int kMaxCodes = 4096;  // LZW codes are at most 12 bits wide
constexpr int kMaxCodeWidth = 12;
constexpr std::size_t kSignatureBytes = 6;
constexpr std::size_t kScreenDescriptorBytes = 7;

std::string Number(std::size_t value)
{
    return std::to_string(value);
}

std::string ScreenText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Writes no leading zero: 0x3C appears as "0x3C", but 0x0C as "0xC".
std::string InvalidExtensionText(std::uint8_t id)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    if (id >= 16)
    {
        hex += kDigits[id >> 4];
    }
    hex += kDigits[id & 15];
    return "invalid extension type ID \"0x" + hex + "\" found";
}

// Reads a GIF held in memory; every read is checked against the end of the data.
class ByteCursor
{
public:
    explicit ByteCursor(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t Offset() const { return pos_; }
    bool AtEnd() const { return pos_ >= data_.size(); }

    std::uint8_t Byte(const char* part)
    {
        if (AtEnd())
        {
            throw EndOfFileText(part);
        }
        return data_[pos_++];
    }
    // The low byte is read in its own statement because the operands of | have no fixed order of
    // evaluation. Bytes 0x40 0x01 give 64 + 256 = 320.
    int Word(const char* part)  // 16-bit unsigned, little-endian
    {
        int low = Byte(part);
        return low | (Byte(part) << 8);
    }
    void Skip(std::size_t count, const char* part)
    {
        // Compares with what is left instead of adding to pos_, which a huge count could overflow.
        // pos_ never passes the end, so the subtraction cannot wrap.
        if (count > data_.size() - pos_)
        {
            // Moved to the end first, so that the message names the byte where the data stop.
            pos_ = data_.size();
            throw EndOfFileText(part);
        }
        pos_ += count;
    }
    // Reads a sub-block size byte; a block that the file cannot hold is an error right away.
    std::size_t SubBlockSize(const char* part)
    {
        // Remembered before the size byte is consumed, so that the message points at the block
        // itself.
        std::size_t start = pos_;
        std::size_t size = Byte(part);
        if (size > data_.size() - pos_)
        {
            throw "sub-block at byte " + Number(start) + " announces " + Number(size) +
                " bytes, but the file ends after " + Number(data_.size() - pos_);
        }
        // The cursor now stands on the block's first data byte, and the caller must consume
        // exactly size bytes before asking for the next block. Size 0 ends the chain.
        return size;
    }
    void SkipSubBlocks(const char* part)
    {
        for (std::size_t size = SubBlockSize(part); size != 0; size = SubBlockSize(part))
        {
            Skip(size, part);
        }
    }
    std::string EndOfFileText(const char* part) const
    {
        return std::string("unexpected end of file in the ") + part + " at byte " + Number(pos_);
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// The colours are passed over because the raster holds indices. Bit 7 tells whether a table
// follows and the low three bits give its size: 0x87 means 2 << 7 = 256 entries, or 768 bytes.
void SkipColourTable(ByteCursor& in, std::uint8_t packed, const char* part)
{
    if (packed & 0x80)
    {
        std::size_t entries = std::size_t{2} << (packed & 7);
        in.Skip(entries * 3, part);
    }
}

struct Screen
{
    int width = 0;
    int height = 0;
    std::uint8_t packed = 0;
};

// Leaves the cursor right behind the screen descriptor. The global colour table, if packed
// announces one, is still to be skipped by the caller.
Screen ReadSignatureAndScreen(ByteCursor& in)
{
    std::array<std::uint8_t, kSignatureBytes> signature{};
    for (std::uint8_t& b : signature)
    {
        b = in.Byte("signature");
    }
    std::string text(signature.begin(), signature.end());
    if (text != "GIF87a" && text != "GIF89a")
    {
        throw std::string("bad signature, not GIF87a or GIF89a");
    }
    Screen screen;
    screen.width = in.Word("logical screen descriptor");
    screen.height = in.Word("logical screen descriptor");
    screen.packed = in.Byte("logical screen descriptor");
    in.Skip(2, "logical screen descriptor");  // background colour index, aspect ratio
    if (screen.width == 0 || screen.height == 0)
    {
        throw "empty logical screen of " + ScreenText(screen.width, screen.height);
    }
    return screen;
}

// Places decoded pixels on the screen raster row by row; never past its last cell.
class PixelSink
{
public:
    PixelSink(double* const* raster, int width, int height, bool interlaced)
        : raster_(raster),
          width_(width),
          height_(height),
          interlaced_(interlaced),
          total_(static_cast<std::int64_t>(width) * height)
    {
    }

    void Put(std::uint8_t index)
    {
        // The pixel count guards the raster as a whole and the row guards the write itself, so
        // surplus pixels end in an error before memory past the raster is touched.
        if (written_ >= total_ || row_ > height_)
        {
            throw "image data exceed the logical screen of " + ScreenText(width_, height_);
        }
        // Columns also count from 1, so a raster row needs width + 1 elements.
        raster_[row_][column_] = index == kNodataIndex ? kNodata : index;
        ++written_;
        if (++column_ > width_)
        {
            column_ = 1;
            NextRow();
        }
    }
    std::int64_t Written() const { return written_; }
    std::int64_t Total() const { return total_; }

private:
    // Interlaced images store every 8th row from row 1, every 8th from row 5, every 4th from
    // row 3, then every 2nd from row 2.
    void NextRow()
    {
        static constexpr int kStart[4] = {1, 5, 3, 2};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        if (!interlaced_)
        {
            ++row_;
            return;
        }
        // With 4 rows the order is 1, 3, 2, 4: after row 1, row 9 is too far and so is row 5 of
        // the second pass, which leads to row 3; row 7 is too far again, which leads to rows 2 and
        // 4.
        row_ += kStep[pass_];
        // A loop, not a single test, because a low image can skip whole passes. In the last pass
        // the row may stay beyond the height, where Put refuses it.
        while (row_ > height_ && pass_ < 3)
        {
            ++pass_;
            row_ = kStart[pass_];
        }
    }

    double* const* raster_;
    int width_;
    int height_;
    bool interlaced_;
    // 64 bits wide, since 65535 x 65535 pixels do not fit in 32 bits signed.
    std::int64_t total_;
    std::int64_t written_ = 0;
    int row_ = 1;
    int column_ = 1;
    int pass_ = 0;
};

// Delivers LZW codes packed from the least significant bit across the image data sub-blocks.
class CodeReader
{
public:
    explicit CodeReader(ByteCursor& in) : in_(in) {}

    // The next code of the given width, or -1 when the sub-blocks end first.
    int Next(int width)
    {
        // Fewer than width bits are left over here, at most 11, so adding a byte needs 19 bits at
        // most and stays within bits_.
        while (bitCount_ < width)
        {
            if (blockLeft_ == 0)
            {
                blockLeft_ = in_.SubBlockSize("image data");
                if (blockLeft_ == 0)
                {
                    return -1;
                }
            }
            bits_ |= static_cast<std::uint32_t>(in_.Byte("image data")) << bitCount_;
            bitCount_ += 8;
            --blockLeft_;
        }
        // With width 3, the byte 0x8C (binary 10001100) gives code 4, then code 1, and its top two
        // bits wait for the next byte.
        int code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        bitCount_ -= width;
        return code;
    }
    // After the end code: the rest of this sub-block and the following ones up to size 0.
    void SkipRest()
    {
        // Bits already buffered are simply dropped, since padding may follow the end code.
        in_.Skip(blockLeft_, "image data");
        blockLeft_ = 0;
        in_.SkipSubBlocks("image data");
    }

private:
    ByteCursor& in_;
    std::size_t blockLeft_ = 0;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
};

// The string table: entries below the clear code are the single indices; every later entry is
// an earlier code (prefix) followed by one index (suffix).
struct StringTable
{
    std::array<std::uint16_t, kMaxCodes> prefix{};
    std::array<std::uint8_t, kMaxCodes> suffix{};
    // First index of each entry's string, stored so that a new entry can be completed without
    // walking the prefix chain.
    std::array<std::uint8_t, kMaxCodes> first{};
    // A prefix is always an earlier code, so a chain is shorter than the table and cannot overrun
    // the stack.
    std::array<std::uint8_t, kMaxCodes> stack{};
};

void DecodeImageData(ByteCursor& in, PixelSink& sink)
{
    const int minCodeSize = in.Byte("image data");
    if (minCodeSize < 2 || minCodeSize > 8)
    {
        throw "invalid LZW minimum code size " + std::to_string(minCodeSize);
    }
    // A minimum size of 2 gives clear code 4, end code 5, first free entry 6 and codes of 3 bits.
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    StringTable table;
    for (int k = 0; k < clearCode; ++k)
    {
        table.suffix[k] = static_cast<std::uint8_t>(k);
        table.first[k] = static_cast<std::uint8_t>(k);
    }
    // Writes the string of a code (literal or table entry) to the sink.
    auto emit = [&](int code)
    {
        // Following the prefixes yields the string from back to front, so the suffixes are stacked
        // and written in reverse. The chain ends at a single index, below the clear code.
        std::size_t n = 0;
        while (code > endCode)
        {
            table.stack[n++] = table.suffix[code];
            code = table.prefix[code];
        }
        sink.Put(static_cast<std::uint8_t>(code));
        while (n > 0)
        {
            sink.Put(table.stack[--n]);
        }
    };

    CodeReader codes(in);
    int width = minCodeSize + 1;
    int next = endCode + 1;  // next free table entry
    int previous = -1;       // none right after a clear code
    for (;;)
    {
        const int code = codes.Next(width);
        if (code < 0)
        {
            throw "image data end without the LZW end code after " +
                std::to_string(sink.Written()) + " of " + std::to_string(sink.Total()) + " pixels";
        }
        // Later codes must not refer to old entries; resetting next is enough, because codes above
        // it are refused.
        if (code == clearCode)
        {
            width = minCodeSize + 1;
            next = endCode + 1;
            previous = -1;
            continue;
        }
        if (code == endCode)
        {
            // Reads up to the terminating empty sub-block, so that DecodeGif finds the next
            // introducer.
            codes.SkipRest();
            return;
        }
        // Code next itself is allowed, as it may name the entry about to be defined; anything
        // above has no content yet.
        if (code > next)
        {
            throw "invalid LZW code " + std::to_string(code) + " above the next free code " +
                std::to_string(next);
        }
        if (previous < 0)
        {
            // next is still endCode + 1 here, so a code that passes both tests is a single index.
            // No entry is added, because there is no previous string to extend.
            if (code == next)
            {
                throw "invalid LZW code " + std::to_string(code) + " without a preceding code";
            }
            emit(code);
            previous = code;
            continue;
        }
        std::uint8_t firstIndex;
        if (code < next)
        {
            firstIndex = table.first[code];
            emit(code);
        }
        else  // the entry being defined: the previous string and its own first index
        {
            // Codes 4, 1, 6, 5 at minimum size 2 show the case: 1 writes index 1, then 6 equals
            // next and writes 1 and 1 again, and entry 6 becomes the string 1 1.
            firstIndex = table.first[previous];
            emit(previous);
            sink.Put(firstIndex);
        }
        // A full table takes no more entries, but decoding goes on with the existing ones until a
        // clear code arrives.
        if (next < kMaxCodes)
        {
            table.prefix[next] = static_cast<std::uint16_t>(previous);
            table.suffix[next] = firstIndex;
            table.first[next] = table.first[previous];
            ++next;
            // The width grows as soon as the next entry no longer fits: at minimum size 2, adding
            // entries 6 and 7 brings next to 8 and the codes to 4 bits. At 12 bits it stays.
            if (next == (1 << width) && width < kMaxCodeWidth)
            {
                ++width;
            }
        }
        previous = code;
    }
}

void ReadExtension(ByteCursor& in)
{
    const std::uint8_t label = in.Byte("extension");
    switch (label)
    {
        case 0x01:  // plain text
        case 0xFE:  // comment
        case 0xFF:  // application
            in.SkipSubBlocks("extension");
            return;
        case 0xF9:  // graphic control
        {
            // This block is read as one sized piece and its terminator checked, instead of being
            // skipped as a chain of sub-blocks.
            const std::uint8_t size = in.Byte("extension");
            in.Skip(size, "extension");
            if (in.Byte("extension") != 0)
            {
                throw "Graphics COntrol extension found, but block end not found as 0x00 after " +
                    std::to_string(size) + " bytes\n";
            }
            return;
        }
        default:
            throw InvalidExtensionText(label);
    }
}

void ReadImage(ByteCursor& in, double* const* raster, int width, int height)
{
    // Left, top, width and height of the image are not used: pixels fill the screen.
    in.Skip(8, "image descriptor");
    const std::uint8_t packed = in.Byte("image descriptor");
    SkipColourTable(in, packed, "local colour table");
    // Each image gets its own sink starting at row 1, so a later image in the file writes over an
    // earlier one.
    PixelSink sink(raster, width, height, (packed & 0x40) != 0);
    DecodeImageData(in, sink);
}

// The limits are tested on the double, because converting one outside the int range is undefined.
// The negated test also sends a value that is not a number to 1. With last 10, 0 becomes 1 and 12
// becomes 10.
int ClampIndex(double index, int last)
{
    if (!(index >= 1.0))
    {
        return 1;
    }
    if (index > last)
    {
        return last;
    }
    return static_cast<int>(index);
}

}  // namespace

// Takes f1, x1, threshold, f2 and x2 in that order, separated by white space. Text after the fifth
// number is ignored.
std::optional<GifMappingParameters> ParseGifMappingParameters(const char* text)
{
    if (text == nullptr)
    {
        return std::nullopt;
    }
    // Read as "%lf%lf%d%lf%lf" would, but a threshold beyond the int range fails instead of
    // wrapping.
    const char* pos = text;
    auto readDouble = [&pos](double& value)
    {
        char* end = nullptr;
        value = std::strtod(pos, &end);
        // strtod leaves end at the start when nothing could be converted; a value of 0 alone would
        // not tell that apart from a real 0.
        bool ok = end != pos;
        pos = end;
        return ok;
    };
    auto readInt = [&pos](int& value)
    {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would otherwise
        // reject a good number.
        errno = 0;
        long v = std::strtol(pos, &end, 10);
        if (end == pos || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        {
            return false;
        }
        value = static_cast<int>(v);
        pos = end;
        return true;
    };
    GifMappingParameters p;
    // The short-circuit keeps the reads in order and stops at the first failure, since each one
    // starts where the last ended.
    if (!readDouble(p.f1) || !readDouble(p.x1) || !readInt(p.threshold) || !readDouble(p.f2) ||
        !readDouble(p.x2))
    {
        return std::nullopt;
    }
    return p;
}

GifScreenSize ReadGifScreenSize(std::span<const std::uint8_t> file)
{
    ByteCursor in(file);
    Screen screen = ReadSignatureAndScreen(in);
    return {screen.width, screen.height};
}

void DecodeGif(std::span<const std::uint8_t> file, double* const* raster, int width, int height)
{
    ByteCursor in(file);
    const Screen screen = ReadSignatureAndScreen(in);
    // The sink trusts width and height for its limits, so they must be those the caller's raster
    // was allocated with.
    if (screen.width != width || screen.height != height)
    {
        throw "logical screen of " + ScreenText(screen.width, screen.height) +
            " does not match the raster of " + ScreenText(width, height);
    }
    SkipColourTable(in, screen.packed, "global colour table");
    bool imageFound = false;
    for (;;)
    {
        if (in.AtEnd())
        {
            throw "unexpected end of file before the trailer at byte " + Number(in.Offset());
        }
        const std::uint8_t introducer = in.Byte("file");
        // Bytes behind the trailer are not looked at.
        if (introducer == 0x3B)  // trailer
        {
            break;
        }
        if (introducer == 0x21)
        {
            ReadExtension(in);
        }
        else if (introducer == 0x2C)
        {
            ReadImage(in, raster, width, height);
            imageFound = true;
        }
        else
        {
            throw InvalidExtensionText(introducer);
        }
    }
    // Without an image the raster would silently stay 0, a valid index.
    if (!imageFound)
    {
        throw std::string("no image found before the trailer");
    }
}

GifReader::GifReader(std::string path) : path_(std::move(path)) {}

void GifReader::ReadScreenSize(int& width, int& height)
{
    std::ifstream in(path_, std::ios::binary);
    if (!in)
    {
        throw std::string("cannot open the file");
    }
    std::array<std::uint8_t, kSignatureBytes + kScreenDescriptorBytes> head{};
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than the 13 bytes sets the end and fail flags but not bad; gcount then limits
    // the span and the parser reports the missing part.
    if (in.bad())
    {
        throw std::string("error reading the file");
    }
    GifScreenSize size = ReadGifScreenSize(
        std::span<const std::uint8_t>(head.data(), static_cast<std::size_t>(in.gcount())));
    width_ = width = size.width;
    height_ = height = size.height;
    sizeKnown_ = true;
}

void GifReader::Load()
{
    // Opening a stream that is still open fails, so a second Decode needs Close in between.
    in_.open(path_, std::ios::binary);
    if (!in_)
    {
        throw std::string("cannot open the file");
    }
    contents_.assign(std::istreambuf_iterator<char>(in_), std::istreambuf_iterator<char>());
    if (in_.bad())
    {
        throw std::string("error reading the file");
    }
}

void GifReader::Decode(double* const* raster)
{
    if (!sizeKnown_)
    {
        throw std::string("logical screen size not read before decoding");
    }
    Load();
    // The file's contents stay in memory after this until Close releases them.
    DecodeGif(contents_, raster, width_, height_);
}

void GifReader::Close()
{
    if (in_.is_open())
    {
        in_.close();
    }
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
    std::vector<std::uint8_t>().swap(contents_);
}

// Weighs the four raster cells whose centres surround each sample point. Positions beyond the
// outermost centres take the edge values, because both neighbours are then clamped to the same
// cell and their weights add up to 1.
void ResampleBilinear(const double* const* raster, int width, int height, double x0, double y0,
                      double gifCellSize, double xllcorner, double yllcorner, double cellsize,
                      double* const* target, int ncols, int nrows, const double* const* mask)
{
    // A cell size of 0 means no geo-reference was set: every index would be undefined.
    if (!(gifCellSize > 0.0) || !std::isfinite(gifCellSize))
    {
        std::ostringstream text;
        text << "no geo-reference for GIF input (raster cell size " << gifCellSize << ")";
        throw text.str();
    }
    if (width < 1 || height < 1)
    {
        throw "empty raster of " + ScreenText(width, height);
    }
    const double g = gifCellSize;
    for (int r = nrows; r >= 1; --r)
    {
        // Sampled at the lower-left corner of the target cell, not its centre.
        const double y = yllcorner + (nrows - r) * cellsize;
        // i1 is the row whose centre lies at or below y, i0 the one above it. With 10 rows, g 2,
        // y0 0 and y 6.5, floor(2.75) = 2 gives rows 8 and 7; the centre of row 8 is at 5, so fy
        // is 0.75 and row 7 weighs most.
        const double rowIndex = height - std::floor((y - (y0 + g / 2)) / g);
        const int i1 = ClampIndex(rowIndex, height);
        const int i0 = ClampIndex(rowIndex - 1, height);
        const double fy = (y - (y0 + (height - i1 + 0.5) * g)) / g;
        for (int c = 1; c <= ncols; ++c)
        {
            // Masked cells keep the mask's own value, which may lie below kNodata. A null mask
            // leaves no cell out.
            if (mask != nullptr && mask[r][c] <= kNodata)
            {
                target[r][c] = mask[r][c];
                continue;
            }
            const double x = xllcorner + (c - 1) * cellsize;
            // Columns count from the left: with g 2, x0 0 and x 6.5 this is column 3, whose centre
            // is at 5, so fx below is 0.75.
            const double columnIndex = std::floor((x - (x0 + g / 2)) / g) + 1;
            const int j0 = ClampIndex(columnIndex, width);
            const int j1 = ClampIndex(columnIndex + 1, width);
            const double v00 = raster[i0][j0];
            const double v01 = raster[i0][j1];
            const double v10 = raster[i1][j0];
            const double v11 = raster[i1][j1];
            // One missing neighbour makes the result missing even where its weight is 0; otherwise
            // -9999 would be blended into the value.
            if (v00 <= kNodata || v01 <= kNodata || v10 <= kNodata || v11 <= kNodata)
            {
                target[r][c] = kNodata;
                continue;
            }
            const double fx = (x - (x0 + (j0 - 0.5) * g)) / g;
            target[r][c] = v10 * (1 - fx) * (1 - fy) + v11 * fx * (1 - fy) + v00 * (1 - fx) * fy +
                           v01 * fx * fy;
        }
    }
}

// Replaces index values by f * exp(x * v), with one pair of factors up to the threshold and the
// other above it. It works in place, so a second call would convert the results again.
void ConvertGifValues(double* const* target, int ncols, int nrows, double f1, double x1, double f2,
                      double x2, int threshold)
{
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            double& v = target[r][c];
            // Nodata and 0 pass through unchanged; the exponential would turn 0 into f1 or f2.
            if (v <= kNodata || v == 0.0)
            {
                continue;
            }
            // Values may be fractions after resampling: with threshold 100, 100 takes the first
            // pair, 100.5 the second, and 250.5 becomes nodata. A threshold above 250 extends the
            // first pair beyond that limit.
            if (v <= threshold)
            {
                v = f1 * std::exp(x1 * v);
            }
            else if (v <= 250.0)
            {
                v = f2 * std::exp(x2 * v);
            }
            else
            {
                v = kNodata;
            }
        }
    }
}

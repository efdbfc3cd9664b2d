/*
 * Checks GIF decoding, file reading, bilinear resampling, conversion of palette indices to values,
 * and parsing of the five mapping parameters. Fixtures are built in memory: pixels are LZW-coded,
 * packed into bits, cut into sub-blocks and framed as a GIF, while hand-packed codes and cut files
 * supply streams that the encoder would not write. Decoded indices land in a raster counted from
 * 1, whose sentinel frame reveals writes outside it. Decoder, reader and resampler report faults
 * by throwing a std::string, the parameter parser by throwing an int code, and the tests compare
 * both exactly. A whole read follows a fixed order: screen size, raster of that size, decode,
 * close, resample, convert.
 */
#include "framework/gifgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "tests/support/tempdir.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;
// Has to differ from every value the tested functions may write, because a stray write of this
// same number would go unnoticed.
constexpr double kSentinel = 12345.0;

// A raster indexed from 1 with a frame of sentinel cells around it (row 0, row height + 1 and
// columns 0 and width + 1), so that any write outside rows 1 … height, columns 1 … width shows.
class Raster
{
public:
    // All cells lie in one block, row after row, each row width + 2 long. For 2 x 3 cells that
    // makes 4 * 5 = 20 cells, and row 1 starts at cell 5.
    Raster(int height, int width)
        : height_(height),
          width_(width),
          cells_(static_cast<std::size_t>(height + 2) * (width + 2), kSentinel),
          rows_(height + 2)
    {
        // The frame rows get pointers as well, so an access to row 0 or row height + 1 by the
        // tested code still hits owned memory and shows up in the check instead of crashing.
        for (int r = 0; r <= height + 1; ++r)
        {
            rows_[r] = &cells_[static_cast<std::size_t>(r) * (width + 2)];
        }
        // Only the inside is zeroed, the frame keeps the sentinel. A cell that the tested code
        // never writes therefore reads 0, which the test of the missing geo-reference relies on.
        for (int r = 1; r <= height; ++r)
        {
            for (int c = 1; c <= width; ++c)
            {
                rows_[r][c] = 0.0;
            }
        }
    }
    // The row pointers are constant for the callee, the cells are not: it can fill the raster but
    // cannot redirect a row.
    double* const* Rows() { return rows_.data(); }
    double At(int r, int c) const { return rows_[r][c]; }
    double& At(int r, int c) { return rows_[r][c]; }
    // An exact comparison is right here, since the sentinel is only stored and never calculated
    // with.
    bool FrameIntact() const
    {
        for (int r = 0; r <= height_ + 1; ++r)
        {
            for (int c = 0; c <= width_ + 1; ++c)
            {
                bool inside = r >= 1 && r <= height_ && c >= 1 && c <= width_;
                if (!inside && rows_[r][c] != kSentinel)
                {
                    return false;
                }
            }
        }
        return true;
    }

private:
    int height_;
    int width_;
    std::vector<double> cells_;
    // Points into cells_, so cells_ must not be resized after construction. It is declared last
    // because the constructor body needs both vectors ready.
    std::vector<double*> rows_;
};

// --- A small GIF encoder for the fixtures ----------------------------------------------------

// Packs codes from the least significant bit, as GIF image data does.
class CodePacker
{
public:
    // Places the code above the bits still waiting, then sends off whole bytes. Codes 4, 1, 1 of 3
    // bits each give 4 + (1 << 3) + (1 << 6) = 76, so byte 0x4C goes out and one bit stays. The
    // code must fit its width, or its upper bits would mix into the next code.
    void Put(int code, int width)
    {
        bits_ |= static_cast<std::uint64_t>(code) << count_;
        count_ += width;
        // After the loop fewer than 8 bits are left, so with codes of up to 12 bits the 64-bit
        // buffer cannot overflow.
        while (count_ >= 8)
        {
            bytes_.push_back(static_cast<std::uint8_t>(bits_ & 0xFF));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Fills the last byte up with zero bits. The bytes already packed are kept, so codes put after
    // this call would start at a new byte behind them.
    Bytes Finish()
    {
        if (count_ > 0)
        {
            bytes_.push_back(static_cast<std::uint8_t>(bits_ & 0xFF));
        }
        bits_ = 0;
        count_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

// Codes with explicit widths, for hand-made streams.
Bytes PackCodes(const std::vector<std::pair<int, int>>& codesAndWidths)
{
    // Nothing is checked or widened here: the caller chooses each width, which is what allows
    // streams a real encoder would not write.
    CodePacker packer;
    for (auto [code, width] : codesAndWidths)
    {
        packer.Put(code, width);
    }
    return packer.Finish();
}

// LZW encoder of the GIF kind. The code width follows the reader: it defines a table entry one
// code later than the writer and widens when its next free code reaches 2^width.
Bytes LzwEncode(const Bytes& pixels, int minCodeSize, bool clearWhenFull = true)
{
    // Every pixel must be below this code. A larger one would be read as a clear code, an end code
    // or a table entry.
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    CodePacker packer;
    // The three reader variables replay what a decoder knows after each code, so each code is
    // written with the width at which it will be read.
    int readerNext = endCode + 1;
    int readerWidth = minCodeSize + 1;
    bool readerHasPrevious = false;
    // Writes a code at the current width first and updates the width afterwards, since the decoder
    // too can widen only once it has read the code.
    auto put = [&](int code)
    {
        packer.Put(code, readerWidth);
        if (code == clearCode)
        {
            readerNext = endCode + 1;
            readerWidth = minCodeSize + 1;
            readerHasPrevious = false;
            return;
        }
        // The first code after a clear defines no entry, as there is no earlier string to extend;
        // each later one defines one until all 4096 codes are taken. With 2-bit pixels the first
        // free code is 6, so the third code after the clear brings it to 8 and the fourth is
        // written in 4 bits.
        if (readerHasPrevious && readerNext < 4096)
        {
            ++readerNext;
            // GIF codes end at 12 bits, so a full table keeps this width until the next clear.
            if (readerNext == (1 << readerWidth) && readerWidth < 12)
            {
                ++readerWidth;
            }
        }
        readerHasPrevious = true;
    };

    // Maps a string's code and the pixel that follows it to the code of the longer string. Single
    // pixels need no entry, because their code is the pixel itself.
    std::map<std::pair<int, int>, int> table;
    int next = endCode + 1;
    put(clearCode);
    if (!pixels.empty())
    {
        int prefix = pixels[0];
        for (std::size_t k = 1; k < pixels.size(); ++k)
        {
            const int pixel = pixels[k];
            auto found = table.find({prefix, pixel});
            if (found != table.end())
            {
                // The string so far plus this pixel is known, so nothing is written yet and the
                // search goes on for a longer match.
                prefix = found->second;
                continue;
            }
            put(prefix);
            // Once the table is full and no clear is wanted, the entries stay frozen and go on
            // being used for matches.
            if (next < 4096)
            {
                table[{prefix, pixel}] = next++;
            }
            else if (clearWhenFull)
            {
                // The clear goes out after the pending string but before the new one, so both
                // sides drop their tables at the same point. The current pixel then starts the
                // first string of the new table.
                put(clearCode);
                table.clear();
                next = endCode + 1;
            }
            prefix = pixel;
        }
        // The loop writes a string only when the next pixel breaks it, so the last one is still
        // pending here.
        put(prefix);
    }
    // Bypasses the lambda because no further code follows. The width is the one left by the last
    // code, which may just have widened it.
    packer.Put(endCode, readerWidth);
    return packer.Finish();
}

// Puts a length byte before each piece and a zero length at the end: 24 bytes in pieces of 7
// become 7, 7, 7 and 3. The block size must lie in 1 to 255, since 0 would never advance and a
// larger length does not fit its byte. Empty data give the terminator alone.
Bytes SubBlocks(const Bytes& data, std::size_t blockSize, bool terminator = true)
{
    Bytes out;
    for (std::size_t pos = 0; pos < data.size(); pos += blockSize)
    {
        std::size_t n = std::min(blockSize, data.size() - pos);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    if (terminator)
    {
        out.push_back(0);
    }
    return out;
}

// The tests fill this with designated initializers, which C++ requires in declaration order, so
// moving a field can break their compilation.
struct ImageOptions
{
    // Has to cover the largest pixel of the image: 4 allows indices 0 to 15.
    int minCodeSize = 8;
    bool interlaced = false;
    int localTableBits = -1;  // none; else a table of 2^(bits + 1) entries
    // The value 1 gives every data byte its own length byte, so codes are split across sub-blocks.
    std::size_t blockSize = 255;
    bool clearWhenFull = true;
};

// Each call appends to one byte string and returns the builder, so the order of calls is the order
// in the file. Nothing checks that the parts agree, which lets the malformed cases leave out,
// repeat or contradict parts.
class GifBuilder
{
public:
    // Writes 6 bytes of signature, 7 of screen descriptor and then the colour table. The default
    // table has 2 entries, so the image starts at byte 19. A negative table size leaves the table
    // out.
    GifBuilder& Header(int width, int height, const std::string& signature = "GIF89a",
                       int globalTableBits = 0)
    {
        Append(signature);
        Word(width);
        Word(height);
        // Bit 0x80 announces the global table and the low bits carry its size, so flag and table
        // have to be written under the same condition.
        bytes_.push_back(globalTableBits >= 0 ? static_cast<std::uint8_t>(0x80 | globalTableBits)
                                              : 0);
        bytes_.push_back(0);  // background colour
        bytes_.push_back(0);  // aspect ratio
        if (globalTableBits >= 0)
        {
            ColourTable(globalTableBits);
        }
        return *this;
    }
    GifBuilder& Extension(std::uint8_t label, const std::string& payload)
    {
        bytes_.push_back(0x21);
        bytes_.push_back(label);
        // Pieces of 7 bytes spread longer payloads over several sub-blocks, so a decoder has to
        // follow the whole chain to skip them.
        Raw(SubBlocks(Bytes(payload.begin(), payload.end()), 7));
        return *this;
    }
    GifBuilder& GraphicControl(std::uint8_t terminator = 0)
    {
        // Written byte by byte, not through SubBlocks, so that a test can replace the closing
        // zero.
        return Raw({0x21, 0xF9, 4, 0x01, 0x0A, 0x00, 0xFF, terminator});
    }
    // Descriptor and local colour table of an image of the given size.
    GifBuilder& Descriptor(int width, int height, const ImageOptions& options = {})
    {
        bytes_.push_back(0x2C);
        Word(0);
        Word(0);
        Word(width);
        Word(height);
        // Bit 0x40 marks interlaced rows. It sets only the flag: the caller passes the pixels
        // already in stored order.
        std::uint8_t packed = options.interlaced ? 0x40 : 0;
        if (options.localTableBits >= 0)
        {
            packed |= static_cast<std::uint8_t>(0x80 | options.localTableBits);
        }
        bytes_.push_back(packed);
        if (options.localTableBits >= 0)
        {
            ColourTable(options.localTableBits);
        }
        return *this;
    }
    // The size goes into the descriptor only and is not compared with the number of pixels.
    GifBuilder& Image(int width, int height, const Bytes& pixels, const ImageOptions& options = {})
    {
        Descriptor(width, height, options);
        bytes_.push_back(static_cast<std::uint8_t>(options.minCodeSize));
        return Raw(SubBlocks(LzwEncode(pixels, options.minCodeSize, options.clearWhenFull),
                             options.blockSize));
    }
    GifBuilder& Raw(const Bytes& raw)
    {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }
    GifBuilder& Trailer() { return Raw({0x3B}); }
    // Refers to the builder's own bytes, so the result of a temporary builder must be copied
    // within the same expression, as the test cases do.
    const Bytes& Get() const { return bytes_; }
    // The file cut to its first n bytes.
    Bytes Cut(std::size_t n) const { return Bytes(bytes_.begin(), bytes_.begin() + n); }
    std::size_t Size() const { return bytes_.size(); }

private:
    void Append(const std::string& text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
    // GIF words put the low byte first: 300 becomes 0x2C, 0x01.
    void Word(int value)
    {
        bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    void ColourTable(int bits)
    {
        // The table holds 2^(bits + 1) entries of 3 bytes, so 3 bits mean 16 entries and 48 bytes.
        // One filler value is enough, because the tests compare indices and not colours.
        bytes_.insert(bytes_.end(), static_cast<std::size_t>(3) << (bits + 1), 0x55);
    }

    Bytes bytes_;
};

// The palette has just 2 entries whatever the pixels are. Indices up to 255 are still expected
// back, so the decoder must not limit them to the palette.
Bytes SimpleGif(int width, int height, const Bytes& pixels, const ImageOptions& options = {})
{
    return GifBuilder().Header(width, height).Image(width, height, pixels, options).Trailer().Get();
}

// Reproducible noise, so that the string table fills up.
Bytes NoisePixels(std::size_t count, int levels)
{
    Bytes pixels(count);
    std::uint32_t state = 12345;
    for (std::uint8_t& p : pixels)
    {
        // A linear congruential generator whose unsigned overflow wraps by definition, so every
        // platform gets the same pixels. The low bits of such a generator repeat quickly, hence
        // the shift by 16 below.
        state = state * 1103515245u + 12345u;
        // Yields 0 to levels - 1. Levels must be 1 to 256, and no more than the code size used for
        // the image can hold.
        p = static_cast<std::uint8_t>((state >> 16) % static_cast<std::uint32_t>(levels));
    }
    return pixels;
}

// Index 255 stands for nodata in a decoded raster; every other index arrives as its own number.
double ValueOfIndex(std::uint8_t index)
{
    return index == 255 ? -9999.0 : index;
}

// Decodes a file into a fresh raster of its screen size and returns the text thrown, if any.
std::optional<std::string> DecodeInto(const Bytes& file, Raster& raster, int width, int height)
{
    // Only a std::string counts as a reported fault. Any other exception passes through and fails
    // the test.
    try
    {
        DecodeGif(file, raster.Rows(), width, height);
    }
    catch (const std::string& text)
    {
        return text;
    }
    return std::nullopt;
}

// A failed ASSERT leaves this helper but not the calling test, so after a wrong cell the frame
// check is skipped and the caller goes on.
void ExpectRaster(const Raster& raster, int width, int height, const Bytes& rowMajorIndices)
{
    ASSERT_EQ(rowMajorIndices.size(), static_cast<std::size_t>(width) * height);
    for (int r = 1; r <= height; ++r)
    {
        for (int c = 1; c <= width; ++c)
        {
            // Turns the position counted from 1 into an offset: row 2, column 1 at width 3 is
            // index 3.
            std::uint8_t index = rowMajorIndices[static_cast<std::size_t>(r - 1) * width + (c - 1)];
            ASSERT_EQ(raster.At(r, c), ValueOfIndex(index)) << "row " << r << ", column " << c;
        }
    }
    EXPECT_TRUE(raster.FrameIntact());
}

// --- Decoding ---------------------------------------------------------------------------------

struct DecodeCase
{
    const char* name;
    Bytes file;
    int width;
    int height;
    Bytes expected;  // palette indices, row by row from the top
};

std::vector<DecodeCase> ValidCases()
{
    std::vector<DecodeCase> cases;
    // Indices 0 to 3 are just what 2-bit codes can hold.
    const Bytes small = {0, 1, 2, 3, 1, 0};
    cases.push_back(
        {"GIF87a with 2-bit codes",
         GifBuilder().Header(3, 2, "GIF87a").Image(3, 2, small, {.minCodeSize = 2}).Trailer().Get(),
         3, 2, small});

    const Bytes allNodata(12, 255);
    cases.push_back(
        {"index 255 everywhere gives nodata", SimpleGif(4, 3, allNodata), 4, 3, allNodata});

    const Bytes noise = NoisePixels(16 * 16, 16);
    cases.push_back({"codes straddle one-byte sub-blocks",
                     SimpleGif(16, 16, noise, {.minCodeSize = 4, .blockSize = 1}), 16, 16, noise});

    // With 8-bit pixels the table starts at code 258 and has room for 3838 entries, which 10,000
    // noisy pixels use up. The noise may contain 255, which is then expected as nodata.
    const Bytes big = NoisePixels(100 * 100, 256);
    cases.push_back(
        {"a full string table is cleared by the writer", SimpleGif(100, 100, big), 100, 100, big});
    cases.push_back({"a full string table stays in use without a clear code",
                     SimpleGif(100, 100, big, {.clearWhenFull = false}), 100, 100, big});

    // In a run the writer uses an entry at once: for 7, 7, 7 it sends 7 and then 258, while the
    // reader's next free code is still 258. The reader has to build that string from the previous
    // one plus its first pixel.
    const Bytes runs(50 * 20, 7);
    cases.push_back(
        {"long runs use the entry being defined", SimpleGif(50, 20, runs), 50, 20, runs});

    const Bytes two = {5, 6, 7, 8};
    cases.push_back({"extensions before, between and after images are skipped",
                     GifBuilder()
                         .Header(2, 2)
                         .Extension(0xFF, "NETSCAPE2.0\x01\x00\x00")
                         .Extension(0xFE, "made by the test encoder")
                         .GraphicControl()
                         .Extension(0x01, "plain text block payload")
                         .Image(2, 2, two)
                         .Extension(0xFE, "comment after the image")
                         .Trailer()
                         .Get(),
                     2, 2, two});
    cases.push_back({"local colour table and no global one",
                     GifBuilder()
                         .Header(2, 2, "GIF89a", -1)
                         .Image(2, 2, two, {.minCodeSize = 4, .localTableBits = 3})
                         .Trailer()
                         .Get(),
                     2, 2, two});

    // Interlaced rows are stored 1, 9 | 5 | 3, 7 | 2, 4, 6, 8, 10.
    cases.push_back(
        {"interlaced rows are put back in order",
         GifBuilder()
             .Header(1, 10)
             .Image(1, 10, {1, 9, 5, 3, 7, 2, 4, 6, 8, 10}, {.minCodeSize = 4, .interlaced = true})
             .Trailer()
             .Get(),
         1,
         10,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});

    // The 1 x 1 image changes one cell from 1 to 9 and the other three keep the first image, so
    // the decoder must not reset the raster between images.
    cases.push_back(
        {"a second image overwrites from the top left",
         GifBuilder().Header(2, 2).Image(2, 2, {1, 2, 3, 4}).Image(1, 1, {9}).Trailer().Get(),
         2,
         2,
         {9, 2, 3, 4}});

    // Hand-packed: clear, 1, 1, entry 6 ("1 1", defines 7 = "1 1 1" and widens to 4 bits),
    // entry 8 (the one being defined: "1 1 1"), end.
    cases.push_back(
        {"hand-packed codes widen when the next free code reaches 8",
         GifBuilder()
             .Header(7, 1)
             .Descriptor(7, 1)
             .Raw({2})
             .Raw(SubBlocks(PackCodes({{4, 3}, {1, 3}, {1, 3}, {6, 3}, {8, 4}, {5, 4}}), 255))
             .Trailer()
             .Get(),
         7,
         1,
         {1, 1, 1, 1, 1, 1, 1}});

    // The well-known smallest GIF: one transparent pixel of index 0.
    cases.push_back(
        {"the one-pixel GIF",
         {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
          0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B},
         1,
         1,
         {0}});

    cases.push_back({"bytes after the trailer are ignored",
                     GifBuilder().Header(2, 2).Image(2, 2, two).Trailer().Raw({1, 2, 3}).Get(), 2,
                     2, two});
    return cases;
}

TEST(GifDecode, DecodesPaletteIndicesRowByRow)
{
    for (const DecodeCase& c : ValidCases())
    {
        SCOPED_TRACE(c.name);
        GifScreenSize size = ReadGifScreenSize(c.file);
        // The size is asserted before decoding, because the raster below is allocated from the
        // expected size. A failure here ends the test, including the cases that remain.
        ASSERT_EQ(size.width, c.width);
        ASSERT_EQ(size.height, c.height);
        Raster raster(c.height, c.width);
        std::optional<std::string> error = DecodeInto(c.file, raster, c.width, c.height);
        // The text is dereferenced only when the assertion fails, and then it is present.
        ASSERT_FALSE(error.has_value()) << *error;
        ExpectRaster(raster, c.width, c.height, c.expected);
    }
}

// The raster size defaults to 2 x 2 to match most of the fixtures, so that a case reaches the
// fault it is about and not the size mismatch.
struct MalformedCase
{
    const char* name;
    Bytes file;
    std::string expected;
    int width = 2;  // raster handed to the decoder
    int height = 2;
};

std::vector<MalformedCase> MalformedCases()
{
    const Bytes four = {1, 2, 3, 4};
    // Layout of this 40-byte file: image descriptor at 19, minimum code size at 29, sub-block
    // length at 30, 7 data bytes from 31, terminator at 38, trailer at 39. The cuts and byte
    // positions below follow from it, so a change to the fixture moves them.
    const GifBuilder good = GifBuilder().Header(2, 2).Image(2, 2, four).Trailer();
    const std::size_t headerSize = 13 + 6;  // signature, screen, 2-entry colour table
    std::vector<MalformedCase> cases;

    cases.push_back({"empty file", {}, "unexpected end of file in the signature at byte 0"});
    Bytes badSignature = good.Get();
    badSignature[4] = '0';
    cases.push_back({"bad signature", badSignature, "bad signature, not GIF87a or GIF89a"});
    cases.push_back({"file cut in the screen descriptor", good.Cut(10),
                     "unexpected end of file in the logical screen descriptor at byte 10"});
    cases.push_back({"file cut in the global colour table", good.Cut(16),
                     "unexpected end of file in the global colour table at byte 16"});
    cases.push_back({"empty screen", GifBuilder().Header(0, 3).Image(1, 1, {1}).Trailer().Get(),
                     "empty logical screen of 0 x 3 pixels"});
    cases.push_back({"screen differs from the raster", good.Get(),
                     "logical screen of 2 x 2 pixels does not match the raster of 3 x 2 pixels", 3,
                     2});
    // Leaves the introducer at byte 19 and 4 of the 9 descriptor bytes after it.
    cases.push_back({"file cut in the image descriptor", good.Cut(headerSize + 5),
                     "unexpected end of file in the image descriptor at byte 24"});

    // Image data of the good file: minimum code size at 29, one sub-block from 30.
    const std::size_t dataStart = headerSize + 10;
    // Read from the file instead of written as a number. Six codes of 9 bits make 54 bits, thus 7
    // bytes.
    const std::size_t blockSize = good.Get()[dataStart + 1];
    // Keeps the length byte at 30 and a single data byte at 31.
    cases.push_back({"sub-block cut short", good.Cut(dataStart + 3),
                     "sub-block at byte 30 announces " + std::to_string(blockSize) +
                         " bytes, but the file ends after 1"});
    cases.push_back({"file cut between sub-blocks", good.Cut(dataStart + 2 + blockSize),
                     "unexpected end of file in the image data at byte " +
                         std::to_string(dataStart + 2 + blockSize)});
    cases.push_back(
        {"file ends before the trailer", good.Cut(good.Size() - 1),
         "unexpected end of file before the trailer at byte " + std::to_string(good.Size() - 1)});

    // Wraps hand-made codes in an otherwise valid 2 x 2 file, so the image data are the only
    // fault.
    auto withCodes = [](int minCodeSize, const std::vector<std::pair<int, int>>& codes)
    {
        return GifBuilder()
            .Header(2, 2)
            .Descriptor(2, 2)
            .Raw({static_cast<std::uint8_t>(minCodeSize)})
            .Raw(SubBlocks(PackCodes(codes), 255))
            .Trailer()
            .Get();
    };
    // After the clear and one pixel no entry exists yet, so 258 is the highest code allowed, as
    // the entry being defined.
    cases.push_back({"code above the next free code",
                     withCodes(8, {{256, 9}, {1, 9}, {300, 9}, {257, 9}}),
                     "invalid LZW code 300 above the next free code 258"});
    // The two pixels before the second clear define entry 6 and move the next free code to 7. The
    // clear has to take it back to 6. Code 7 also has no code before it, so this case fixes which
    // of the two faults is reported.
    cases.push_back({"code above the next free code after a clear",
                     withCodes(2, {{4, 3}, {1, 3}, {1, 3}, {4, 3}, {7, 3}, {5, 3}}),
                     "invalid LZW code 7 above the next free code 6"});
    // Code 258 would be the entry being defined, but right after a clear there is no previous
    // string to build it from.
    cases.push_back({"table entry without a preceding code", withCodes(8, {{256, 9}, {258, 9}}),
                     "invalid LZW code 258 without a preceding code"});
    cases.push_back({"minimum code size above 8", withCodes(9, {{512, 10}, {513, 10}}),
                     "invalid LZW minimum code size 9"});
    cases.push_back(
        {"minimum code size 1", withCodes(1, {{2, 2}, {3, 2}}), "invalid LZW minimum code size 1"});
    // Three 9-bit codes fill 27 bits and are padded to 32, and the 5 bits left over must not be
    // read as another code.
    cases.push_back({"data end without an end code", withCodes(8, {{256, 9}, {1, 9}, {2, 9}}),
                     "image data end without the LZW end code after 2 of 4 pixels"});
    cases.push_back({"image larger than the screen",
                     GifBuilder().Header(2, 2).Image(5, 1, {1, 2, 3, 4, 5}).Trailer().Get(),
                     "image data exceed the logical screen of 2 x 2 pixels"});
    // The width fits and only the height is too large. Interlaced rows come in the order 1, 3, 2,
    // so the row below the screen is already the second one.
    cases.push_back({"interlaced image larger than the screen",
                     GifBuilder()
                         .Header(2, 2)
                         .Image(2, 3, {1, 2, 3, 4, 5, 6}, {.interlaced = true})
                         .Trailer()
                         .Get(),
                     "image data exceed the logical screen of 2 x 2 pixels"});
    cases.push_back({"no image before the trailer", GifBuilder().Header(2, 2).Trailer().Get(),
                     "no image found before the trailer"});
    // The text is compared in full, including its capitals and the closing line break.
    cases.push_back({"graphic control block not ended by 0",
                     GifBuilder().Header(2, 2).GraphicControl(7).Image(2, 2, four).Trailer().Get(),
                     "Graphics COntrol extension found, but block end not found as 0x00 after 4 "
                     "bytes\n"});
    // The number is expected in hexadecimal without a leading zero. An unknown introducer, as in
    // the next case, gives the same wording.
    cases.push_back({"unknown extension label",
                     GifBuilder().Header(2, 2).Raw({0x21, 0x02, 0}).Image(2, 2, four).Get(),
                     "invalid extension type ID \"0x2\" found"});
    cases.push_back({"unknown introducer", GifBuilder().Header(2, 2).Raw({0xAB}).Get(),
                     "invalid extension type ID \"0xAB\" found"});
    // The extension starts at 19 with introducer and label, which puts the length byte at 21.
    cases.push_back({"comment sub-block cut short",
                     GifBuilder().Header(2, 2).Raw({0x21, 0xFE, 20, 'a', 'b'}).Get(),
                     "sub-block at byte 21 announces 20 bytes, but the file ends after 2"});
    cases.push_back({"graphic control block cut short",
                     GifBuilder().Header(2, 2).Raw({0x21, 0xF9, 4, 1, 2}).Get(),
                     "unexpected end of file in the extension at byte 24"});
    return cases;
}

TEST(GifDecode, EndsWithATextOnMalformedFiles)
{
    for (const MalformedCase& c : MalformedCases())
    {
        SCOPED_TRACE(c.name);
        Raster raster(c.height, c.width);
        std::optional<std::string> error = DecodeInto(c.file, raster, c.width, c.height);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, c.expected);
        // A decode that fails halfway may have filled cells inside the raster, but it must not
        // have written outside.
        EXPECT_TRUE(raster.FrameIntact());
    }
}

TEST(GifDecode, ScreenSizeNeedsSignatureAndDescriptor)
{
    struct Case
    {
        const char* name;
        Bytes head;
        std::string expected;
    };
    // Except for the short one, the heads are 13 bytes long and hold no colour table or image,
    // since the size query needs only signature and descriptor.
    const Case kCases[] = {
        {"short",
         {'G', 'I', 'F', '8', '9', 'a', 3, 0},
         "unexpected end of file in the logical screen descriptor at byte 8"},
        {"not a GIF",
         {'G', 'I', 'F', '8', 'x', 'a', 3, 0, 2, 0, 0, 0, 0},
         "bad signature, not GIF87a or GIF89a"},
        {"zero height",
         {'G', 'I', 'F', '8', '7', 'a', 3, 0, 0, 0, 0, 0, 0},
         "empty logical screen of 3 x 0 pixels"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            ReadGifScreenSize(c.head);
            // Reached only if nothing was thrown, so a missing fault cannot pass unnoticed.
            ADD_FAILURE() << "no text thrown";
        }
        catch (const std::string& text)
        {
            EXPECT_EQ(text, c.expected);
        }
    }
    // Both bytes of each word matter: 0x012C is 300 and 0x0203 is 515, while swapped bytes would
    // give 11265 and 770.
    GifScreenSize size =
        ReadGifScreenSize(Bytes{'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0x03, 0x02, 0, 0, 0});
    EXPECT_EQ(size.width, 300);
    EXPECT_EQ(size.height, 515);
}

// --- The reader of a file -----------------------------------------------------------------------

class GifReaderTest : public tarnutest::TempDirTest
{
protected:
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        std::string path = dir_.File(name);
        // Binary mode prevents line-end translation from changing image bytes, and truncation lets
        // a second call replace the file. The stream closes on return, so the caller finds the
        // bytes on disk.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

TEST_F(GifReaderTest, ReadsScreenSizeThenDecodesTheFile)
{
    const Bytes pixels = {10, 20, 30, 40, 50, 255};
    GifReader reader(Write("rain.gif", SimpleGif(3, 2, pixels)));
    int width = 0;
    int height = 0;
    // Has to come before Decode, which takes no size: the caller needs it to allocate the raster,
    // and the reader checks the file against it.
    reader.ReadScreenSize(width, height);
    ASSERT_EQ(width, 3);
    ASSERT_EQ(height, 2);
    Raster raster(height, width);
    reader.Decode(raster.Rows());
    reader.Close();
    ExpectRaster(raster, 3, 2, pixels);
}

TEST_F(GifReaderTest, ReportsFileFaultsAsTexts)
{
    // Turns a thrown text into a return value. The substitute text at the end makes a missing
    // throw fail the comparison with something readable.
    auto textOf = [](auto&& action) -> std::string
    {
        try
        {
            action();
        }
        catch (const std::string& text)
        {
            return text;
        }
        return "(no text)";
    };
    int width = 0;
    int height = 0;
    // Constructed outside textOf, so a missing file must not throw here but at the first read.
    GifReader missing(dir_.File("missing.gif"));
    EXPECT_EQ(textOf([&] { missing.ReadScreenSize(width, height); }), "cannot open the file");

    GifReader unsized(Write("a.gif", SimpleGif(2, 2, {1, 2, 3, 4})));
    Raster raster(2, 2);
    EXPECT_EQ(textOf([&] { unsized.Decode(raster.Rows()); }),
              "logical screen size not read before decoding");

    // The file grows between the two reads: the raster of the first size must stay untouched.
    std::string path = Write("b.gif", SimpleGif(2, 2, {1, 2, 3, 4}));
    GifReader changing(path);
    changing.ReadScreenSize(width, height);
    // Decoding 16 pixels into the 2 x 2 raster would overrun it, so Decode has to compare the size
    // again and not rely on the earlier read.
    Write("b.gif", SimpleGif(4, 4, Bytes(16, 9)));
    EXPECT_EQ(textOf([&] { changing.Decode(raster.Rows()); }),
              "logical screen of 4 x 4 pixels does not match the raster of 2 x 2 pixels");
    changing.Close();
    EXPECT_TRUE(raster.FrameIntact());
}

// --- Resampling -------------------------------------------------------------------------------

// Raster of 3 rows and 4 columns, cells 10 wide, lower-left corner (0, 0): the centre of row i is
// at y = (3 - i + 0.5) * 10, of column j at x = (j - 0.5) * 10; the value of (i, j) is 10 i + j.
class ResampleTest : public ::testing::Test
{
protected:
    // The values rise linearly in both directions, so an interpolated result tells which rows and
    // columns were used and with what weights.
    ResampleTest() : raster_(3, 4)
    {
        for (int i = 1; i <= 3; ++i)
        {
            for (int j = 1; j <= 4; ++j)
            {
                raster_.At(i, j) = 10.0 * i + j;
            }
        }
    }
    // One target cell whose lower-left corner is (x, y).
    double SampleAt(double x, double y, const double* maskValue = nullptr)
    {
        Raster target(1, 1);
        Raster mask(1, 1);
        if (maskValue != nullptr)
        {
            mask.At(1, 1) = *maskValue;
        }
        // The lower-left corner of a target cell is the sampled point, not its centre: (25, 15)
        // returns exactly the value of raster cell (2, 3).
        ResampleBilinear(raster_.Rows(), 4, 3, 0.0, 0.0, 10.0, x, y, 1.0, target.Rows(), 1, 1,
                         maskValue != nullptr ? mask.Rows() : nullptr);
        EXPECT_TRUE(target.FrameIntact());
        return target.At(1, 1);
    }

    Raster raster_;
};

TEST_F(ResampleTest, InterpolatesBetweenRasterCentres)
{
    struct Case
    {
        const char* name;
        double x;
        double y;
        double expected;
    };
    // Worked example for (7.5, 17.5): it lies at column 1.25 and row 1.75, so 10 * 1.75 + 1.25 =
    // 18.75. Outside the outermost centres the nearest row or column counts: x = 2 is left of the
    // first centre at 5, so column 1 is used, and y = 20 gives row 1.5, hence 15 + 1 = 16.
    const Case kCases[] = {
        {"on the centre of (2, 3)", 25.0, 15.0, 23.0},
        {"midway between four centres", 10.0, 20.0, 16.5},
        {"a quarter beyond the centre of (2, 1)", 7.5, 17.5, 18.75},
        {"left of column 1: vertical only", 2.0, 20.0, 16.0},
        {"above row 1", 15.0, 40.0, 12.0},
        {"below the last row, right of the last column", 50.0, -10.0, 34.0},
        {"far outside clamps to the corner", 1e4, -1e4, 34.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Far outside, the cancelling weights grow to 1e6 and cost their rounding.
        EXPECT_NEAR(SampleAt(c.x, c.y), c.expected, std::abs(c.x) > 100.0 ? 1e-6 : 1e-12);
    }
}

TEST_F(ResampleTest, NodataInTheNeighbourhoodOrMaskWins)
{
    // Both mask codes are expected back unchanged, so the result keeps apart which of them blocked
    // the cell.
    const double maskNodata = -9999.0;
    const double maskOther = -99999.0;
    const double maskInside = 1.0;
    EXPECT_EQ(SampleAt(25.0, 15.0, &maskNodata), -9999.0);
    EXPECT_EQ(SampleAt(25.0, 15.0, &maskOther), -99999.0);
    EXPECT_EQ(SampleAt(25.0, 15.0, &maskInside), 23.0);

    // One nodata cell among the four makes the whole result nodata; averaging it in would give a
    // large negative number that looks like data. The fixture is built anew for each test, so the
    // change stays local.
    raster_.At(1, 2) = -9999.0;
    EXPECT_EQ(SampleAt(10.0, 20.0), -9999.0);  // (1, 2) is one of the four
    EXPECT_EQ(SampleAt(25.0, 15.0), 23.0);     // uses (1, 3), (1, 4), (2, 3), (2, 4)
}

TEST_F(ResampleTest, TargetRowsRunFromTheTop)
{
    // Lower-left corners on the raster centres of rows 2 and 3, columns 1 to 3.
    Raster target(2, 3);
    // The lower target row has its corners at y = 5, the centres of raster row 3, and the upper
    // one at y = 15, those of row 2. Target cell (1, 1) therefore gets 21.
    ResampleBilinear(raster_.Rows(), 4, 3, 0.0, 0.0, 10.0, 5.0, 5.0, 10.0, target.Rows(), 3, 2,
                     nullptr);
    for (int r = 1; r <= 2; ++r)
    {
        for (int c = 1; c <= 3; ++c)
        {
            EXPECT_DOUBLE_EQ(target.At(r, c), 10.0 * (r + 1) + c) << r << "," << c;
        }
    }
    EXPECT_TRUE(target.FrameIntact());
}

TEST_F(ResampleTest, RefusesAMissingGeoReference)
{
    Raster target(1, 1);
    try
    {
        // A raster cell size of 0 stands for a missing geo-reference and must be refused before it
        // is used as a divisor.
        ResampleBilinear(raster_.Rows(), 4, 3, 0.0, 0.0, 0.0, 5.0, 5.0, 10.0, target.Rows(), 1, 1,
                         nullptr);
        ADD_FAILURE() << "no text thrown";
    }
    catch (const std::string& text)
    {
        EXPECT_EQ(text, "no geo-reference for GIF input (raster cell size 0)");
    }
    // Still the initial 0, so the refusal comes before any write to the target.
    EXPECT_EQ(target.At(1, 1), 0.0);
}

// --- Conversion -------------------------------------------------------------------------------

TEST(GifConversion, TwoExponentialSegments)
{
    const double f1 = 8.916787e-5;
    const double x1 = 0.0767528404;
    const double f2 = 6.00e-006;
    const double x2 = 0.098;
    struct Case
    {
        const char* name;
        double index;
        double expected;
    };
    // The cases sit on the borders of the rules: -9999 and below stay, 0 stays 0 although the
    // formula would give f1, values up to and including the threshold use f1 and x1, those up to
    // 250 use f2 and x2, and anything higher becomes -9999.
    const Case kCases[] = {
        {"nodata stays", -9999.0, -9999.0},
        {"below nodata stays", -99999.0, -99999.0},
        {"zero is exactly zero", 0.0, 0.0},
        {"negative index uses the lower segment", -3.0, f1 * std::exp(-3.0 * x1)},
        {"index 1", 1.0, f1 * std::exp(x1)},
        {"threshold uses the lower segment", 127.0, f1 * std::exp(127.0 * x1)},
        {"half above the threshold uses the upper", 127.5, f2 * std::exp(127.5 * x2)},
        {"250 still converts", 250.0, f2 * std::exp(250.0 * x2)},
        {"above 250 is nodata", 250.25, -9999.0},
    };
    const int n = static_cast<int>(std::size(kCases));
    Raster grid(1, n);
    for (int c = 1; c <= n; ++c)
    {
        grid.At(1, c) = kCases[c - 1].index;
    }
    // Converts in place, so the indices are gone afterwards and the expected values have to come
    // from the case table.
    ConvertGifValues(grid.Rows(), n, 1, f1, x1, f2, x2, 127);
    for (int c = 1; c <= n; ++c)
    {
        SCOPED_TRACE(kCases[c - 1].name);
        EXPECT_DOUBLE_EQ(grid.At(1, c), kCases[c - 1].expected);
    }
    EXPECT_TRUE(grid.FrameIntact());
}

// --- The whole read, in the grid reader's order --------------------------------------------------

TEST_F(GifReaderTest, DecodeResampleAndConvertAGrid)
{
    struct Case
    {
        const char* name;
        Bytes pixels;  // 2 x 2 raster
        std::vector<double> expected;
    };
    const double f1 = 2.0;
    const double x1 = 0.5;
    const double f2 = 3.0;
    const double x2 = 0.25;
    // With threshold 2, index 1 takes the lower segment and 3 the upper one, 3 * exp(0.75). Index
    // 250 would convert too, but its cell is masked out.
    const Case kCases[] = {
        {"indices become values",
         {0, 1, 3, 250},
         {0.0, f1 * std::exp(x1), f2 * std::exp(3 * x2), -99999.0}},
        {"index 255 everywhere gives nodata where the mask allows",
         {255, 255, 255, 255},
         {-9999.0, -9999.0, -9999.0, -99999.0}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        GifReader reader(Write("grid.gif", SimpleGif(2, 2, c.pixels)));
        int width = 0;
        int height = 0;
        reader.ReadScreenSize(width, height);
        Raster raster(height, width);
        reader.Decode(raster.Rows());
        reader.Close();
        // Model cells 100 wide whose lower-left corners fall on the raster centres; the last
        // cell is outside the mask.
        Raster grid(2, 2);
        Raster mask(2, 2);
        // The other mask cells keep their initial 0, which lets the samples through.
        mask.At(2, 2) = -99999.0;
        // The raster starts at (1000, 2000) with cells of 100, so its lower-left centre is (1050,
        // 2050). Each model cell hits one centre and takes its index without mixing in neighbours.
        ResampleBilinear(raster.Rows(), width, height, 1000.0, 2000.0, 100.0, 1050.0, 2050.0, 100.0,
                         grid.Rows(), 2, 2, mask.Rows());
        // Runs after resampling because interpolation works on indices. The -99999 of the masked
        // cell survives, as the conversion leaves values below nodata alone.
        ConvertGifValues(grid.Rows(), 2, 2, f1, x1, f2, x2, 2);
        for (int r = 1; r <= 2; ++r)
        {
            for (int col = 1; col <= 2; ++col)
            {
                EXPECT_DOUBLE_EQ(grid.At(r, col), c.expected[(r - 1) * 2 + (col - 1)])
                    << r << "," << col;
            }
        }
    }
}

// --- Mapping parameters of the interpolation ---------------------------------------------------

class GifMappingTest : public tarnutest::TempDirTest
{
protected:
    // Declared before diag_, which receives its address: members are built in this order and
    // destroyed in reverse, so the stream outlives its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(GifMappingTest, ReadsFiveValuesInOrder)
{
    // The values are separated by blanks or a tab and may follow leading space. The threshold, an
    // integer, stands third between the two pairs. Parsed values must equal the literals exactly,
    // without a tolerance.
    GifMappingParameters p =
        ReadGifMappingParameters(" 8.916787e-5\t0.0767528404 127 6.00e-006 0.098", "rain", diag_);
    EXPECT_EQ(p.f1, 8.916787e-5);
    EXPECT_EQ(p.x1, 0.0767528404);
    EXPECT_EQ(p.threshold, 127);
    EXPECT_EQ(p.f2, 6.00e-006);
    EXPECT_EQ(p.x2, 0.098);
}

TEST_F(GifMappingTest, FewerThanFiveValuesAreFatal)
{
    // Besides missing values, a threshold that is no number and one beyond the range of a 32-bit
    // int must end in the same error.
    const char* kTexts[] = {"", "8.9e-5 0.077 127 6e-6", "8.9e-5 0.077 x 6e-6 0.098",
                            "8.9e-5 0.077 99999999999 6e-6 0.098"};
    for (const char* text : kTexts)
    {
        SCOPED_TRACE(text);
        // Replaces what earlier rounds printed, so the message found below must come from this
        // text.
        console_.str("");
        try
        {
            ReadGifMappingParameters(text, "precipitation", diag_);
            ADD_FAILURE() << "no code thrown";
        }
        catch (int code)
        {
            EXPECT_EQ(code, kMeteoInput);
        }
        // Searches for the message within the output, which leaves room for whatever the stream
        // prints around it. The name passed to the parser has to appear at its end.
        EXPECT_NE(console_.str().find(
                      "error reading the required 5 GIF-Mapping parameters f1 "
                      "(default=8.916787e-5), x1 (0.0767528404), threshold (127), f2 "
                      "(default=6.00e-006), x2 (0.098) for interpolation of precipitation"),
                  std::string::npos)
            << console_.str();
    }
}

}  // namespace

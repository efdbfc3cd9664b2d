/*
 * Checks how ReadGridGeometry gets the size, corner, cell size and nodata value of a grid from an
 * ASCII, double or float file. Each case writes zone.grd anew, reads it and compares the geometry,
 * or the thrown code and the reported message. The helpers build file contents of exactly known
 * length, because the reader also compares the claimed number of cells with the size of the file.
 * The last test covers a side effect on the handling of SIGINT.
 */
#include "framework/mpidecomposition.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "tests/support/tempdir.h"

namespace
{

// Copies the memory of the values as it is, so the bytes have the order and width of the machine
// running the test. T must be a plain number type.
template <typename T>
std::string Binary(const std::vector<T>& values)
{
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Twelve numbers: columns, rows, the corner's x and y, cell size and nodata value, then six zeros.
// As doubles they take 96 bytes, as floats 48.
const std::vector<double> kHeader = {12.0, 7.0, 3500000.5, 5200000.25, 25.0, -9999.0,
                                     0.0,  0.0, 0.0,       0.0,        0.0,  0.0};

// A count below 12 gives a header that is cut short; above 12 it would read past the end of
// kHeader.
std::vector<float> FloatHeader(std::size_t count)
{
    std::vector<float> values(kHeader.begin(), kHeader.begin() + count);
    return values;
}

// Rows of ASCII values of the shortest form, "1" and one separator each.
std::string AsciiValues(int columns, int rows)
{
    // Takes two bytes a value, so 10 columns and 10 rows give 200 bytes. No valid file can hold
    // its values in less, apart from the last separator.
    std::string values;
    for (int r = 0; r < rows; ++r)
    {
        for (int c = 0; c < columns; ++c)
        {
            values += c + 1 < columns ? "1 " : "1\n";
        }
    }
    return values;
}

class ReadGridGeometryTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

TEST_F(ReadGridGeometryTest, ReadsEveryHeaderFormat)
{
    struct Case
    {
        const char* name;
        std::string content;
        GridGeometry expected;
    };
    // The fractional counts show that 12.7 columns are cut to 12 and not rounded to 13. For the
    // centre, half of cell size 25 is taken off: 3500012.5 - 12.5 = 3500000.0. The float case
    // expects float literals, since 5200000.25 has no exact float and becomes 5200000.0.
    const Case cases[] = {
        {"ascii",
         "ncols 12\nnrows 7\nxllcorner 3500000.5\nyllcorner 5200000.25\ncellsize 25\n"
         "NODATA_value -9999\n" +
             AsciiValues(12, 7),
         {12, 7, 3500000.5, 5200000.25, 25.0, -9999.0}},
        {"ascii with fractional counts and other nodata",
         "ncols\t12.7\nnrows\t7.2\nxllcorner\t0\nyllcorner\t-10\ncellsize\t1\nnodata_value\t-1\n" +
             AsciiValues(12, 7),
         {12, 7, 0.0, -10.0, 1.0, -1.0}},
        // ESRI writes its key words in upper case and may give the centre of the lower left
        // cell: the corner lies half a cell further left and down.
        {"ascii in upper case with the centre of the corner cell",
         "NCOLS 12\nNROWS 7\nXLLCENTER 3500012.5\nyllcenter 5200012.75\nCELLSIZE 25\n"
         "NODATA_VALUE -9999\n" +
             AsciiValues(12, 7),
         {12, 7, 3500000.0, 5200000.25, 25.0, -9999.0}},
        {"binary doubles",
         Binary(kHeader) + Binary(std::vector<double>(84, 1.0)),
         {12, 7, 3500000.5, 5200000.25, 25.0, -9999.0}},
        {"binary floats",
         Binary(FloatHeader(12)) + Binary(std::vector<float>(84, 1.0F)),
         {12, 7, 3500000.5F, 5200000.25F, 25.0, -9999.0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tarnutest::WriteTextFile("zone.grd", c.content);
        // All fields are compared exactly, so a conversion that loses digits on the way would
        // show.
        const GridGeometry g = ReadGridGeometry("zone.grd", diag_);
        EXPECT_EQ(g.ncols, c.expected.ncols);
        EXPECT_EQ(g.nrows, c.expected.nrows);
        EXPECT_EQ(g.xllcorner, c.expected.xllcorner);
        EXPECT_EQ(g.yllcorner, c.expected.yllcorner);
        EXPECT_EQ(g.cellsize, c.expected.cellsize);
        EXPECT_EQ(g.nodata_value, c.expected.nodata_value);
    }
}

TEST_F(ReadGridGeometryTest, RefusesUnreadableHeaders)
{
    struct Case
    {
        const char* name;
        std::string content;  // empty: no file
        int code;
        const char* message;
    };
    // The sizes in the messages follow from the contents. The ASCII header claiming 100000 by
    // 100000 cells has 52 bytes and its values 200, together 252. The one lacking a value has 42 +
    // 5 = 47, where four values need at least 7 bytes. For the binary files, 96 + 83 * 8 = 760 and
    // 48 + 83 * 4 = 380, one short of the 12 * 7 = 84 values.
    const Case cases[] = {
        {"no file", "", kGridFileOpen, "FATAL: error opening zone.grd"},
        {"ascii value missing", "ncols 12\nnrows many\n", kGridFileRead,
         "FATAL: error reading zone.grd"},
        {"ascii without rows", "ncols 12\nnrows 0\nxll 0\nyll 0\ncs 1\nnodata -9999\n",
         kGridFileRead, "FATAL: error reading zone.grd"},
        {"double header cut short",
         Binary(std::vector<double>(kHeader.begin(), kHeader.begin() + 8)), kGridFileRead,
         "FATAL: error reading double value from the header of zone.grd"},
        {"float header cut short", Binary(FloatHeader(9)), kGridFileRead,
         "FATAL: error reading double value #10 from the header of zone.grd"},
        {"unknown format", "this is no grid, neither ascii nor binary", kGridFileRead,
         "FATAL: could not recognise file format (ascii, double or double) for zone.grd"},
        // The grid would be allocated from the header before a value is read.
        {"ascii header claiming more cells than the file holds",
         "ncols 100000\nnrows 100000\nx 0\ny 0\ncs 1\nnodata -9999\n" + AsciiValues(10, 10),
         kGridFileRead,
         "FATAL: error reading zone.grd: its header claims 100000 columns and 100000 rows, more "
         "values than the 252 bytes of the file can hold"},
        {"ascii one value short", "ncols 2\nnrows 2\nx 0\ny 0\ncs 1\nnodata -9999\n1 1\n1",
         kGridFileRead,
         "FATAL: error reading zone.grd: its header claims 2 columns and 2 rows, more values than "
         "the 47 bytes of the file can hold"},
        {"binary doubles one value short", Binary(kHeader) + Binary(std::vector<double>(83, 1.0)),
         kGridFileRead,
         "FATAL: error reading zone.grd: its header claims 12 columns and 7 rows, more values "
         "than the 760 bytes of the file can hold"},
        {"binary floats one value short",
         Binary(FloatHeader(12)) + Binary(std::vector<float>(83, 1.0F)), kGridFileRead,
         "FATAL: error reading zone.grd: its header claims 12 columns and 7 rows, more values "
         "than the 380 bytes of the file can hold"},
        {"cell size 0", "ncols 2\nnrows 2\nx 0\ny 0\ncs 0\nnodata -9999\n" + AsciiValues(2, 2),
         kCellSizeError, "FATAL: cell size 0 of zone.grd is not a length above 0"},
        {"negative cell size",
         "ncols 2\nnrows 2\nx 0\ny 0\ncs -25\nnodata -9999\n" + AsciiValues(2, 2), kCellSizeError,
         "FATAL: cell size -25 of zone.grd is not a length above 0"},
        {"binary without nodata -9999",
         Binary(std::vector<double>{12, 7, 0, 0, 25, -1, 0, 0, 0, 0, 0, 0}), kGridFileRead,
         "FATAL: could not recognise file format (ascii, double or double) for zone.grd"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the file of the case before, which would otherwise be read by a case that writes
        // none.
        std::remove("zone.grd");
        if (!c.content.empty())
        {
            tarnutest::WriteTextFile("zone.grd", c.content);
        }
        console_.str("");
        // Stays 0 if nothing is thrown, so a header accepted by mistake fails the comparison of
        // the codes.
        int code = 0;
        try
        {
            ReadGridGeometry("zone.grd", diag_);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        // The first seven characters, "FATAL: ", are left out of the search. The added line end
        // makes sure that the message stops where expected.
        EXPECT_NE(console_.str().find(std::string(c.message).substr(7) + "\n"), std::string::npos)
            << console_.str();
    }
}

// Does nothing when called; the test needs just a handler that differs from SIG_DFL.
void CountSignal(int) {}

TEST_F(ReadGridGeometryTest, LeavesCtrlCWithItsDefaultAction)
{
    tarnutest::WriteTextFile(
        "zone.grd", "ncols 2\nnrows 2\nx 0\ny 0\ncs 1\nnodata -9999\n" + AsciiValues(2, 2));
    // A handler is installed first, because with the default already in place the check below
    // would pass whatever the reader does.
    std::signal(SIGINT, CountSignal);
    ReadGridGeometry("zone.grd", diag_);
    // std::signal returns the handler that was in force, which must be the default after the read.
    // The same call leaves the default in place for later tests.
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
}

}  // namespace

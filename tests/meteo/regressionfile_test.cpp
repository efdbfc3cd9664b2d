/*
 * Writes small regression files in text and binary form and checks what RegressionFile reads back
 * from them or which fault it raises. The fixture writes the bytes, builds the reader, opens it at
 * a start date, allocates a block and then steps through the records. Thrown integer codes become
 * return values, so a test can compare the code and then search the console text for the message.
 * The reader stays in the fixture afterwards, which lets a test continue from where the stepping
 * stopped.
 */
#include "meteo/regressionfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

const std::string kTextHeader = "jr\tmo dd hh a1 g1 h1 a2 g2 h2 a3 g3 c0 cx cy\n";

// A text record of hour h whose coefficients are h + k / 100, k = 1..11.
std::string TextRecord(const std::string& date, int hour)
{
    // The value carries both the hour and the column, so a shifted field shows up: hour 2, k = 3
    // is written as " 2.030000".
    std::string line = date;
    for (int k = 1; k <= 11; ++k)
    {
        line += ' ';
        line += std::to_string(hour + k / 100.0);
    }
    line += '\n';
    return line;
}

// Appends 120 bytes in the machine's own byte order: four 64-bit integers for the date (32 bytes),
// then eleven doubles (88 bytes), with no header or separator.
void AppendBinaryRecord(std::string& bytes, std::int64_t year, std::int64_t hour)
{
    const std::int64_t date[4] = {year, 1, 1, hour};
    bytes.append(reinterpret_cast<const char*>(date), sizeof date);
    for (int k = 1; k <= 11; ++k)
    {
        const double value = static_cast<double>(hour) + k / 100.0;
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
}

class RegressionFileTest : public tarnutest::TempDirTest
{
protected:
    // The code the action throws, 0 when none.
    int Code(const std::string& content, const MeteoDate& start, int steps)
    {
        // Binary mode keeps the bytes unchanged, which the binary records need. Each call replaces
        // the previous content under the same name.
        std::FILE* out = std::fopen("regression.dat", "wb");
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
        file_ = std::make_unique<RegressionFile>(diag_, "temperature", "regression.dat");
        try
        {
            file_->Open(start);
            file_->AllocateBlock(2);
            for (int k = 0; k < steps; ++k)
            {
                // The result is ignored, so running out of records before the steps are used up
                // still returns 0; only a thrown code counts as a failure.
                file_->NextRecord(1L << 40);
            }
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }
    // The console text accumulates over all calls within one test, so a searched message must be
    // specific to its case.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // The declaration order matters: diag_ takes the address of console_, and file_ is built with
    // diag_, so destruction runs from file_ back to console_.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::unique_ptr<RegressionFile> file_;
};

TEST_F(RegressionFileTest, TextAndBinaryRecordsAgree)
{
    std::string text = kTextHeader;
    std::string binary;
    for (int hour = 0; hour < 5; ++hour)
    {
        text += TextRecord("2000 1 1 " + std::to_string(hour), hour);
        AppendBinaryRecord(binary, 2000, hour);
    }
    std::vector<std::vector<double>> seen[2];
    // Index into seen: 0 for the text content, 1 for the binary content.
    int form = 0;
    for (const std::string* content : {&text, &binary})
    {
        SCOPED_TRACE(form);
        // Blocks of two records: the start record, then three blocks to the end.
        ASSERT_EQ(Code(*content, MeteoDate{2000, 1, 1, 1}, 0), 0) << console_.str();
        EXPECT_EQ(file_->IsText(), form == 0);
        for (int pass = 0; pass < 2; ++pass)
        {
            // Open has already loaded the start record, so it is collected before the first
            // NextRecord.
            std::vector<double> record(file_->Coefficients().begin(), file_->Coefficients().end());
            seen[form].push_back(record);
            while (file_->NextRecord(1L << 40))
            {
                seen[form].emplace_back(file_->Coefficients().begin(), file_->Coefficients().end());
                // Ties the first coefficient to the date of the same record, also across block
                // boundaries.
                EXPECT_EQ(file_->Coefficients()[1], file_->Date().hour + 0.01);
            }
            // Reaching the end leaves the last record's date in place.
            EXPECT_EQ(file_->Date(), (MeteoDate{2000, 1, 1, 4}));
            // Unlike after Open, the start record has to be fetched with NextRecord after a
            // rewind; that call sets up the second pass.
            file_->Rewind(MeteoDate{2000, 1, 1, 1});
            ASSERT_TRUE(file_->NextRecord(1L << 40));
            EXPECT_EQ(file_->Date(), (MeteoDate{2000, 1, 1, 1}));
        }
        ++form;
    }
    EXPECT_EQ(seen[0], seen[1]);
    // Two passes over hours 1 to 4 give eight records; hour 0 lies before the start date.
    EXPECT_EQ(seen[0].size(), 8U);
}

TEST_F(RegressionFileTest, YearsUpTo999AreOfTheTwentiethCenturyOn)
{
    // 995 is 2895, 85 is 1985.
    std::string text = kTextHeader + TextRecord("85 1 1 0", 0) + TextRecord("995 1 1 0", 0);
    // Both short years are offset by 1900, so the rows are in ascending order: 85 becomes 1985,
    // the start year, and 995 becomes 2895.
    ASSERT_EQ(Code(text, MeteoDate{1985, 1, 1, 0}, 0), 0) << console_.str();
    ASSERT_TRUE(file_->NextRecord(1L << 40));
    EXPECT_EQ(file_->Date().year, 2895);
}

TEST_F(RegressionFileTest, FaultsNameTheFileAndTheLineOrRecord)
{
    // Two whole records are 240 bytes; cutting them to 200 leaves 80 bytes of the second.
    std::string twoBinary;
    AppendBinaryRecord(twoBinary, 2000, 0);
    AppendBinaryRecord(twoBinary, 2000, 1);
    std::string outOfOrder;
    AppendBinaryRecord(outOfOrder, 2000, 0);
    AppendBinaryRecord(outOfOrder, 2000, 2);
    AppendBinaryRecord(outOfOrder, 2000, 1);
    struct Case
    {
        const char* name;
        std::string content;
        MeteoDate start;
        int code;
        const char* message;
    };
    const MeteoDate start{2000, 1, 1, 0};
    const Case cases[] = {
        {"no start date", kTextHeader + TextRecord("2000 1 1 3", 3), start, 51,
         "EOF reached: regression.dat, date 1.1.2000, 0. h not found!"},
        {"short line",
         kTextHeader + TextRecord("2000 1 1 0", 0) + "2000 1 1 1 1 2 3 4 5 6 7 8 9 10\n", start, 49,
         "error in regression file regression.dat, line 3: the line holds 10 of the 11"},
        {"not a number", kTextHeader + TextRecord("2000 1 1 0", 0) + "2000 1 1 1 1 2 x\n", start,
         49, "regression.dat, line 3: coefficient 3, \"x\", is not a number"},
        {"dates out of order",
         kTextHeader + TextRecord("2000 1 1 0", 0) + TextRecord("2000 1 1 2", 2) +
             TextRecord("2000 1 1 1", 1),
         start, 49,
         "regression.dat, line 4: rows out of order: the date 1.1.2000 1 h comes after the date "
         "1.1.2000 2 h of line 3"},
        {"binary dates out of order", outOfOrder, start, 49,
         "regression.dat, record 3: rows out of order: the date 1.1.2000 1 h comes after"},
        // The start record one row late is no missing start date.
        {"rows swapped at the start",
         kTextHeader + TextRecord("2000 1 1 1", 1) + TextRecord("2000 1 1 0", 0), start, 49,
         "regression.dat, line 3: rows out of order: the date 1.1.2000 0 h comes after the date "
         "1.1.2000 1 h of line 2"},
        {"date repeated", kTextHeader + TextRecord("2000 1 1 0", 0) + TextRecord("2000 1 1 0", 0),
         start, 49, "regression.dat, line 3: the date 1.1.2000 0 h repeats the date of line 2"},
        {"coefficient infinite", kTextHeader + "2000 1 1 0 1 2 3 4 5 6 7 8 9 10 -inf\n", start, 49,
         "error in file regression.dat, line 2: coefficient cy -inf lies outside its range any "
         "finite number"},
        {"partial binary record", twoBinary.substr(0, 200), start, 49,
         "error in regression file regression.dat, record 2: the file ends after 80 of the 120 "
         "bytes of the record"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Three steps after the start record are enough to reach the faulty row in the longest
        // content, which has three records.
        EXPECT_EQ(Code(c.content, c.start, 3), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
    // The last case left its file behind. Code would write a new one, so the missing file is
    // opened by hand here.
    std::remove("regression.dat");
    file_ = std::make_unique<RegressionFile>(diag_, "temperature", "regression.dat");
    int code = 0;
    try
    {
        file_->Open(start);
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, 49);
    EXPECT_TRUE(Logged("error opening file regression.dat")) << console_.str();
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "tests/app/settingsfixture.h"

namespace
{

using settingstest::kNoFailure;
using settingstest::ThrownCode;

class SettingsTablesTest : public settingstest::SettingsTest
{
protected:
    ~SettingsTablesTest() override { CloseControlFile(); }

    // Preprocesses text and runs read on the copy, opened as the set-up opens it.
    int Read(const std::string& text, const std::function<void()>& read)
    {
        CloseControlFile();
        const std::string copy = Preprocess(text);
        settings_.controlFile = std::fopen(copy.c_str(), "rt");
        EXPECT_NE(settings_.controlFile, nullptr);
        return ThrownCode(read);
    }

    void CloseControlFile()
    {
        if (settings_.controlFile != nullptr)
        {
            std::fclose(settings_.controlFile);
            settings_.controlFile = nullptr;
        }
    }
};

// A row beyond the count of its table is not read, as the table is found by its header: the run
// goes on with a WARNING naming the line, as after the other counted sections; blank lines and
// the next header pass without one.
TEST_F(SettingsTablesTest, LinesBeyondTheCountedRowsRunWithAWarning)
{
    const std::string landUse =
        "1 grass 0.2 100 101 102 103 104 105 106 107 108 109 110 111 110 140 250 280 1 2 3 4 "
        "0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.4 3.45\n";
    const std::string soil = "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 1000 0.8\n";
    struct Case
    {
        const char* name;
        std::string text;
        std::function<void()> read;
        const char* message;  // null: the table is read without a WARNING
    };
    const std::vector<Case> cases = {
        {"land use", "[landuse_table]\n1\n" + landUse + "\n" + landUse + "[soil_table]\n",
         [&] { settings_.ReadLanduseTable(); },
         "WARNING: control file run.ctl.$$$, line 5: [landuse_table] number of rows 1 is followed "
         "by the line \"1 grass"},
        {"soil", "[soil_table]\n1\n" + soil + soil, [&] { settings_.ReadSoilTable(); },
         "line 4: [soil_table] number of rows 1 is followed by the line \"1 loam"},
        {"multilayer",
         "[multilayer_landuse]\n1\n21 a { Landuse_Layers = 1;\n}\n22 b { Landuse_Layers = 1; }\n",
         [&] { settings_.ReadMultiLayerLanduseTable(); },
         "line 5: [multilayer_landuse] number of rows 1 is followed by the line \"22 b"},
        {"blank lines and the next header", "[soil_table]\n1\n" + soil + "\n \n[x]\n",
         [&] { settings_.ReadSoilTable(); }, nullptr},
        {"no multilayer table", "[soil_table]\n0\n",
         [&] { settings_.ReadMultiLayerLanduseTable(); }, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        EXPECT_EQ(Read(c.text, c.read), kNoFailure) << console_.str();
        if (c.message != nullptr)
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
            EXPECT_TRUE(Logged("it is not read. If it belongs to")) << console_.str();
        }
        else
        {
            EXPECT_FALSE(Logged("WARNING")) << console_.str();
        }
    }
}

}  // namespace

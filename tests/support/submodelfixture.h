#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/submodelarguments.h"
#include "framework/teilmod.h"
#include "tests/support/tempdir.h"

namespace tarnutest
{

// One sub-model class of a folder's interface test: how the application builds it from its
// section and what an inert object of it must show.
struct SubModelKind
{
    const char* section;
    bool sectionRequired;
    std::function<std::unique_ptr<teilmodellklasse>(int& status)> make;
    // Expectations on the getters, and calls of the other operations, of an inert object.
    std::function<void(teilmodellklasse&)> checkInert;
};

// The world of a sub-model as the application builds it: a 4 x 3 grid computed by one instance,
// the zone grid in pool entry 1, a diagnostics stream whose console the test reads and the
// control-file copy "control.txt" in the temporary working directory.
class SubModelTest : public TempDirTest
{
protected:
    static constexpr const char* kControlFile = "control.txt";

    SubModelTest()
    {
        pool_[1].fileName = zoneName_;
        pool_[1].internalName = zoneName_;
        pool_[1].data = zoneRows_;
    }

    // The application's arguments for the 4 x 3 grid.
    SubModelArguments Arguments()
    {
        return OneInstanceArguments(&diag_, pool_.data(), zoneIndex_, 4, 3, kControlFile);
    }

    void WriteControlFile(const std::string& text)
    {
        WriteTextFile(kControlFile, text);
        console_.str("");
    }

    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // Whether this process holds the control-file copy open.
    static bool ControlFileIsOpen()
    {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::canonical(kControlFile, error);
        for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd"))
        {
            if (!error && std::filesystem::read_symlink(link.path(), error) == target)
            {
                return true;
            }
        }
        return false;
    }

    // No entry after the zone grid holds a grid.
    bool PoolHoldsOnlyTheZoneGrid() const
    {
        for (int i = 2; i < kGridPoolSize; ++i)
        {
            if (pool_[i].internalName != nullptr || pool_[i].fileName != nullptr ||
                pool_[i].data != nullptr)
            {
                return false;
            }
        }
        return true;
    }

    // Builds every kind from a control file without its section, with control flag 0 and with
    // an unreadable control flag. The first two give status 0 (17 for a required section), the
    // third status 17; every object is inert: control flag 0, control file closed, nothing
    // logged by Run, no grid registered.
    void CheckInertInterfaces(const std::vector<SubModelKind>& kinds)
    {
        for (const SubModelKind& kind : kinds)
        {
            SCOPED_TRACE(kind.section);
            const std::string header = std::string("[") + kind.section + "]\n";
            struct Case
            {
                const char* name;
                std::string text;
                int status;
                const char* message;
            };
            const Case cases[] = {
                {"no section", "[coordinates]\n47.5 latitude\n", kind.sectionRequired ? 17 : 0,
                 kind.sectionRequired ? "; (EOF)not found!" : " in the control file: the module "},
                {"control flag 0", header + "0 flow control\n1440 minutes\n", 0, "initializing"},
                {"unreadable control flag", header + "off flow control\n1440 minutes\n", 17,
                 "flow control parameter for "},
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.name);
                WriteControlFile(c.text);
                int status = -1;
                std::unique_ptr<teilmodellklasse> model = kind.make(status);
                EXPECT_EQ(status, c.status);
                EXPECT_TRUE(Logged(c.message)) << console_.str();
                EXPECT_EQ(model->GetControlFlag(), 0);
                EXPECT_FALSE(ControlFileIsOpen());
                kind.checkInert(*model);
                model->Run(24, 1, 1, 2000);
                EXPECT_FALSE(Logged("(time of meteo data)"));
                EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
            }
        }
    }

    char zoneName_[6] = "zones";
    double* zoneRows_[4] = {};
    int zoneIndex_[2] = {0, 1};
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

}  // namespace tarnutest

/*
 * Checks on all MPI instances together that reading the coupling parameters throws
 * kCouplingWithMpi when the switch is on and more than one instance runs. Rank 0 writes the
 * control file for all; then each instance builds its own settings object and catches its own
 * code. The test also holds for a single instance, where nothing is refused.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "app/defltuzr.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "tests/support/mpiworld.h"
#include "tests/support/tempdir.h"

namespace
{

class CouplingSettings : public defaultini
{
public:
    using defaultini::controlFile;
    using defaultini::defaultini;
    using defaultini::externalWriteGrids;
};

using tarnutest::Rank;
using tarnutest::Size;

// The coupling exchanges whole grids through files with one partner: it refuses to run with
// several instances, on every instance alike.
TEST(CouplingMpi, ACoupledRunNeedsASingleInstance)
{
    struct Case
    {
        const char* name;
        const char* couplingSwitch;
        bool refusedWithSeveral;
    };
    const Case cases[] = {
        {"switch 1", "1", true},
        {"switch 2 (read, not coupled)", "2", true},
        {"switch 0", "0", false},
    };
    tarnutest::ScopedTempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (Rank() == 0)
        {
            tarnutest::WriteTextFile("run.ctl", std::string("[ExternalCoupling]\n") +
                                                    c.couplingSwitch +
                                                    "\npartner.sync\n100\nI\n60\n0\n0\n0\n"
                                                    "model.ready\ndone\n");
        }
        // The other instances must not open run.ctl before the first has finished writing it.
        MPI_Barrier(MPI_COMM_WORLD);
        std::ostringstream console;
        DiagStream diag(&console, dir.File("diag.xml"), 4);
        int status = -1;
        GridPoolEntry* pool = nullptr;
        CouplingSettings settings(status, &diag, "run.ctl", nullptr, 200, 2, &pool);
        ASSERT_EQ(status, 0);
        int code = 0;
        try
        {
            settings.GetCouplingParameters();
        }
        catch (int thrown)
        {
            code = thrown;
        }
        // The control file may still be open here, also after a throw, so it is closed before the
        // next case writes the same name.
        if (settings.controlFile != nullptr)
        {
            std::fclose(settings.controlFile);
            settings.controlFile = nullptr;
        }
        const bool refused = c.refusedWithSeveral && Size() > 1;
        EXPECT_EQ(code, refused ? kCouplingWithMpi : 0);
        // Switch 2 is refused with several instances just like 1, yet with a single one it is
        // accepted and IsCoupled stays false.
        EXPECT_EQ(settings.IsCoupled(), !refused && std::string(c.couplingSwitch) == "1");
        // Only the first instance's console shows messages.
        if (refused && Rank() == 0)
        {
            EXPECT_NE(console.str().find(
                          "-----------------error------------\nexternal coupling does not work "
                          "when running in MPI mode with more than 1 instance (i.e. you should "
                          "use the non-MPI-version)"),
                      std::string::npos)
                << console.str();
        }
        // Keeps the first instance from rewriting run.ctl for the next case while another still
        // reads it.
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

}  // namespace

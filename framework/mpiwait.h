#pragma once

#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <optional>

// How an instance waits in the blocking MPI calls of the program. MPICH's own blocking calls poll
// without ever giving up the core: where instances outnumber the cores (a laptop, tests run side
// by side) a waiting instance then takes the core from the one it waits for, and a run of 3
// instances on 2 cores took 15 times its run on one. mpiwait.cpp therefore also defines the
// blocking calls this program makes (MPI_Barrier, MPI_Bcast, MPI_Allreduce, MPI_Reduce,
// MPI_Allgather(v), MPI_Gather(v), MPI_Send, MPI_Recv, MPI_Probe, MPI_Wait, MPI_Waitall) through
// the MPI profiling interface: each starts the non-blocking form and waits in the chosen form.
// Where each instance has a core of its own, spinning answers soonest; where they outnumber the
// cores, yielding and sleeping lets the instance waited for run.
//
// Results: every form starts the same non-blocking call, so the form of the wait changes no
// result. MPI promises nothing about the order in which a reduction combines its parts, and a
// non-blocking reduction may combine doubles in another order than MPICH's blocking one: the
// model's results do not rest on such sums (they add in row order), and its cases compare their
// results across instance counts and across the forms.
enum class MpiWaitForm
{
    kSpin,   // MPICH's own wait: polls without a pause
    kSleep,  // yields the core for a while, then sleeps between tests
};

// The words of TARNU_MPI_WAIT: "spin", "sleep" or "auto"; unset or empty is "auto".
enum class MpiWaitChoice
{
    kSpin,
    kSleep,
    kAuto,
};
inline constexpr const char* kMpiWaitVariable = "TARNU_MPI_WAIT";
inline constexpr const char* kMpiWaitWords = "spin, sleep or auto";
// The choice a value of TARNU_MPI_WAIT names (nullptr: unset); nothing for any other word.
std::optional<MpiWaitChoice> ParseMpiWaitChoice(const char* value);
// What "auto" takes: spin while the instances of a node, with their threads, do not outnumber the
// cores they may run on; else sleep.
MpiWaitForm AutoMpiWaitForm(int instancesOnNode, int threadsPerInstance, int nodeCores);

// The form of every wait from now on (sleep until set: it never holds up another instance).
void SetMpiWaitForm(MpiWaitForm form);
MpiWaitForm CurrentMpiWaitForm();
// How often this process's waits have yielded or slept so far.
std::uint64_t MpiWaitPauses();

// Completes the request in the current form; in the sleep form, sleeps sleepPause between tests
// when it is not zero.
void WaitForRequest(MPI_Request& request, std::chrono::microseconds sleepPause = {});
// The same for every request of the array.
void WaitForRequests(int count, MPI_Request* requests);
// Completes the request sleeping pause between tests in every form: a wait that a person ends
// (the instances waiting while the first shows the Ctrl-C menu).
void WaitSleeping(MPI_Request& request, std::chrono::microseconds pause);

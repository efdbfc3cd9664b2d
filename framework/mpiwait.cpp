/*
 * Gives the program's blocking MPI calls two ways to wait: inside the MPI library, or by testing
 * again and again and giving up the core between tests. A process-wide setting picks the form and
 * is looked up at the start of each wait. The MPI functions defined at the end take the place of
 * the library's own, so existing calls follow the setting unchanged. Collectives, sends and
 * receives are started as non-blocking operations and then completed by the shared wait helpers,
 * while a probe, which has no request, is polled directly. The real library is reached through its
 * PMPI names.
 */
#include "framework/mpiwait.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace
{

// Tests between which a waiting instance only yields the core: a partner that runs on a core of
// its own answers within them.
constexpr int kYieldingTests = 100;
// The sleep between two later tests: short against a model step, long enough to leave the core
// (a sleep of 50 µs takes about 130 µs on a busy machine).
constexpr std::chrono::microseconds kPause{50};

// Waits sleep until SetMpiWaitForm is called. Atomic, as any thread that waits reads it.
std::atomic<MpiWaitForm> waitForm{MpiWaitForm::kSleep};
// Counts yields as well as sleeps, over all threads.
std::atomic<std::uint64_t> pauses{0};

// Relaxed order is enough because no other data is published through the setting. A change takes
// effect at the next wait; one already running keeps its form.
bool Spins()
{
    return waitForm.load(std::memory_order_relaxed) == MpiWaitForm::kSpin;
}

// Calls test(done) until done is set or it fails, and returns its last status. Between two tests
// it sleeps for pause, or with pause zero yields the core for a while and then sleeps briefly.
template <class Test>
int CompleteSleeping(Test test, std::chrono::microseconds pause = {})
{
    // Starts at 0 so that the loop condition has a defined value even if a failing test leaves it
    // unwritten.
    int done = 0;
    int status = test(done);
    // The first test has already run, so an operation that is complete on entry costs no pause.
    // With pause zero, rounds 0 to 99 yield and round 100 is the first to sleep for kPause; with a
    // pause of 200 µs even round 0 sleeps, and nothing yields. A failing test ends the loop at
    // once.
    for (int round = 0; status == MPI_SUCCESS && done == 0; ++round)
    {
        pauses.fetch_add(1, std::memory_order_relaxed);
        if (pause.count() > 0)
        {
            std::this_thread::sleep_for(pause);
        }
        else if (round < kYieldingTests)
        {
            std::this_thread::yield();
        }
        else
        {
            std::this_thread::sleep_for(kPause);
        }
        status = test(done);
    }
    return status;
}

// The PMPI names are essential here: MPI_Wait is defined below in terms of this function, so
// calling it would recurse without end.
int CompleteRequest(MPI_Request* request, MPI_Status* status)
{
    if (Spins())
    {
        return PMPI_Wait(request, status);
    }
    return CompleteSleeping([&](int& done) { return PMPI_Test(request, &done, status); });
}

// MPI_Testall completes all requests or none, so repeating it leaves the array intact until the
// whole set is done. A count of 0 is complete at the first test.
int CompleteRequests(int count, MPI_Request* requests, MPI_Status* statuses)
{
    if (Spins())
    {
        return PMPI_Waitall(count, requests, statuses);
    }
    return CompleteSleeping([&](int& done)
                            { return PMPI_Testall(count, requests, &done, statuses); });
}

// Starts a non-blocking call and completes its request: the same call in every form, so that the
// form cannot change a result.
template <class Start>
int StartAndComplete(Start start, MPI_Status* status = MPI_STATUS_IGNORE)
{
    MPI_Request request = MPI_REQUEST_NULL;
    const int started = start(&request);
    // A failed start leaves nothing to wait for, so its error goes straight back. Otherwise the
    // caller is held until completion, which keeps its buffers and the local request valid for the
    // whole operation.
    return started == MPI_SUCCESS ? CompleteRequest(&request, status) : started;
}

}  // namespace

// Matching is exact and case-sensitive. An unknown word gives nullopt, so the caller can tell it
// from an unset value, which means auto.
std::optional<MpiWaitChoice> ParseMpiWaitChoice(const char* value)
{
    // The null test has to come first, since the other two read through the pointer.
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "auto") == 0)
    {
        return MpiWaitChoice::kAuto;
    }
    if (std::strcmp(value, "spin") == 0)
    {
        return MpiWaitChoice::kSpin;
    }
    if (std::strcmp(value, "sleep") == 0)
    {
        return MpiWaitChoice::kSleep;
    }
    return std::nullopt;
}

// Spinning is chosen only while each thread can have a core to itself. On 32 cores, 4 instances of
// 8 threads make 32 and spin; 5 instances make 40 and sleep.
MpiWaitForm AutoMpiWaitForm(int instancesOnNode, int threadsPerInstance, int nodeCores)
{
    const long busy = static_cast<long>(instancesOnNode) * static_cast<long>(threadsPerInstance);
    return busy <= nodeCores ? MpiWaitForm::kSpin : MpiWaitForm::kSleep;
}

void SetMpiWaitForm(MpiWaitForm form)
{
    waitForm.store(form);
}

MpiWaitForm CurrentMpiWaitForm()
{
    return waitForm.load();
}

// Waits in the spinning form add nothing, but WaitSleeping counts in either form.
std::uint64_t MpiWaitPauses()
{
    return pauses.load(std::memory_order_relaxed);
}

// sleepPause matters in the sleeping form only; zero selects yielding first, then short sleeps.
void WaitForRequest(MPI_Request& request, std::chrono::microseconds sleepPause)
{
    if (Spins())
    {
        PMPI_Wait(&request, MPI_STATUS_IGNORE);
        return;
    }
    WaitSleeping(request, sleepPause);
}

void WaitForRequests(int count, MPI_Request* requests)
{
    CompleteRequests(count, requests, MPI_STATUSES_IGNORE);
}

// Polls whatever form is set.
void WaitSleeping(MPI_Request& request, std::chrono::microseconds pause)
{
    CompleteSleeping([&](int& done) { return PMPI_Test(&request, &done, MPI_STATUS_IGNORE); },
                     pause);
}

// The blocking calls of the program, through the profiling interface (see mpiwait.h).
extern "C"
{
    int MPI_Wait(MPI_Request* request, MPI_Status* status)
    {
        return CompleteRequest(request, status);
    }

    int MPI_Waitall(int count, MPI_Request requests[], MPI_Status statuses[])
    {
        return CompleteRequests(count, requests, statuses);
    }

    // MPI does not match a blocking collective with a non-blocking one. As the non-blocking call
    // is used in both forms, instances whose forms differ still meet in the same collective.
    int MPI_Barrier(MPI_Comm comm)
    {
        return StartAndComplete([&](MPI_Request* r) { return PMPI_Ibarrier(comm, r); });
    }

    int MPI_Bcast(void* buffer, int count, MPI_Datatype type, int root, MPI_Comm comm)
    {
        return StartAndComplete([&](MPI_Request* r)
                                { return PMPI_Ibcast(buffer, count, type, root, comm, r); });
    }

    int MPI_Allreduce(const void* send, void* receive, int count, MPI_Datatype type, MPI_Op op,
                      MPI_Comm comm)
    {
        return StartAndComplete(
            [&](MPI_Request* r)
            { return PMPI_Iallreduce(send, receive, count, type, op, comm, r); });
    }

    int MPI_Reduce(const void* send, void* receive, int count, MPI_Datatype type, MPI_Op op,
                   int root, MPI_Comm comm)
    {
        return StartAndComplete(
            [&](MPI_Request* r)
            { return PMPI_Ireduce(send, receive, count, type, op, root, comm, r); });
    }

    int MPI_Allgather(const void* send, int sendCount, MPI_Datatype sendType, void* receive,
                      int receiveCount, MPI_Datatype receiveType, MPI_Comm comm)
    {
        return StartAndComplete(
            [&](MPI_Request* r)
            {
                return PMPI_Iallgather(send, sendCount, sendType, receive, receiveCount,
                                       receiveType, comm, r);
            });
    }

    int MPI_Allgatherv(const void* send, int sendCount, MPI_Datatype sendType, void* receive,
                       const int receiveCounts[], const int displacements[],
                       MPI_Datatype receiveType, MPI_Comm comm)
    {
        return StartAndComplete(
            [&](MPI_Request* r)
            {
                return PMPI_Iallgatherv(send, sendCount, sendType, receive, receiveCounts,
                                        displacements, receiveType, comm, r);
            });
    }

    int MPI_Gather(const void* send, int sendCount, MPI_Datatype sendType, void* receive,
                   int receiveCount, MPI_Datatype receiveType, int root, MPI_Comm comm)
    {
        return StartAndComplete(
            [&](MPI_Request* r)
            {
                return PMPI_Igather(send, sendCount, sendType, receive, receiveCount, receiveType,
                                    root, comm, r);
            });
    }

    int MPI_Gatherv(const void* send, int sendCount, MPI_Datatype sendType, void* receive,
                    const int receiveCounts[], const int displacements[], MPI_Datatype receiveType,
                    int root, MPI_Comm comm)
    {
        return StartAndComplete(
            [&](MPI_Request* r)
            {
                return PMPI_Igatherv(send, sendCount, sendType, receive, receiveCounts,
                                     displacements, receiveType, root, comm, r);
            });
    }

    // Returns once the buffer may be reused, as a standard send does; this does not show that the
    // message was received.
    int MPI_Send(const void* buffer, int count, MPI_Datatype type, int destination, int tag,
                 MPI_Comm comm)
    {
        return StartAndComplete(
            [&](MPI_Request* r)
            { return PMPI_Isend(buffer, count, type, destination, tag, comm, r); });
    }

    // The status is handed on to the completing call, because source, tag and length are known
    // only when the message has arrived.
    int MPI_Recv(void* buffer, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
                 MPI_Status* status)
    {
        return StartAndComplete([&](MPI_Request* r)
                                { return PMPI_Irecv(buffer, count, type, source, tag, comm, r); },
                                status);
    }

    // The message stays queued for a later receive; only its status is filled in.
    int MPI_Probe(int source, int tag, MPI_Comm comm, MPI_Status* status)
    {
        if (Spins())
        {
            return PMPI_Probe(source, tag, comm, status);
        }
        return CompleteSleeping([&](int& done)
                                { return PMPI_Iprobe(source, tag, comm, &done, status); });
    }
}

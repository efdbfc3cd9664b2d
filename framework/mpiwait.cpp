#include "framework/mpiwait.h"

#include <thread>

namespace
{

// Tests between which a waiting instance only yields the core: a partner that runs on a core of
// its own answers within them, so runs with a core per instance lose nothing to sleeping.
constexpr int kYieldingTests = 100;
// The sleep between two later tests: short against a model step, long enough to leave the core.
constexpr std::chrono::microseconds kPause{50};

// Calls test(done) until done is set or it fails, and returns its last status.
template <class Test>
int Complete(Test test, std::chrono::microseconds pause = {})
{
    int done = 0;
    int status = test(done);
    for (int round = 0; status == MPI_SUCCESS && done == 0; ++round)
    {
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

int CompleteRequest(MPI_Request* request, MPI_Status* status)
{
    return Complete([&](int& done) { return PMPI_Test(request, &done, status); });
}

// Starts a non-blocking call and completes its request.
template <class Start>
int StartAndComplete(Start start, MPI_Status* status = MPI_STATUS_IGNORE)
{
    MPI_Request request = MPI_REQUEST_NULL;
    const int started = start(&request);
    return started == MPI_SUCCESS ? CompleteRequest(&request, status) : started;
}

}  // namespace

void WaitWithoutSpinning(MPI_Request& request, std::chrono::microseconds pause)
{
    Complete([&](int& done) { return PMPI_Test(&request, &done, MPI_STATUS_IGNORE); }, pause);
}

void WaitAllWithoutSpinning(int count, MPI_Request* requests)
{
    Complete([&](int& done) { return PMPI_Testall(count, requests, &done, MPI_STATUSES_IGNORE); });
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
        return Complete([&](int& done) { return PMPI_Testall(count, requests, &done, statuses); });
    }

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

    int MPI_Send(const void* buffer, int count, MPI_Datatype type, int destination, int tag,
                 MPI_Comm comm)
    {
        return StartAndComplete(
            [&](MPI_Request* r)
            { return PMPI_Isend(buffer, count, type, destination, tag, comm, r); });
    }

    int MPI_Recv(void* buffer, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
                 MPI_Status* status)
    {
        return StartAndComplete([&](MPI_Request* r)
                                { return PMPI_Irecv(buffer, count, type, source, tag, comm, r); },
                                status);
    }

    int MPI_Probe(int source, int tag, MPI_Comm comm, MPI_Status* status)
    {
        return Complete([&](int& done) { return PMPI_Iprobe(source, tag, comm, &done, status); });
    }
}

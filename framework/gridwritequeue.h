#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Writes all bytes at offset, going on after a signal; false on an error.
bool WriteAllAt(int descriptor, const void* data, std::size_t bytes, off_t offset);

// Grid files written in the background: the copy of the bytes into a shared file waits for the
// file system's lock on it, which cannot get faster inside a step, so the writes and the close run
// on one worker thread while the next step computes. Jobs run in submission order; their outcome
// waits, with the job's sequence number, until taken. The worker makes no MPI call and writes no
// diagnostics: the instances agree on the outcomes themselves.
class GridWriteQueue
{
public:
    // Pending bytes and jobs beyond which Submit waits: memory stays bounded whatever the disk.
    static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;
    static constexpr std::size_t kDefaultMaxJobs = 64;
    static constexpr int kMaxPieces = 2;
    static constexpr std::int64_t kNoSequence = -1;

    enum class Outcome : int
    {
        kNone = 0,
        kWriteFailed = 1,
        kCloseFailed = 2,
    };
    // Bytes buffer.start .. start + length - 1 go to the file at offset.
    struct Piece
    {
        off_t offset = 0;
        std::size_t start = 0;
        std::size_t length = 0;
    };
    // Memory of a job, recycled once its job is done.
    struct Buffer
    {
        std::unique_ptr<unsigned char[]> data;
        std::size_t capacity = 0;  // bytes
    };
    // Outcomes of the jobs finished since the last TakeFinished: the first failed job
    // (kNoSequence for none) with errno after its failure (0: none given), and the sequence up to
    // which every job is done.
    struct Finished
    {
        std::int64_t firstFailed = kNoSequence;
        Outcome outcome = Outcome::kNone;
        int error = 0;
        std::int64_t doneThrough = kNoSequence;
    };

    explicit GridWriteQueue(std::size_t maxBytes = kDefaultMaxBytes,
                            std::size_t maxJobs = kDefaultMaxJobs);
    // Finishes every job, then ends the worker.
    ~GridWriteQueue();
    GridWriteQueue(const GridWriteQueue&) = delete;
    GridWriteQueue& operator=(const GridWriteQueue&) = delete;

    // The queue of this process.
    static GridWriteQueue& Process();

    // A buffer of at least bytes, from the recycled ones where one fits.
    Buffer TakeBuffer(std::size_t bytes);
    // Queues the pieces of buffer (at most kMaxPieces; a job given more fails as a write) for
    // descriptor, which the job closes after them (-1: a job without file, which only takes its
    // sequence number); path names the file in messages. Waits while the bound is reached.
    // Returns the job's sequence number, counted from 0.
    std::int64_t Submit(int descriptor, const std::string& path, Buffer buffer, const Piece* pieces,
                        int pieceCount);
    // Waits until every submitted job is done.
    void Wait();
    // Waits until every submitted job is done and forgets their outcomes and paths: what a run
    // that ends, or fails for another reason, leaves behind.
    void Drain();
    // True while a submitted job is not done.
    bool Pending() const { return pending_.load() > 0; }
    // Bytes of the buffers kept for reuse: as many as the writes in flight at once needed, so
    // bounded by the queue's bounds, not by the count of writes.
    std::size_t PooledBytes();
    Finished TakeFinished();
    // The path of a job not yet forgotten, else empty.
    std::string PathOf(std::int64_t sequence) const;
    // Forgets the paths of the jobs up to sequence.
    void Forget(std::int64_t sequence);
    // The sequence number of the last job submitted (kNoSequence before the first).
    std::int64_t LastSubmitted() const;

    using WriteFunction = bool (*)(int descriptor, const void* data, std::size_t bytes,
                                   off_t offset);
    // The function that writes the pieces (WriteAllAt unless a test makes writes fail); returns
    // the one it replaces.
    WriteFunction SetWriteFunction(WriteFunction write) { return write_.exchange(write); }

private:
    struct Job
    {
        int descriptor = -1;
        std::int64_t sequence = 0;
        Buffer buffer;
        std::size_t bytes = 0;  // counted against the bound
        std::array<Piece, kMaxPieces> pieces{};
        int pieceCount = 0;
    };
    void Work();
    // error: errno after a failure.
    Outcome Run(const Job& job, int& error) const;

    const std::size_t maxBytes_;
    const std::size_t maxJobs_;
    mutable std::mutex mutex_;
    std::condition_variable jobAdded_;
    std::condition_variable jobDone_;
    std::deque<Job> jobs_;  // the front one is being written
    std::vector<Buffer> freeBuffers_;
    std::deque<std::pair<std::int64_t, std::string>> paths_;
    std::size_t pendingBytes_ = 0;
    std::int64_t nextSequence_ = 0;
    Finished finished_;
    std::atomic<int> pending_{0};
    std::atomic<WriteFunction> write_{&WriteAllAt};
    bool stopping_ = false;
    std::thread worker_;
};

// True while the process has grid writes in the background.
bool GridWritesPending();

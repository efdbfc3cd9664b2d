/*
 * Writes grid files in the background: callers hand over a filled buffer with an open descriptor,
 * and one worker thread writes the pieces and closes the file. A job passes from Submit through
 * the job list to Work, which calls Run and records the outcome; its buffer then returns to the
 * free list for TakeBuffer. The mutex guards the lists, counters and outcome, but is released
 * during the file writing itself. Callers learn of a failure later, through TakeFinished, and can
 * look up the file by its sequence number with PathOf until Forget drops it.
 */
#include "framework/gridwritequeue.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "framework/ctrlc.h"

// Repeats pwrite until every byte is out, since one call may write less than asked: if 4 of 10
// bytes go to offset 100, the next call writes 6 at offset 104. An interrupted call is retried,
// and a result of zero counts as failure so that the loop cannot spin forever.
bool WriteAllAt(int descriptor, const void* data, std::size_t bytes, off_t offset)
{
    const auto* next = static_cast<const unsigned char*>(data);
    while (bytes > 0)
    {
        const ssize_t written = ::pwrite(descriptor, next, bytes, offset);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return false;
        }
        next += written;
        bytes -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

GridWriteQueue::GridWriteQueue(std::size_t maxBytes, std::size_t maxJobs)
    : maxBytes_(maxBytes), maxJobs_(std::max<std::size_t>(maxJobs, 1))
{
}

// The flag is set under the mutex so that the worker cannot miss it between testing its condition
// and going to sleep. Jobs still queued are written before the join returns.
GridWriteQueue::~GridWriteQueue()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobAdded_.notify_all();
    if (worker_.joinable())
    {
        worker_.join();
    }
}

GridWriteQueue& GridWriteQueue::Process()
{
    static GridWriteQueue queue;
    // A press of Ctrl-C must not cut its files: it is kept for the menu while they are written.
    static const bool queried = (SetWritesPendingQuery(&GridWritesPending), true);
    static_cast<void>(queried);
    return queue;
}

// Counts only the free buffers, not those held by queued jobs.
std::size_t GridWriteQueue::PooledBytes()
{
    const std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    for (const Buffer& buffer : freeBuffers_)
    {
        bytes += buffer.capacity;
    }
    return bytes;
}

// With free capacities 400 and 900, a request for 300 takes the 400 buffer, while one for 1000
// drops the 900 buffer and allocates 1000 bytes. The capacity may therefore exceed the request.
GridWriteQueue::Buffer GridWriteQueue::TakeBuffer(std::size_t bytes)
{
    const std::lock_guard lock(mutex_);
    // The smallest that fits, so that a large grid's buffer stays for large grids.
    auto best = freeBuffers_.end();
    for (auto it = freeBuffers_.begin(); it != freeBuffers_.end(); ++it)
    {
        if (it->capacity >= bytes && (best == freeBuffers_.end() || it->capacity < best->capacity))
        {
            best = it;
        }
    }
    if (best == freeBuffers_.end())
    {
        // None fits: the largest is given up for a new one, so that the free ones do not pile up.
        best = std::max_element(freeBuffers_.begin(), freeBuffers_.end(),
                                [](const Buffer& a, const Buffer& b)
                                { return a.capacity < b.capacity; });
        if (best != freeBuffers_.end())
        {
            freeBuffers_.erase(best);
        }
        // Not value-initialised: every byte written is filled first.
        return Buffer{std::unique_ptr<unsigned char[]>(new unsigned char[bytes]), bytes};
    }
    Buffer taken = std::move(*best);
    freeBuffers_.erase(best);
    return taken;
}

// Takes over the buffer and the descriptor, which Run closes after writing. Blocks while the queue
// is at its limits, so a slow disk holds the caller back.
std::int64_t GridWriteQueue::Submit(int descriptor, const std::string& path, Buffer buffer,
                                    const Piece* pieces, int pieceCount)
{
    Job job;
    job.descriptor = descriptor;
    job.pieceCount = std::max(pieceCount, 0);
    std::copy(pieces, pieces + std::min(job.pieceCount, kMaxPieces), job.pieces.begin());
    // Read before the move below; the buffer's whole capacity counts towards the limit, not just
    // the bytes its pieces cover.
    job.bytes = buffer.capacity;
    job.buffer = std::move(buffer);

    std::unique_lock lock(mutex_);
    // A job larger than the bound still goes once the queue is empty.
    jobDone_.wait(lock,
                  [&] {
                      return jobs_.empty() ||
                             (jobs_.size() < maxJobs_ && pendingBytes_ + job.bytes <= maxBytes_);
                  });
    // Numbering and queuing under one lock keeps both lists in ascending order, which Forget and
    // doneThrough rely on.
    const std::int64_t sequence = nextSequence_++;
    job.sequence = sequence;
    pendingBytes_ += job.bytes;
    paths_.emplace_back(job.sequence, path);
    jobs_.push_back(std::move(job));
    pending_.fetch_add(1);
    // The thread starts with the first job; testing under the lock keeps two callers from both
    // starting it.
    if (!worker_.joinable())
    {
        worker_ = std::thread(&GridWriteQueue::Work, this);
    }
    lock.unlock();
    jobAdded_.notify_one();
    return sequence;
}

void GridWriteQueue::Wait()
{
    std::unique_lock lock(mutex_);
    jobDone_.wait(lock, [this] { return jobs_.empty(); });
}

// Discards any recorded failure and all paths, so a caller that wants the outcome has to call
// TakeFinished beforehand.
void GridWriteQueue::Drain()
{
    Wait();
    TakeFinished();
    Forget(LastSubmitted());
}

GridWriteQueue::Finished GridWriteQueue::TakeFinished()
{
    const std::lock_guard lock(mutex_);
    Finished taken = finished_;
    // Only the failure is reset; doneThrough keeps its value, and the next failure can be recorded
    // again.
    finished_.firstFailed = kNoSequence;
    finished_.outcome = Outcome::kNone;
    finished_.error = 0;
    return taken;
}

std::string GridWriteQueue::PathOf(std::int64_t sequence) const
{
    const std::lock_guard lock(mutex_);
    for (const auto& [number, path] : paths_)
    {
        if (number == sequence)
        {
            return path;
        }
    }
    return {};
}

// Paths are in ascending order, so removing from the front until a larger number appears is
// enough.
void GridWriteQueue::Forget(std::int64_t sequence)
{
    const std::lock_guard lock(mutex_);
    while (!paths_.empty() && paths_.front().first <= sequence)
    {
        paths_.pop_front();
    }
}

std::int64_t GridWriteQueue::LastSubmitted() const
{
    const std::lock_guard lock(mutex_);
    return nextSequence_ - 1;
}

GridWriteQueue::Outcome GridWriteQueue::Run(const Job& job, int& error) const
{
    error = 0;
    if (job.descriptor < 0)
    {
        return Outcome::kNone;
    }
    // Loaded once so that all pieces of a job go through the same function.
    const WriteFunction write = write_.load();
    // Pieces beyond those a job holds would be lost without a word: the job fails instead.
    Outcome outcome = job.pieceCount > kMaxPieces ? Outcome::kWriteFailed : Outcome::kNone;
    for (int i = 0; i < job.pieceCount && outcome == Outcome::kNone; ++i)
    {
        const Piece& piece = job.pieces[static_cast<std::size_t>(i)];
        // Cleared so that an error left by an earlier call is not reported for this piece.
        errno = 0;
        if (!write(job.descriptor, job.buffer.data.get() + piece.start, piece.length, piece.offset))
        {
            outcome = Outcome::kWriteFailed;
            error = errno;
        }
    }
    errno = 0;
    // The descriptor is closed even after a failed write, but a close error is reported only when
    // the writes succeeded, so the first cause is kept.
    if (::close(job.descriptor) != 0 && outcome == Outcome::kNone)
    {
        outcome = Outcome::kCloseFailed;
        error = errno;
    }
    return outcome;
}

void GridWriteQueue::Work()
{
    // Signals go to the model's threads, whose handlers expect them there.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;)
    {
        jobAdded_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // An empty list here means that stopping was requested, since the wait ends only for that
        // or for a job.
        if (jobs_.empty())
        {
            return;
        }
        // The job stays at the front, counted as pending, until it is done; Submit only adds
        // at the back, which leaves it in place.
        const Job& job = jobs_.front();
        lock.unlock();
        int error = 0;
        const Outcome outcome = Run(job, error);
        lock.lock();
        // Later failures do not replace the first one until TakeFinished has collected it.
        if (outcome != Outcome::kNone && finished_.firstFailed == kNoSequence)
        {
            finished_.firstFailed = job.sequence;
            finished_.outcome = outcome;
            finished_.error = error;
        }
        // Advances for failed jobs too: it tells that a job is finished, not that it succeeded.
        finished_.doneThrough = job.sequence;
        pendingBytes_ -= job.bytes;
        if (job.buffer.capacity > 0)
        {
            freeBuffers_.push_back(std::move(jobs_.front().buffer));
        }
        // Ends the life of the object behind the job reference, so everything needed from it is
        // read above.
        jobs_.pop_front();
        pending_.fetch_sub(1);
        jobDone_.notify_all();
    }
}

bool GridWritesPending()
{
    return GridWriteQueue::Process().Pending();
}

#include "framework/gridwritequeue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace
{

using Piece = GridWriteQueue::Piece;

class GridWriteQueueTest : public tarnutest::TempDirTest
{
protected:
    static int OpenForWriting(const std::string& path)
    {
        return ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
    }

    // Submits text as one job of the given pieces.
    static std::int64_t SubmitText(GridWriteQueue& queue, int descriptor, const std::string& path,
                                   const std::string& text, const std::vector<Piece>& pieces)
    {
        GridWriteQueue::Buffer buffer = queue.TakeBuffer(text.size());
        std::memcpy(buffer.data.get(), text.data(), text.size());
        return queue.Submit(descriptor, path, std::move(buffer), pieces.data(),
                            static_cast<int>(pieces.size()));
    }
};

TEST_F(GridWriteQueueTest, JobsRunInOrderWithTheirPiecesAtTheirOffsets)
{
    GridWriteQueue queue;
    EXPECT_FALSE(queue.Pending());
    queue.Wait();  // nothing pending: returns at once
    EXPECT_EQ(queue.LastSubmitted(), GridWriteQueue::kNoSequence);

    // The second job overwrites part of the first: the bytes show the order.
    const std::int64_t first =
        SubmitText(queue, OpenForWriting("f.bin"), "f.bin", "AAAABB", {{0, 0, 4}, {10, 4, 2}});
    const std::int64_t second =
        SubmitText(queue, OpenForWriting("f.bin"), "f.bin", "CC", {{2, 0, 2}});
    // Many small jobs in flight at once: the last one written wins.
    for (char c = 'a'; c <= 'z'; ++c)
    {
        SubmitText(queue, OpenForWriting("g.bin"), "g.bin", std::string(1, c), {{0, 0, 1}});
    }
    queue.Wait();
    EXPECT_FALSE(queue.Pending());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(queue.LastSubmitted(), 27);
    EXPECT_EQ(tarnutest::ReadTextFile("f.bin"), std::string("AACC") + std::string(6, '\0') + "BB");
    EXPECT_EQ(tarnutest::ReadTextFile("g.bin"), "z");
    const GridWriteQueue::Finished finished = queue.TakeFinished();
    EXPECT_EQ(finished.firstFailed, GridWriteQueue::kNoSequence);
    EXPECT_EQ(finished.doneThrough, 27);

    // A job without file only takes its sequence number.
    EXPECT_EQ(queue.Submit(-1, "none", {}, nullptr, 0), 28);
    queue.Wait();
    EXPECT_EQ(queue.TakeFinished().firstFailed, GridWriteQueue::kNoSequence);

    // Pieces beyond those a job holds are not dropped without a word.
    const std::int64_t tooMany = SubmitText(queue, OpenForWriting("h.bin"), "h.bin", "abc",
                                            {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}});
    queue.Wait();
    const GridWriteQueue::Finished failed = queue.TakeFinished();
    EXPECT_EQ(failed.firstFailed, tooMany);
    EXPECT_EQ(failed.outcome, GridWriteQueue::Outcome::kWriteFailed);
}

TEST_F(GridWriteQueueTest, SubmitWaitsForRoomAndBuffersAreRecycled)
{
    struct Case
    {
        const char* name;
        std::size_t maxBytes;
        std::size_t maxJobs;
    };
    // Either bound alone lets one 8-byte job wait at a time.
    constexpr Case kCases[] = {{"bytes", 8, 64}, {"jobs", 1024, 1}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        GridWriteQueue queue(c.maxBytes, c.maxJobs);
        const std::string path = std::string(c.name) + ".bin";
        for (int i = 0; i < 20; ++i)
        {
            const std::int64_t sequence = SubmitText(queue, OpenForWriting(path), path,
                                                     std::string(8, static_cast<char>('A' + i)),
                                                     {{static_cast<off_t>(8 * i), 0, 8}});
            // The job before had to be done to make room for this one.
            if (i > 0)
            {
                const std::int64_t done = queue.TakeFinished().doneThrough;
                EXPECT_GE(done, sequence - 1) << "job " << i;
            }
        }
        // A job larger than the bound still goes, once it is alone.
        SubmitText(queue, OpenForWriting(path), path, std::string(32, '!'), {{160, 0, 32}});
        queue.Wait();
        std::string expected;
        for (int i = 0; i < 20; ++i)
        {
            expected += std::string(8, static_cast<char>('A' + i));
        }
        EXPECT_EQ(tarnutest::ReadTextFile(path), expected + std::string(32, '!'));

        // Done jobs give their buffers back: a smaller request takes one of them.
        GridWriteQueue::Buffer buffer = queue.TakeBuffer(4);
        EXPECT_GE(buffer.capacity, 8u);
    }
}

TEST_F(GridWriteQueueTest, FailedJobIsReportedWithItsSequenceWhileLaterJobsRun)
{
    tarnutest::WriteTextFile("readonly.bin", "x");
    struct Case
    {
        const char* name;
        const char* path;
        int flags;
    };
    // A descriptor that cannot be written, and a device that is always full (ENOSPC).
    const Case kCases[] = {{"read-only", "readonly.bin", O_RDONLY},
                           {"full", "/dev/full", O_WRONLY}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        GridWriteQueue queue;
        SubmitText(queue, OpenForWriting("before.bin"), "before.bin", "b", {{0, 0, 1}});
        const int failing = ::open(c.path, c.flags);
        ASSERT_GE(failing, 0);
        const std::int64_t failed = SubmitText(queue, failing, c.path, "zz", {{0, 0, 2}});
        SubmitText(queue, OpenForWriting("after.bin"), "after.bin", "a", {{0, 0, 1}});
        SubmitText(queue, ::open(c.path, c.flags), c.path, "zz", {{0, 0, 2}});
        queue.Wait();
        EXPECT_EQ(tarnutest::ReadTextFile("after.bin"), "a");
        const GridWriteQueue::Finished finished = queue.TakeFinished();
        EXPECT_EQ(finished.firstFailed, failed);
        EXPECT_EQ(finished.outcome, GridWriteQueue::Outcome::kWriteFailed);
        EXPECT_EQ(finished.doneThrough, 3);
        // Taken once: the later failure of the same kind is not reported again.
        EXPECT_EQ(queue.TakeFinished().firstFailed, GridWriteQueue::kNoSequence);

        EXPECT_EQ(queue.PathOf(failed), c.path);
        queue.Forget(failed);
        EXPECT_EQ(queue.PathOf(failed), "");
        EXPECT_EQ(queue.PathOf(failed + 1), "after.bin");

        // A run that ends leaves nothing behind for the next one: no outcome, no path.
        SubmitText(queue, ::open(c.path, c.flags), c.path, "zz", {{0, 0, 2}});
        queue.Drain();
        EXPECT_FALSE(queue.Pending());
        EXPECT_EQ(queue.TakeFinished().firstFailed, GridWriteQueue::kNoSequence);
        EXPECT_EQ(queue.PathOf(queue.LastSubmitted()), "");
    }
}

TEST_F(GridWriteQueueTest, EndOfTheQueueFinishesItsJobs)
{
    {
        GridWriteQueue queue;
        for (int i = 0; i < 10; ++i)
        {
            SubmitText(queue, OpenForWriting("end.bin"), "end.bin", std::string(1000, 'e'),
                       {{static_cast<off_t>(1000 * i), 0, 1000}});
        }
    }
    EXPECT_EQ(tarnutest::ReadTextFile("end.bin"), std::string(10000, 'e'));
}

}  // namespace

/*
 * Checks a memory budget that hands out reservations which give their bytes back when dropped.
 * Budget wires a reserver to counting callbacks, and its promise lets a test act at the moment
 * another thread is known to be waiting. The tests follow bytes from Reserve into copies,
 * sub-reservations and splits and back again, comparing GetSize with GetUsed at each step. Others
 * cover requests that cannot fit, a limit lowered during a wait, a second Init, the recorded peak,
 * and several threads competing for one budget.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "platform/thread.h"
#include "profiler/profiler.h"

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace
{
// A reserver with counting callbacks; the first purge call opens purgeStarted.
struct Budget
{
    MemoryReserver reserver;
    std::atomic<int> purges{0};
    std::atomic<size_t> requested{0};
    std::promise<void> purgeStarted;

    // Init has to come before SetLimit, because Init sets the limit back to 0. The callbacks
    // capture this, so the object must stay at one address while the reserver can call them.
    explicit Budget(size_t limit)
    {
        reserver.Init([this](size_t bytes) { requested += bytes; },
                      [this]
                      {
                          // A waiting request may purge many times, but a promise can be fulfilled
                          // only once and a second set_value would throw. fetch_add returns the
                          // old count, so exactly one call sees 0.
                          if (purges.fetch_add(1) == 0)
                              purgeStarted.set_value();
                      });
        reserver.SetLimit(limit);
    }
};
} // namespace

TEST(MemoryReserver, FitIsStrictAndWaitersProceedAfterARelease)
{
    Budget budget(100);
    // The optional lets the test give the 60 bytes back at a chosen moment with reset() instead of
    // at the end of the scope.
    std::optional<MemoryReservation> sixty = budget.reserver.Reserve(60);
    {
        MemoryReservation fits = budget.reserver.Reserve(39); // 60 + 39 < 100
        EXPECT_EQ(fits.GetSize(), 39u);
        EXPECT_EQ(budget.reserver.GetUsed(), 99u);
        EXPECT_EQ(budget.purges.load(), 0);
    }
    EXPECT_EQ(budget.reserver.GetUsed(), 60u);
    EXPECT_EQ(Profiler::GetInstance().GetReservedBytes(), 60u);
    EXPECT_EQ(Profiler::GetInstance().GetReserveLimitBytes(), 100u);

    // 60 + 40 is not below 100: the request waits, purging, until the 60 are dropped.
    std::future<void> purging = budget.purgeStarted.get_future();
    // 0 stands for "not granted yet"; the waiter overwrites it with a clock count as soon as
    // Reserve returns.
    std::atomic<int64_t> grantedAt{0};
    std::thread waiter(
        [&]
        {
            MemoryReservation forty = budget.reserver.Reserve(40);
            grantedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            EXPECT_EQ(forty.GetSize(), 40u);
            // Read on the waiter itself, since the states are looked up by the id of the calling
            // thread.
            EXPECT_EQ(Profiler::GetInstance().GetThreadStates()[static_cast<int>(Platform::GetCurrentThreadId())],
                      1);
        });
    // The first purge proves that the request has already failed to fit. Without this wait the 60
    // could be released before the waiter asks, and the test would pass without any waiting.
    purging.wait();
    EXPECT_EQ(grantedAt.load(), 0); // still waiting: the 60 are held
    // Taken before the release, so the measured latency includes the whole wake-up and cannot be
    // negative.
    const auto releasedAt = std::chrono::steady_clock::now();
    sixty.reset();
    waiter.join();
    const auto latency =
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(grantedAt.load())) -
        releasedAt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(latency).count();
    RecordProperty("wake_latency_ms", static_cast<int>(ms));
    EXPECT_LT(ms, 5000); // a hang guard only: the retry interval is 10 ms
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);
    // Each request is reported once with its full size, however often the waiter had to purge: 139
    // in total.
    EXPECT_EQ(budget.requested.load(), 60u + 39u + 40u);
}

TEST(MemoryReserver, CopiesShareOneReservation)
{
    Budget budget(1000);
    MemoryReservation original = budget.reserver.Reserve(50);
    {
        MemoryReservation copy = original;
        // The copy is now the only holder, so the 50 bytes stay in use until it leaves the scope.
        original = MemoryReservation();
        EXPECT_EQ(budget.reserver.GetUsed(), 50u);
        EXPECT_EQ(copy.GetSize(), 50u);
    }
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);
}

TEST(MemoryReserver, SubAndSplitAccountingIsExact)
{
    Budget budget(1000);
    MemoryReservation parent = budget.reserver.Reserve(100);
    {
        MemoryReservation sub = parent.MakeAReservation(30);
        EXPECT_EQ(parent.GetSize(), 70u);
        EXPECT_EQ(sub.GetSize(), 30u);
        {
            // Bytes split off a sub-reservation return to the sub-reservation's parent.
            MemoryReservation subSplit = sub.SplitOff(10);
            MemoryReservation subSub = sub.MakeAReservation(5);
            // 30 - 10 - 5 = 15.
            EXPECT_EQ(sub.GetSize(), 15u);
        }
        // The 5 came back to sub, giving 20, while the 10 that were split off went past it to
        // parent: 70 + 10 = 80.
        EXPECT_EQ(sub.GetSize(), 20u);
        EXPECT_EQ(parent.GetSize(), 80u);
        EXPECT_EQ(budget.reserver.GetUsed(), 100u);
    }
    EXPECT_EQ(parent.GetSize(), 100u);
    EXPECT_EQ(budget.reserver.GetUsed(), 100u); // sub-reservations never touch the budget

    {
        // Unlike a sub-reservation, a split of a top-level reservation does not return to where it
        // was taken from. Its 30 bytes go straight back to the budget, so parent stays at 70 and
        // the use falls to 70.
        MemoryReservation split = parent.SplitOff(30);
        EXPECT_EQ(parent.GetSize(), 70u);
        EXPECT_EQ(split.GetSize(), 30u);
    }
    EXPECT_EQ(budget.reserver.GetUsed(), 70u);
    EXPECT_EQ(parent.GetSize(), 70u);

    // A parent dropped before its sub-reservation lives on until the sub-reservation goes.
    MemoryReservation orphan = parent.MakeAReservation(20);
    parent = MemoryReservation();
    // Still 70: the 20 of the orphan plus the 50 left in the parent that it keeps alive.
    EXPECT_EQ(budget.reserver.GetUsed(), 70u);
    orphan = MemoryReservation();
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);
}

TEST(MemoryReserver, OversizeSubAndSplitRequestsAreRefused)
{
    TestUtil::LogCapture log;
    Budget budget(1000);
    MemoryReservation parent = budget.reserver.Reserve(100);

    // One byte more than the parent holds. A refusal gives an empty reservation and takes nothing
    // from the parent.
    MemoryReservation sub = parent.MakeAReservation(101);
    EXPECT_EQ(sub.GetSize(), 0u);
    EXPECT_EQ(parent.GetSize(), 100u);
    EXPECT_TRUE(log.Contains("size <= m_impl->m_reservationSize")) << log.Text();
    EXPECT_TRUE(log.Contains("W: Initial reservation happened to be not enough.\n"));
    EXPECT_TRUE(log.Contains("E: Sub-reservation of 101 bytes refused: the reservation holds 100 bytes\n"));

    log.Clear();
    MemoryReservation split = parent.SplitOff(250);
    EXPECT_EQ(split.GetSize(), 0u);
    EXPECT_EQ(parent.GetSize(), 100u);
    EXPECT_TRUE(log.Contains("E: Split of 250 bytes refused: the reservation holds 100 bytes\n"));

    // An uninitialised reservation: a split of 0 is fine, anything else is reported.
    log.Clear();
    MemoryReservation empty;
    EXPECT_EQ(empty.SplitOff(0).GetSize(), 0u);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(empty.MakeAReservation(10).GetSize(), 0u);
    EXPECT_TRUE(log.Contains("W: Uninitialized MemoryReservation was used!\n"));
    EXPECT_EQ(empty.GetSize(), 0u);

    // Dropping the refused, empty results must not add bytes to the parent.
    split = MemoryReservation();
    sub = MemoryReservation();
    EXPECT_EQ(parent.GetSize(), 100u);
    parent = MemoryReservation();
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);
}

TEST(MemoryReserver, ImpossibleRequestsFailInsteadOfHanging)
{
    TestUtil::LogCapture log;
    const struct
    {
        size_t limit;
        size_t request;
    } cases[] = {
        {100, 100},                                // the request alone is not below the limit
        {0, 1},                                    // no limit set yet
        {100, std::numeric_limits<size_t>::max()}, // would wrap the sum
    };
    for (const auto& c : cases)
    {
        log.Clear();
        MemoryReserver reserver;
        int purges = 0;
        reserver.Init([](size_t) {}, [&purges] { ++purges; });
        // For the zero case SetLimit is never called, so the request meets the limit that Init
        // leaves behind.
        if (c.limit)
            reserver.SetLimit(c.limit);
        MemoryReservation r = reserver.Reserve(c.request);
        EXPECT_EQ(r.GetSize(), 0u) << c.request;
        EXPECT_EQ(reserver.GetUsed(), 0u);
        EXPECT_EQ(purges, 0); // nothing is evicted for a request that can never fit
        EXPECT_TRUE(log.Contains("additionalSpace < cacheSize")) << log.Text();
        EXPECT_TRUE(log.Contains("W: Critical error. Trying to allocate more memory than allowed\n"));
        EXPECT_TRUE(log.Contains("File:foundation/memorymanagement/memoryreserver\n"));
    }

    // A reserver that was never initialised refuses too.
    log.Clear();
    MemoryReserver uninitialised;
    EXPECT_EQ(uninitialised.Reserve(10).GetSize(), 0u);
    EXPECT_EQ(uninitialised.GetUsed(), 0u);
    EXPECT_TRUE(log.Contains("E: Memory reserver used before Init: request of 10 bytes refused\n"));
}

TEST(MemoryReserver, WaiterFailsWhenTheLimitDropsBelowItsRequest)
{
    TestUtil::LogCapture log;
    Budget budget(100);
    MemoryReservation held = budget.reserver.Reserve(80);
    std::future<void> purging = budget.purgeStarted.get_future();
    // 80 + 50 is over 100, so this waits; it is not refused at once because 50 alone is below 100.
    std::future<size_t> result =
        std::async(std::launch::async, [&] { return budget.reserver.Reserve(50).GetSize(); });
    purging.wait();
    // Now 50 can never fit, even if the 80 were released. The waiting Reserve has to notice this
    // and return empty, otherwise result.get() would block for good, as held is still alive.
    budget.reserver.SetLimit(40);
    EXPECT_EQ(result.get(), 0u);
    EXPECT_EQ(budget.reserver.GetUsed(), 80u);
}

TEST(MemoryReserver, InitStartsAFreshBudget)
{
    MemoryReserver reserver;
    reserver.Init([](size_t) {}, [] {});
    reserver.SetLimit(1000);
    MemoryReservation old = reserver.Reserve(300);
    EXPECT_EQ(reserver.GetUsed(), 300u);

    reserver.Init([](size_t) {}, [] {});
    EXPECT_EQ(reserver.GetUsed(), 0u);
    EXPECT_EQ(reserver.GetLimit(), 0u);
    reserver.SetLimit(1000);
    MemoryReservation fresh = reserver.Reserve(100);
    old = MemoryReservation(); // releases into the old implementation
    // The 300 of the first budget must not be subtracted from the 100 of the second.
    EXPECT_EQ(reserver.GetUsed(), 100u);
}

// The most bytes in use at once is kept, also after they have all gone back (a short job reads
// it after its end); Init starts it afresh, and sub-reservations carved out of a reservation
// take nothing more from the budget.
TEST(MemoryReserver, ThePeakOfWhatWasHeldIsKept)
{
    MemoryReserver reserver;
    EXPECT_EQ(reserver.GetPeak(), 0u);
    reserver.Init([](size_t) {}, [] {});
    reserver.SetLimit(1000);
    {
        MemoryReservation a = reserver.Reserve(300);
        MemoryReservation b = reserver.Reserve(200);
        MemoryReservation part = a.MakeAReservation(100);
        // 300 + 200; the 100 carved out of a are already counted.
        EXPECT_EQ(reserver.GetPeak(), 500u);
        b = MemoryReservation();
        MemoryReservation c = reserver.Reserve(150);
        // 500 - 200 + 150 = 450, below the earlier peak, which therefore stays. The next 100 bring
        // the use to 550 and raise it.
        EXPECT_EQ(reserver.GetUsed(), 450u);
        EXPECT_EQ(reserver.GetPeak(), 500u);
        MemoryReservation d = reserver.Reserve(100);
        EXPECT_EQ(reserver.GetPeak(), 550u);
    }
    EXPECT_EQ(reserver.GetUsed(), 0u);
    EXPECT_EQ(reserver.GetPeak(), 550u);
    reserver.Init([](size_t) {}, [] {});
    EXPECT_EQ(reserver.GetPeak(), 0u);
}

TEST(MemoryReserver, ConcurrentUsersStayWithinTheBudget)
{
    constexpr size_t kLimit = 1000;
    MemoryReserver reserver;
    std::atomic<bool> overrun{false};
    // There is nothing to evict here, so a purge just gives the threads holding bytes a chance to
    // run and release them.
    reserver.Init([](size_t) {}, [] { std::this_thread::yield(); });
    reserver.SetLimit(kLimit);

    auto user = [&](int seed)
    {
        for (int i = 0; i < 200; ++i)
        {
            // Sizes run from 50 to 249, so each request can fit alone and none is refused, while
            // six large ones together exceed 1000 and force waits. A thread holds nothing while it
            // waits here, so the users cannot deadlock.
            const size_t size = 50 + static_cast<size_t>((seed * 31 + i * 17) % 200);
            MemoryReservation r = reserver.Reserve(size);
            // Reaching the limit already counts as an overrun, because a request fits only if the
            // sum stays strictly below it.
            if (reserver.GetUsed() >= kLimit)
                overrun = true;
            MemoryReservation sub = r.MakeAReservation(size / 2);
            MemoryReservation part = sub.SplitOff(size / 4);
            MemoryReservation split = r.SplitOff(r.GetSize() / 2);
            // The four parts must add up to the request, also with odd sizes. For 51: sub takes 25
            // and leaves 26, part takes 12 and leaves sub 13, split takes 13 and leaves r 13; 13 +
            // 13 + 13 + 12 = 51.
            EXPECT_EQ(r.GetSize() + split.GetSize() + sub.GetSize() + part.GetSize(), size);
        }
    };
    std::vector<std::thread> users;
    for (int t = 0; t < 6; ++t)
        users.emplace_back(user, t);
    for (std::thread& t : users)
        t.join();
    EXPECT_FALSE(overrun.load());
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

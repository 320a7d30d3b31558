// The worker's 1 ms pause on Windows: with the default timer tick (about
// 15.6 ms on a PC) every Sleep(1) would take a whole tick; while the worker
// runs it asks for 1 ms timers.
#include "platform/tick.h"
#include "platform/timer_resolution.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(TimerWin32Test, OneMillisecondPauseStaysNearOneMillisecond)
{
    const platform::CFineTimerScope fine;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        platform::Sleep(1);
    const auto each = (std::chrono::steady_clock::now() - start) / 100;
    EXPECT_GE(each, std::chrono::microseconds(900));
    // Half the coarse tick: far from it, with room for a loaded machine.
    EXPECT_LT(each, std::chrono::milliseconds(8)) << "a coarse timer tick would make this about 15 ms";
}

TEST(TimerWin32Test, ScopesNest)
{
    const platform::CFineTimerScope outer;
    { const platform::CFineTimerScope inner; }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i)
        platform::Sleep(1);
    EXPECT_LT((std::chrono::steady_clock::now() - start) / 50, std::chrono::milliseconds(8))
        << "ending the inner request must leave the outer one in force";
}

}  // namespace

// The guard between the calls that use the library and its creation and deletion.
#include "cryptoki/library_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {
using namespace std::chrono_literals;

bool finishes(std::future<void>& done, std::chrono::milliseconds within) {
    return done.wait_for(within) == std::future_status::ready;
}
}  // namespace

// A change waits for the calls inside the library; a call that starts while the change
// waits queues behind it, and a call nested in a running one goes on.
TEST(LibraryGuard, ChangeWaitsForUsesAndNewUsesWaitBehindIt) {
    std::promise<void> leaveOuterUse;
    std::promise<void> outerUseHeld;
    std::thread caller([&] {
        LibraryUse use;
        outerUseHeld.set_value();
        leaveOuterUse.get_future().wait();
        LibraryUse nested;  // must not wait for the change queued meanwhile
    });
    outerUseHeld.get_future().wait();

    std::atomic<bool> changed{false};
    auto change = std::async(std::launch::async, [&] {
        LibraryChange exclusive;
        changed = true;
        std::this_thread::sleep_for(50ms);
        changed = false;
    });
    EXPECT_FALSE(finishes(change, 200ms)) << "the change did not wait for the call inside";

    std::atomic<bool> sawChange{true};
    auto laterCall = std::async(std::launch::async, [&] {
        LibraryUse use;
        sawChange = changed.load();
    });
    EXPECT_FALSE(finishes(laterCall, 200ms)) << "a new call overtook the waiting change";

    leaveOuterUse.set_value();
    caller.join();
    EXPECT_TRUE(finishes(change, 5000ms));
    EXPECT_TRUE(finishes(laterCall, 5000ms));
    EXPECT_FALSE(sawChange.load()) << "a call ran while the change was held";
}

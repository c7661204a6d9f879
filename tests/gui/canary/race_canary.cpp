// A data race left in on purpose: a worker thread writes a plain int that a timer handler, run by
// the toolkit's main loop, reads without any synchronisation. ThreadSanitizer must report it with
// the project's suppressions in force; if it does not, the suppressions hide races between workers
// and event handlers, which is where ours would be.
#include <gtest/gtest.h>
#include <wx/timer.h>

#include <atomic>
#include <thread>

#include "gui_harness.h"

namespace ovik::pcsign::gui_test {
namespace {

int unguarded = 0;
// Relaxed on purpose: it tells the handler when to look without ordering the two accesses, so the
// sanitizer sees the pair as unsynchronised.
std::atomic<bool> written{false};

// Kept out of line so that the report names it.
[[gnu::noinline]] int raceCanaryReadInHandler() {
    return unguarded;
}

TEST(SanitizerCanary, WorkerWritesAnIntThatAnEventHandlerReads) {
    std::thread worker([] {
        unguarded = 42;
        written.store(true, std::memory_order_relaxed);
    });
    int seen = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (seen == 0 && written.load(std::memory_order_relaxed)) {
            seen = raceCanaryReadInHandler();
        }
    });
    timer.Start(5);
    const bool read = pumpUntil([&] { return seen != 0; }, 60000);
    timer.Stop();
    worker.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(seen, 42);
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

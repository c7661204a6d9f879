// A leak left in on purpose: a timer handler, run by the toolkit's main loop, allocates a block
// and drops the only pointer to it. LeakSanitizer must report it at exit with the project's
// suppressions in force; if it does not, the suppressions hide leaks made in event handlers.
#include <gtest/gtest.h>
#include <wx/timer.h>

#include <cstddef>
#include <cstring>

#include "gui_harness.h"

namespace ovik::pcsign::gui_test {
namespace {

// A size no other allocation of the program has, so that the report is this block's.
constexpr std::size_t kCanaryBytes = 4242;

// Kept out of line so that the report names it.
[[gnu::noinline]] void leakCanaryAllocateInHandler() {
    char* lost = new char[kCanaryBytes];
    std::memset(lost, 0x5a, kCanaryBytes);
}

TEST(SanitizerCanary, EventHandlerLeaksABlock) {
    bool ran = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        leakCanaryAllocateInHandler();
        ran = true;
    });
    timer.StartOnce(5);
    ASSERT_TRUE(pumpUntil([&] { return ran; }, 60000));
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

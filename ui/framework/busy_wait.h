#pragma once
// Waiting for slow work without freezing the GUI thread: the work runs on a thread of its own
// while the GUI thread runs a nested event loop (as a modal dialog does) with a busy cursor and
// every top-level window closed to input. The loop ends when the work's end is delivered to the
// GUI thread; then the thread is joined, so none outlives the call.
#include <functional>

namespace ovik::pcsign {

// On the GUI thread. Returns once `work` has ended and rethrows what it threw, unchanged. `work`
// must not touch a window.
void RunWhileBusy(const std::function<void()>& work);

}  // namespace ovik::pcsign

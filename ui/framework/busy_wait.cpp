#include "ui/framework/busy_wait.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <exception>
#include <memory>
#include <thread>

#include "ui/framework/dialog_worker.h"

namespace ovik::pcsign {
namespace {

// Read and written on the GUI thread only; the worker reaches it through a queued call.
struct WaitState {
    bool ended = false;
    wxEventLoopBase* loop = nullptr;
};

}  // namespace

void RunWhileBusy(const std::function<void()>& work) {
    wxASSERT_MSG(wxThread::IsMain(), "a busy wait runs on the GUI thread");
    if (!wxTheApp) {
        work();
        return;
    }
    auto state = std::make_shared<WaitState>();
    // Written by the worker before it queues its end; read after that end ran on this thread.
    std::exception_ptr failure;
    std::thread worker([&work, &failure, state]() noexcept {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        detail::queueGuiCall([state] {
            state->ended = true;
            if (state->loop && state->loop->IsRunning()) {
                state->loop->ScheduleExit();
            }
        });
    });
    {
        wxBusyCursor busy;
        wxWindowDisabler noInput;
        wxGUIEventLoop loop;
        state->loop = &loop;
        // The loop also ends when someone else exits the active loop; the work has not ended then.
        while (!state->ended) {
            loop.Run();
        }
        state->loop = nullptr;
    }
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace ovik::pcsign

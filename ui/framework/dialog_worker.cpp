#include "ui/framework/dialog_worker.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <atomic>

#include "config/file_logger.h"
#include "core/thread_keeper.h"

namespace ovik::pcsign {
namespace detail {
namespace {

std::atomic<int> g_running{0};

// A call queued to the application object. Unlike CallAfter, which copies its functor and leaves
// the copy with the calling thread, the event takes the only instance: whatever the call holds is
// destroyed with the event, on the GUI thread, whether the call ran or was discarded at exit.
class GuiCall : public wxAsyncMethodCallEvent {
  public:
    GuiCall(wxObject* app, std::function<void()> call)
        : wxAsyncMethodCallEvent(app), call_(std::move(call)) {}
    GuiCall(const GuiCall& other) = default;

    wxEvent* Clone() const override { return new GuiCall(*this); }
    void Execute() override {
        if (call_) {
            call_();
        }
    }

  private:
    std::function<void()> call_;
};

void releaseAnchor(DialogAnchor* anchor) {
    // Without an application every window is gone, so the reference no longer links to one.
    if (wxThread::IsMain() || !wxTheApp) {
        delete anchor;
        return;
    }
    std::unique_ptr<DialogAnchor> owned(anchor);
    queueGuiCall([owned = std::shared_ptr<DialogAnchor>(std::move(owned))] {});
}

}  // namespace

std::shared_ptr<DialogAnchor> makeDialogAnchor(wxWindow* window) {
    wxASSERT_MSG(wxThread::IsMain(), "a dialog worker is started on the GUI thread");
    return std::shared_ptr<DialogAnchor>(new DialogAnchor(window), &releaseAnchor);
}

void queueGuiCall(std::function<void()> call) {
    wxAppConsole* app = wxTheApp;
    if (!app) {
        return;
    }
    app->QueueEvent(new GuiCall(app, std::move(call)));
}

void workerStarted() {
    ++g_running;
}

void workerEnded() {
    --g_running;
}

void keepWorker(std::thread worker) {
    if (ThreadKeeper* keeper = ThreadKeeper::installed()) {
        keeper->adopt(std::move(worker));
        return;
    }
    // Only a program without its keeper gets here; waiting is still better than a thread left
    // running into the toolkit's shutdown.
    logMessage("No thread keeper: a dialog worker is waited for where it was started", Error);
    worker.join();
}

BusyCursorToken::BusyCursorToken() {
    wxBeginBusyCursor();
}

BusyCursorToken::~BusyCursorToken() {
    if (wxThread::IsMain()) {
        wxEndBusyCursor();
    } else {
        queueGuiCall([] { wxEndBusyCursor(); });
    }
}

wxWindow* anchoredWindow(const DialogAnchor& anchor) {
    wxWindow* window = anchor.window.get();
    if (!window || window->IsBeingDeleted()) {
        return nullptr;
    }
    return window;
}

}  // namespace detail

int runningDialogWorkers() {
    return detail::g_running.load();
}

}  // namespace ovik::pcsign

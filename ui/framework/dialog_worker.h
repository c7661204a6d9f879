#pragma once
// The one way a dialog runs work off the GUI thread. The worker is a thread that never sees the
// window: it gets a DialogLink, through which it posts calls that run on the GUI thread only while
// the dialog still exists. A dialog closed and destroyed while its worker runs (a PIN-pad login
// cannot be stopped) simply never hears of the result. Nobody waits for the worker on the GUI
// thread: the application's ThreadKeeper joins it once it ends, and at the latest at exit.
//
//   startDialogWorker(this, [pin = ...](DialogLink<MyDialog> link) mutable noexcept {
//       auto result = slowWork(pin);
//       link.post([result](MyDialog& dialog) { dialog.onResult(result); });
//   });
//
// The toolkit's weak reference is not thread-safe (it links itself into the window's list of
// trackers), so it is created, read and destroyed on the GUI thread only: a worker that drops the
// last link hands the reference back to the GUI thread instead of destroying it.
#include <wx/weakref.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace ovik::pcsign {

namespace detail {

struct DialogAnchor {
    explicit DialogAnchor(wxWindow* window) : window(window) {}
    wxWeakRef<wxWindow> window;
};

// On the GUI thread. The anchor is destroyed on the GUI thread whoever releases it last.
std::shared_ptr<DialogAnchor> makeDialogAnchor(wxWindow* window);

// From any thread: runs `call` on the GUI thread. What `call` holds is destroyed there too,
// also when the application discards the call at exit. Dropped when there is no application.
void queueGuiCall(std::function<void()> call);

// On the GUI thread: the window the anchor names, or null once it is destroyed or being deleted.
wxWindow* anchoredWindow(const DialogAnchor& anchor);

void workerStarted();
void workerEnded();

// Hands a started worker to the installed ThreadKeeper.
void keepWorker(std::thread worker);

// The busy cursor while a dialog's work runs: shown from construction (on the GUI thread) until
// the token is released; a release on another thread is carried to the GUI thread.
class BusyCursorToken {
  public:
    BusyCursorToken();
    ~BusyCursorToken();
    BusyCursorToken(const BusyCursorToken&) = delete;
    BusyCursorToken& operator=(const BusyCursorToken&) = delete;
};
using BusyCursor = std::shared_ptr<BusyCursorToken>;

}  // namespace detail

template <class Dialog>
class DialogLink {
  public:
    // On the GUI thread, with the dialog alive.
    explicit DialogLink(Dialog* dialog) : anchor_(detail::makeDialogAnchor(dialog)) {}

    // From any thread: `call(dialog)` runs on the GUI thread if the dialog still exists by then;
    // otherwise it is dropped. Calls run in the order they were posted.
    template <class Call>
    void post(Call&& call) const {
        detail::queueGuiCall([anchor = anchor_, call = std::forward<Call>(call)]() mutable {
            if (wxWindow* window = detail::anchoredWindow(*anchor)) {
                call(static_cast<Dialog&>(*window));
            }
        });
    }

  private:
    std::shared_ptr<detail::DialogAnchor> anchor_;
};

// Workers running now (from any thread). Every call a worker posted is queued before it stops
// counting, so once none runs, what the GUI thread has yet to run of them is already queued.
int runningDialogWorkers();

// Starts `work(link)` on a worker thread. The work must not throw: a worker turns every outcome
// into something it posts, so that the dialog never waits for a result that cannot come.
template <class Dialog, class Work>
void startDialogWorker(Dialog* dialog, Work&& work) {
    static_assert(std::is_nothrow_invocable_v<std::decay_t<Work>, DialogLink<Dialog>>,
                  "a dialog worker must be noexcept and take its DialogLink");
    detail::workerStarted();
    detail::keepWorker(std::thread(
        [work = std::forward<Work>(work)](DialogLink<Dialog> link) mutable noexcept {
            work(std::move(link));
            detail::workerEnded();
        },
        DialogLink<Dialog>(dialog)));
}

// A busy cursor shown until the caller drops it: a worker moves it into the call it posts and
// drops it there first, so the cursor ends before the result is shown (or when the call is
// dropped with its dialog).
inline detail::BusyCursor makeBusyCursor() {
    return std::make_shared<detail::BusyCursorToken>();
}

// The common shape: `work()` on the worker, then `deliver(dialog, result)` on the GUI thread while
// the dialog exists.
template <class Dialog, class Work, class Deliver>
void runDialogWorker(Dialog* dialog, Work work, Deliver deliver) {
    static_assert(std::is_nothrow_invocable_v<Work&>, "a dialog worker must be noexcept");
    startDialogWorker(dialog, [work = std::move(work), deliver = std::move(deliver)](
                                  DialogLink<Dialog> link) mutable noexcept {
        auto result = work();
        link.post([result = std::move(result), deliver = std::move(deliver)](
                      Dialog& dialog) mutable { deliver(dialog, std::move(result)); });
    });
}

// The same with the busy cursor shown while the work runs (a service call the user waits for).
template <class Dialog, class Work, class Deliver>
void runBusyDialogWorker(Dialog* dialog, Work work, Deliver deliver) {
    runDialogWorker(dialog, std::move(work),
                    [busy = makeBusyCursor(), deliver = std::move(deliver)](Dialog& dialog,
                                                                            auto result) mutable {
                        busy.reset();
                        deliver(dialog, std::move(result));
                    });
}

}  // namespace ovik::pcsign

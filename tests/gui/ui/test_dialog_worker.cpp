// Dialog workers: results reach the dialog on the GUI thread while it exists and are dropped once
// it is gone; what a dropped result holds is still destroyed on the GUI thread.
#include <wx/dialog.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "fixture.h"
#include "ui/framework/dialog_worker.h"

namespace ovik::pcsign::gui_test {
namespace {

class WorkerDialog : public wxDialog {
  public:
    explicit WorkerDialog(wxWindow* parent) : wxDialog(parent, wxID_ANY, "worker") {}
    std::vector<int> received;
    std::vector<bool> receivedOnGuiThread;
};

// Records on which thread the last holder of a posted call let go of it.
struct Probe {
    explicit Probe(std::atomic<int>& destroyedOnGui, std::atomic<int>& destroyedElsewhere)
        : onGui(destroyedOnGui), elsewhere(destroyedElsewhere) {}
    ~Probe() { (wxThread::IsMain() ? onGui : elsewhere)++; }
    std::atomic<int>& onGui;
    std::atomic<int>& elsewhere;
};

class DialogWorkerTest : public WidgetFrame {
  protected:
    // Starts a worker that waits for `release`, then posts 1, 2, 3 with a probe each, and
    // reports that it has posted everything.
    void startBlockedWorker(WorkerDialog* dialog) {
        startDialogWorker(dialog, [this, release = release_.get_future().share()](
                                      DialogLink<WorkerDialog> link) noexcept {
            release.wait();
            for (int i = 1; i <= 3; ++i) {
                // The call holds the only reference: a copy kept here could be the last one
                // left if the GUI thread ran the call before this loop moved on.
                auto probe = std::make_shared<Probe>(probesOnGui_, probesElsewhere_);
                link.post([i, probe = std::move(probe)](WorkerDialog& d) {
                    d.received.push_back(i);
                    d.receivedOnGuiThread.push_back(wxThread::IsMain());
                });
            }
            posted_ = true;
        });
    }

    std::promise<void> release_;
    std::atomic<bool> posted_{false};
    std::atomic<int> probesOnGui_{0};
    std::atomic<int> probesElsewhere_{0};
};

TEST_F(DialogWorkerTest, ResultsReachALiveDialogInOrderOnTheGuiThread) {
    auto* dialog = new WorkerDialog(frame);
    startBlockedWorker(dialog);
    release_.set_value();
    ASSERT_TRUE(pumpUntil([&] { return dialog->received.size() == 3 && posted_; }));
    EXPECT_EQ(dialog->received, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(dialog->receivedOnGuiThread, (std::vector<bool>{true, true, true}));
    ASSERT_TRUE(pumpUntil([&] { return probesOnGui_ + probesElsewhere_ == 3; }));
    EXPECT_EQ(probesElsewhere_, 0);
    dialog->Destroy();
    settle();
}

TEST_F(DialogWorkerTest, ResultOfADestroyedDialogIsDroppedAndFreedOnTheGuiThread) {
    // Deleted outright, deleted the toolkit's way (pending until idle time, the window already
    // marked as being deleted when the result arrives), and closed from a modal loop then freed,
    // as a flow does with a dialog on its stack.
    enum class End { Delete, DestroyPending, ModalThenDelete };
    for (End end : {End::Delete, End::DestroyPending, End::ModalThenDelete}) {
        SCOPED_TRACE(static_cast<int>(end));
        release_ = std::promise<void>();
        posted_ = false;
        probesOnGui_ = 0;
        probesElsewhere_ = 0;
        auto* dialog = new WorkerDialog(frame);
        switch (end) {
            case End::Delete:
                startBlockedWorker(dialog);
                delete dialog;
                break;
            case End::DestroyPending:
                startBlockedWorker(dialog);
                dialog->Destroy();  // still allocated until the next idle time
                break;
            case End::ModalThenDelete: {
                afterModalStarts([&] {
                    startBlockedWorker(dialog);
                    dialog->EndModal(wxID_CANCEL);
                });
                EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
                delete dialog;
                break;
            }
        }
        release_.set_value();
        ASSERT_TRUE(pumpUntil([&] { return posted_.load(); }));
        // Every posted call and the worker's own link are let go of, all on the GUI thread;
        // under AddressSanitizer a delivery to the freed dialog would fail right here.
        ASSERT_TRUE(pumpUntil([&] { return probesOnGui_ + probesElsewhere_ == 3; }));
        EXPECT_EQ(probesElsewhere_, 0);
        settle();
    }
}

TEST_F(DialogWorkerTest, ConvenienceFormDeliversTheWorkersResult) {
    auto* dialog = new WorkerDialog(frame);
    std::atomic<bool> workOnGuiThread{true};
    runDialogWorker(
        dialog,
        [&]() noexcept {
            workOnGuiThread = wxThread::IsMain();
            return 42;
        },
        [](WorkerDialog& d, int result) { d.received.push_back(result); });
    ASSERT_TRUE(pumpUntil([&] { return !dialog->received.empty(); }));
    EXPECT_EQ(dialog->received, std::vector<int>{42});
    EXPECT_FALSE(workOnGuiThread);
    dialog->Destroy();
    settle();
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

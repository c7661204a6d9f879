// The application object under Xvfb: start-up order and guards, the flows' entry points, the
// still-busy close, and the exit command with dialogs open.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <wx/menu.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <atomic>
#include <thread>

#include "app/app_events.h"
#include "app/my_frame.h"
#include "app/tray_icon.h"
#include "app_fixture.h"
#include "client/scrivo_client.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "ipc/sign_documents.h"
#include "platform/registry.h"
#include "ui/framework/my_msg_dialog.h"

namespace ovik::pcsign::apptest {
namespace {

using gui_test::ModalAnswerer;

// The lines of `text` that start with "[Penhold] ", in order, without the prefix.
std::vector<std::string> debugLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 looks for the prefix only at the start of the line, and substr(10)
        // drops exactly the ten characters of "[Penhold] ". Lines without the prefix are skipped,
        // so text with no debug lines yields an empty vector.
        if (line.rfind("[Penhold] ", 0) == 0) {
            out.push_back(line.substr(10));
        }
    }
    return out;
}

// Index of the first line starting with `prefix`, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    // Only the earliest match counts. A missing line gives -1, so an ordering check such as
    // EXPECT_LT(start, about), with start 0 and about -1, fails instead of passing over an absent
    // line.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A pipe client in its own thread, as a signing tool would ask.
class PipeClient {
  public:
    // The worker stores result_ before raising done_. done_ is atomic so the GUI thread can poll
    // it while pumping events, and result_ is read only after the join in result().
    void retrieve() {
        thread_ = std::thread([this] {
            result_ = client::retrieveSignCertificate(0);
            done_ = true;
        });
    }
    // Joining here keeps a test that returns early from destroying a still-joinable std::thread,
    // which would end the process through std::terminate.
    ~PipeClient() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool done() const { return done_; }
    // Blocks until the pipe call has returned, so the result is complete when it is read.
    const client::Result& result() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return result_;
    }

  private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    client::Result result_;
};

// A modal dialog of the frame, as a flow's step would show.
class StepDialog : public wxDialog {
  public:
    StepDialog(wxWindow* parent, const wxString& title)
        : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(240, 120)) {}
};

TEST_F(AppFixture, SecondInstanceIsRefusedBeforeAnyWindowOrThread) {
    // The first copy is the real program, started in the same session (same runtime folder).
    const fs::path lockFile = testRoot() / "run" / ("scrivo-" + wxGetUserId().utf8_string());
    // The child becomes the real program with stdout and stderr sent to /dev/null, so its output
    // stays out of this process's StdoutCapture. 127 is its exit status if execl fails.
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(SCRIVO_BINARY, "scrivo", static_cast<char*>(nullptr));
        _exit(127);
    }
    // A non-empty lock file under the test's run folder is taken as the sign that the first copy
    // is up. The wait is bounded at 20 seconds.
    const bool firstRunning = gui_test::pumpUntil(
        [&] { return fs::exists(lockFile) && fs::file_size(lockFile) > 0; }, 20000);

    gui_test::LogCapture log;
    // Counted before init() so the later comparison shows that the refused start created no
    // top-level window.
    const std::size_t windowsBefore = wxTopLevelWindows.size();
    StdoutCapture out;
    const bool started = init();
    const auto lines = debugLines(out.stop());
    // kill with signal 0 only checks that the process exists, and waitpid with WNOHANG returns 0
    // while it has not exited, so a first copy that died would be caught. This is read before the
    // SIGKILL below.
    const bool firstStillRunning = kill(first, 0) == 0 && waitpid(first, nullptr, WNOHANG) == 0;
    // Cleanup runs before any ASSERT, since a failing ASSERT returns at once and would leave the
    // child running and the lock file in place for the next test.
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    fs::remove(lockFile);

    ASSERT_TRUE(firstRunning);
    EXPECT_FALSE(started);
    EXPECT_TRUE(firstStillRunning);
    EXPECT_TRUE(log.contains(wxLOG_Error,
                             "Another instance of this application is already running, aborting."));
    EXPECT_EQ(app_->frame(), nullptr);
    EXPECT_EQ(wxTopLevelWindows.size(), windowsBefore);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "OnInit() starting");
    // The absence of the logger's line in the captured output shows the refusal came before
    // FileLogger set-up.
    EXPECT_EQ(indexOf(lines, "About to initialize FileLogger"), -1);
}

TEST_F(AppFixture, OnInitRunsInOrderAndTheAppPipeAnswers) {
    // A plug-in installation so that the signing-tool step leaves a trace, and the debug level.
    std::ofstream(testRoot() / "machine" / "registry.ini")
        << "[SOFTWARE\\OVIK\\scrivo]\n\"AdobePluginInstallationId\"=\"order-test\"\n";
    platform::registry::writeString(platform::registry::Hive::CurrentUser,
                                    "SOFTWARE\\OVIK\\Penhold", "log_level", "DEBUG");

    StdoutCapture out;
    ASSERT_TRUE(init());
    const auto lines = debugLines(out.stop());

    const int start = indexOf(lines, "OnInit() starting");
    const int about = indexOf(lines, "About to initialize FileLogger");
    const int called = indexOf(lines, "FileLogger::initialize() called");
    const int logged = indexOf(lines, "FileLogger initialized successfully. Log file: ");
    const int ok = indexOf(lines, "FileLogger initialization succeeded");
    const int adobe =
        indexOf(lines, "Adobe preferences configured for plugin installation order-test");
    // Each later debug line must come after the one before it; a missing line gives -1 and fails
    // its comparison.
    EXPECT_EQ(start, 0);
    EXPECT_LT(start, about);
    EXPECT_LT(about, called);
    EXPECT_LT(called, logged);
    EXPECT_LT(logged, ok);
    EXPECT_LT(ok, adobe);
    EXPECT_EQ(indexOf(lines, "Exception during service initialization"), -1);
    EXPECT_EQ(indexOf(lines, "UNKNOWN EXCEPTION"), -1);

    // The log level came from the registry, so the signing-tool line reached the file too.
    const std::string file = logFile();
    // find returns npos, the largest value, for missing text, so this check alone would pass
    // without the Adobe line; the next check requires that line to be present.
    EXPECT_LT(file.find("FileLogger initialized successfully"),
              file.find("[DEBUG] Adobe preferences configured for plugin installation order-test"));
    EXPECT_NE(file.find("[DEBUG] Adobe preferences configured"), std::string::npos);

    MyFrame* frame = app_->frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "Minimal wxWidgets App");
    EXPECT_EQ(frame->GetName(), "frame");
    ASSERT_NE(frame->trayIcon(), nullptr);
    EXPECT_TRUE(frame->trayIcon()->IsIconInstalled());
    EXPECT_NE(frame->FindWindow(kFrameAboutButton), nullptr);

    // With no remote service to reach, the retrieval ends as a failed flow does: the error dialog
    // replaces the information dialog, and the pipe client hears CONNECTIVITY_ERROR.
    PipeClient client;
    std::string dialogText;
    // The lambda runs inside the application's event loop. queueExit at its end lets run return,
    // and left reports that it did.
    const bool left = run([&] {
        client.retrieve();
        EXPECT_TRUE(gui_test::pumpUntil([&] { return client.done(); }, 5000));
        EXPECT_TRUE(gui_test::pumpUntil([&] { return app_->infoDialog().current() != nullptr; }));
        // dynamic_cast gives null when the current dialog is not an error dialog, and that case is
        // reported as a failure.
        if (auto* dialog = dynamic_cast<MyErrMsgDialog*>(app_->infoDialog().current())) {
            EXPECT_TRUE(dialog->IsShown());
            if (auto* text = dialog->FindWindow(kMsgTextId)) {
                dialogText = text->GetLabel().utf8_string();
            }
            gui_test::screenshot(dialog, "error_dialog_of_unreachable_service");
        } else {
            ADD_FAILURE() << "no error dialog";
        }
        queueExit();
    });
    EXPECT_TRUE(left);
    // reached together with CONNECTIVITY_ERROR means the pipe client did get an answer from the
    // application, only a failed one.
    EXPECT_TRUE(client.result().reached);
    EXPECT_EQ(client.result().code, CONNECTIVITY_ERROR);
    EXPECT_EQ(app_->frame(), nullptr);
    EXPECT_NE(logFile().find("[WARNING] Penhold shutting down"), std::string::npos);
    (void)dialogText;
}

TEST_F(AppFixture, StillBusyClosesTheInnermostDialogThenServesTheWaitingRequest) {
    ASSERT_TRUE(init());
    int outerResult = 0;
    int innerResult = 0;
    int order = 0;
    int innerEnded = 0;
    int outerEnded = 0;
    PipeClient client;
    app_->account = [&] {
        StepDialog outer(app_->frame(), "outer step");
        // CallAfter runs once the outer dialog's modal loop handles events, so the inner dialog
        // opens on top of a showing outer one. The pipe request likewise starts only while both
        // are up.
        outer.CallAfter([&] {
            StepDialog inner(&outer, "inner step");
            inner.CallAfter([&] {
                gui_test::screenshot(&inner, "still_busy_before_close");
                // The signing tool asks now; the running account action stands in its way.
                client.retrieve();
            });
            innerResult = inner.ShowModal();
            // order counts endings from 1, so closing innermost first gives the inner dialog 1 and
            // the outer 2.
            innerEnded = ++order;
            // The step whose dialog was closed is cancelled: the flow unwinds.
            outer.EndModal(wxID_CANCEL);
        });
        outerResult = outer.ShowModal();
        outerEnded = ++order;
        throw UserCancelledException();
    };
    std::atomic<bool> retrieved{false};
    // The stub answers the waiting pipe request with a null certificate, which the client is
    // expected to see as OK with the empty certificate document.
    app_->retrieve = [&](bool fromPipe) {
        EXPECT_TRUE(fromPipe);
        retrieved = true;
        state::postEvent(state::certificate_retrieved{nullptr});
    };

    const bool left = run([&] {
        wxCommandEvent click(wxEVT_MENU, kMenuAccount);
        // A menu event sent through the tray icon stands for the user's click on the account
        // entry.
        app_->frame()->trayIcon()->SafelyProcessEvent(click);
        EXPECT_TRUE(gui_test::pumpUntil([&] { return retrieved.load(); }, 8000));
        queueExit();
    });
    EXPECT_TRUE(left);
    EXPECT_EQ(innerResult, wxID_CANCEL);
    EXPECT_EQ(outerResult, wxID_CANCEL);
    EXPECT_LT(innerEnded, outerEnded);
    EXPECT_TRUE(retrieved);
    EXPECT_EQ(client.result().code, OK);
    EXPECT_EQ(client.result().json, emptyCertificateDocument());
}

TEST_F(AppFixture, RestartWithAModalDialogOpenEndsItCancelledAndExits) {
    ASSERT_TRUE(init());
    int result = 0;
    app_->retrieve = [&](bool) {
        StepDialog pin(app_->frame(), "PIN");
        pin.CallAfter([&] {
            // "Restart" from the tray while the dialog waits for the user.
            wxCommandEvent click(wxEVT_MENU, kMenuRestart);
            app_->frame()->trayIcon()->SafelyProcessEvent(click);
        });
        // This modal loop is where the restart command arrives; the step treats wxID_CANCEL as the
        // user cancelling and throws.
        result = pin.ShowModal();
        if (result == wxID_CANCEL) {
            throw UserCancelledException();
        }
    };
    PipeClient client;
    // There is no queueExit here, so run returns true only if the restart command itself ends the
    // event loop, with the pipe client hearing CANCELLED.
    const bool left = run([&] { client.retrieve(); });
    EXPECT_TRUE(left);
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_TRUE(client.result().reached);
    EXPECT_EQ(client.result().code, CANCELLED);
    EXPECT_EQ(app_->frame(), nullptr);
}

TEST_F(AppFixture, AboutReplacesTheErrorDialog) {
    ASSERT_TRUE(init());
    wxWindow* errorDialog = nullptr;
    wxString aboutTitle;
    const bool left = run([&] {
        app_->showErrorInt("something broke");
        EXPECT_TRUE(gui_test::pumpUntil([&] { return app_->infoDialog().current() != nullptr; }));
        errorDialog = app_->infoDialog().current();
        // The weak reference turns null when the error dialog is destroyed, and the final wait
        // relies on that.
        wxWeakRef<wxWindow> weak(errorDialog);
        wxCommandEvent click(wxEVT_MENU, kMenuAbout);
        app_->frame()->trayIcon()->SafelyProcessEvent(click);
        EXPECT_TRUE(gui_test::pumpUntil([&] {
            // Waits for a current dialog other than the error one, not merely for any dialog.
            return app_->infoDialog().current() && app_->infoDialog().current() != errorDialog;
        }));
        if (wxDialog* about = app_->infoDialog().current()) {
            aboutTitle = about->GetTitle();
            EXPECT_TRUE(about->IsShown());
            gui_test::screenshot(about, "about_box");
        }
        EXPECT_TRUE(gui_test::pumpUntil([&] { return !weak; }));
        queueExit();
    });
    EXPECT_TRUE(left);
    EXPECT_EQ(aboutTitle, "About scrivo");
}

}  // namespace
}  // namespace ovik::pcsign::apptest

// The wallet dialog on the test service's wallet sessions: the views and the countdown, the poll
// interval, local expiry and "Refresh the code", an abort in the app, a network failure, closing
// while a poll is in flight, and the verification code of a signing consent.
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "config/settings.h"
#include "core/errors.h"
#include "core/thread_keeper.h"
#include "tests/gui/home/home_fixture.h"
#include "tests/support/service_env.h"
#include "ui/framework/my_button.h"
#include "ui/wallet/polling_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

using ovik::pcsign::testing::ServiceEnvironment;

// The exception of a service call abandoned by the dialog.
bool isAbandonedCall(const std::exception_ptr& thrown) {
    try {
        if (thrown) {
            std::rethrow_exception(thrown);
        }
    } catch (const UserCancelledException&) {
        return true;
    } catch (...) {
    }
    return false;
}

[[maybe_unused]] auto& environment = ServiceEnvironment::get();

constexpr char kPollPath[] = "/srvremotesign/wallet/poll";

// What the flow's wallet login keeps: written on the polling threads, read after the dialog has
// returned. A poll abandoned by Refresh or Cancel may still end (and throw) on its own thread
// meanwhile, so every write and the read of what was thrown hold the mutex.
struct LoginState {
    std::mutex mutex;
    std::atomic<int> starts{0};
    std::atomic<int> answers{0};
    std::string sessionId;
    std::vector<std::string> pollIds;
    std::vector<std::string> firstQrs;
    std::exception_ptr thrown;
    std::shared_ptr<AuthSession> session;
    std::function<void()> afterFirstPoll;

    std::exception_ptr lastThrown() {
        std::lock_guard lock(mutex);
        return thrown;
    }
};

WalletJob loginJob(std::shared_ptr<LoginState> st) {
    WalletJob job;
    job.start = [st] {
        AvailableMeans means = getMeans(AuthenticationSecurityLevel::Substantial);
        const std::string pollId = getMeanData(means.sessionId, AuthMean::Wallet);
        WalletStart started;
        started.first = pollWallet(pollId);
        {
            std::lock_guard lock(st->mutex);
            st->sessionId = means.sessionId;
            st->pollIds.push_back(pollId);
            st->firstQrs.push_back(started.first.qrCode);
        }
        ++st->starts;
        if (st->afterFirstPoll) {
            st->afterFirstPoll();
        }
        started.poll = [st, pollId] {
            try {
                WalletPollResult r = pollWallet(pollId);
                ++st->answers;
                return r;
            } catch (...) {
                std::lock_guard lock(st->mutex);
                st->thrown = std::current_exception();
                throw;
            }
        };
        started.complete = [st, sessionId = means.sessionId, pollId] {
            const std::int64_t expiration = authenticateWithWallet(sessionId, pollId);
            auto session = std::make_shared<AuthSession>(sessionId, expiration);
            std::lock_guard lock(st->mutex);
            st->session = std::move(session);
        };
        return started;
    };
    return job;
}

class PollingDialogTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        service().clearFaults();
        service().configure({{"scanMs", 300},
                             {"confirmMs", 300},
                             {"pollLifetimeSeconds", 120},
                             {"retryAfter", 100},
                             {"walletOutcome", "AUTHENTICATED"},
                             {"requireCookie", true}});
        Settings::get().setProxyConfig(ProxyConfig::NoProxy);
        Settings::get().setLanguage(AppLanguage::English);
        st = std::make_shared<LoginState>();
    }
    void TearDown() override {
        service().clearFaults();
        DialogTest::TearDown();
    }
    static sim::TestService& service() { return ServiceEnvironment::get().service(); }
    // Polls the service is holding back (a delay) at this moment.
    static int pollsHeld() { return service().lastRequest(kPollPath)["waiting"].to_number<int>(); }

    std::unique_ptr<PollingDialog> start(PollingMode mode = PollingMode::Login,
                                         std::vector<SignHashData> docs = {}) {
        auto dialog = std::make_unique<PollingDialog>(frame, 0, mode, std::move(docs));
        dialog->SetJob(loginJob(st));
        dialog->StartPolling();
        return dialog;
    }

    std::shared_ptr<LoginState> st;
};

TEST_F(PollingDialogTest, LoginGoesFromScanToConfirmAndEndsWithTheSession) {
    service().configure({{"scanMs", 1500}, {"confirmMs", 1500}});
    auto dialog = start();
    EXPECT_EQ(dialog->GetTitle(), "scrivo");
    bool sawScan = false, sawConfirm = false;
    const int result = runModal(*dialog, [&] {
        sawScan = pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000);
        EXPECT_TRUE(dialog->GetCountdownText().StartsWith("This code is valid for 0"))
            << dialog->GetCountdownText();
        EXPECT_FALSE(dialog->GetRefreshButton()->IsEnabled());
        EXPECT_EQ(dialog->GetRefreshButton()->GetKind(), Secondary);
        screenshot(dialog.get(), "wallet_scan");
        sawConfirm = pumpUntil([&] { return dialog->GetView() == PollingView::Confirm; }, 5000);
        EXPECT_TRUE(dialog->GetCountdownText().StartsWith("You have 0"))
            << dialog->GetCountdownText();
        EXPECT_TRUE(dialog->GetCountdownText().EndsWith(" minutes left to confirm."));
        screenshot(dialog.get(), "wallet_confirm");
        pumpUntil([&] { return !dialog->IsModal(); }, 8000);
    });
    EXPECT_TRUE(sawScan);
    EXPECT_TRUE(sawConfirm);
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(dialog->WasCodeScanned());
    ASSERT_TRUE(st->session);
    EXPECT_EQ(st->session->sessionId(), st->sessionId);
    EXPECT_GT(st->session->expiration(), std::time(nullptr));
}

TEST_F(PollingDialogTest, RetryAfterIsMillisecondsWithAHundredMillisecondFloor) {
    struct Case {
        int retryAfter;
        int interval;
    } cases[] = {{50, 100}, {0, 1000}, {250, 250}};
    for (const Case& c : cases) {
        service().configure({{"retryAfter", c.retryAfter}, {"scanMs", 60000}});
        st = std::make_shared<LoginState>();
        auto dialog = start();
        runModal(*dialog, [&] {
            EXPECT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
            EXPECT_EQ(dialog->GetPollInterval(), c.interval) << c.retryAfter;
        });
    }
}

TEST_F(PollingDialogTest, CountdownTicksByThePollIntervalAndOnlyANewImageResetsIt) {
    service().configure({{"retryAfter", 1000}, {"scanMs", 60000}, {"pollLifetimeSeconds", 125}});
    auto dialog = start();
    runModal(*dialog, [&] {
        ASSERT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
        EXPECT_EQ(dialog->GetCountdownText(), "This code is valid for 02:05 minutes.");
        for (int i = 0; i < 5; ++i) {
            dialog->GetCountdownTimer().Notify();
        }
        EXPECT_EQ(dialog->GetCountdownText(), "This code is valid for 02:00 minutes.");
        EXPECT_EQ(dialog->GetSecondsLeft(), 120);
        // The next answer carries the same image: the countdown goes on where it was.
        const int answers = st->answers;
        ASSERT_TRUE(pumpUntil([&] { return st->answers > answers; }, 5000));
        settle();
        EXPECT_LE(dialog->GetSecondsLeft(), 120);
        // A new image starts the countdown again from the service's time left.
        service().control("/control/walletQr");
        const int before = st->answers;
        ASSERT_TRUE(pumpUntil([&] { return st->answers > before; }, 5000));
        EXPECT_TRUE(pumpUntil([&] { return dialog->GetSecondsLeft() > 120; }, 2000))
            << dialog->GetSecondsLeft();
        screenshot(dialog.get(), "wallet_countdown");
    });
}

TEST_F(PollingDialogTest, LocalExpiryOffersANewCodeWhichRefreshFetches) {
    // One second to scan and no second poll for a minute: only the local countdown can expire.
    service().configure({{"retryAfter", 60000}, {"scanMs", 60000}, {"pollLifetimeSeconds", 1}});
    auto dialog = start();
    const int result = runModal(*dialog, [&] {
        ASSERT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
        EXPECT_EQ(dialog->GetCountdownText(), "This code is valid for 00:01 minutes.");
        dialog->GetCountdownTimer().Notify();
        EXPECT_EQ(dialog->GetView(), PollingView::Expired);
        EXPECT_EQ(dialog->GetCountdownText(), "This code has expired.");
        EXPECT_TRUE(dialog->GetRefreshButton()->IsEnabled());
        EXPECT_EQ(dialog->GetRefreshButton()->GetKind(), Primary);
        EXPECT_EQ(service().lastRequest(kPollPath)["count"].to_number<int>(), 1)
            << "the service was asked once: the expiry is the dialog's own";
        screenshot(dialog.get(), "wallet_expired");
        click(dialog->GetRefreshButton());
        EXPECT_TRUE(pumpUntil([&] { return st->starts == 2; }, 5000));
        EXPECT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
        EXPECT_FALSE(dialog->GetRefreshButton()->IsEnabled());
        screenshot(dialog.get(), "wallet_refreshed");
        dialog->Close();
    });
    EXPECT_EQ(result, wxID_CANCEL);
    ASSERT_EQ(st->pollIds.size(), 2u);
    EXPECT_NE(st->pollIds[0], st->pollIds[1]);
    ASSERT_EQ(st->firstQrs.size(), 2u);
    EXPECT_FALSE(st->firstQrs[1].empty());
    EXPECT_NE(st->firstQrs[0], st->firstQrs[1]) << "a new code";
}

// The label showing `text` among the window's descendants.
wxStaticText* labelShowing(wxWindow* window, const wxString& text) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child); label && label->GetLabel() == text) {
            return label;
        }
        if (wxStaticText* found = labelShowing(child, text)) {
            return found;
        }
    }
    return nullptr;
}

wxString accessibleName(wxWindow* window) {
    const char* name = atk_object_get_name(
        gtk_widget_get_accessible(static_cast<GtkWidget*>(window->GetHandle())));
    return name ? wxString::FromUTF8(name) : wxString();
}

TEST_F(PollingDialogTest, TheKeyboardFollowsTheViewAndAScreenReaderHearsTheCountdownByTheMinute) {
    service().configure({{"retryAfter", 1000}, {"scanMs", 60000}, {"pollLifetimeSeconds", 62}});
    auto dialog = start();
    runModal(*dialog, [&] {
        ASSERT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
        wxStaticText* countdown = labelShowing(dialog.get(), dialog->GetCountdownText());
        ASSERT_NE(countdown, nullptr);
        const wxString first = "This code is valid for 01:02 minutes.";
        EXPECT_EQ(dialog->GetCountdownText(), first);
        EXPECT_EQ(accessibleName(countdown), first);
        // One tick per poll interval, here a second.
        dialog->GetCountdownTimer().Notify();
        EXPECT_EQ(dialog->GetCountdownText(), "This code is valid for 01:01 minutes.");
        EXPECT_EQ(accessibleName(countdown), first) << "the same minute is not told again";
        dialog->GetCountdownTimer().Notify();
        dialog->GetCountdownTimer().Notify();
        EXPECT_EQ(dialog->GetCountdownText(), "This code is valid for 00:59 minutes.");
        EXPECT_EQ(accessibleName(countdown), "This code is valid for 00:59 minutes.");
        EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == dialog->GetCancelButton(); }))
            << "Refresh is disabled: Cancel is the one control to act on";

        for (int i = 0; i < 100 && dialog->GetView() != PollingView::Expired; ++i) {
            dialog->GetCountdownTimer().Notify();
        }
        ASSERT_EQ(dialog->GetView(), PollingView::Expired);
        EXPECT_EQ(accessibleName(countdown), "This code has expired.");
        EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == dialog->GetRefreshButton(); }))
            << "the expired code's one way on";
        screenshot(dialog.get(), "wallet_expired_focus_on_refresh");
        dialog->Close();
    });
}

TEST_F(PollingDialogTest, ACodeTheCountdownExpiredStaysExpiredWhateverTheServiceStillAnswers) {
    service().configure({{"scanMs", 60000}, {"retryAfter", 100}, {"pollLifetimeSeconds", 60}});
    auto dialog = start();
    runModal(*dialog, [&] {
        ASSERT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
        for (int i = 0; i < 10000 && dialog->GetView() != PollingView::Expired; ++i) {
            dialog->GetCountdownTimer().Notify();
        }
        ASSERT_EQ(dialog->GetView(), PollingView::Expired);
        // The service still finds the code valid, and then hands out a new image for it.
        const int answers = st->answers;
        ASSERT_TRUE(pumpUntil([&] { return st->answers >= answers + 2; }, 5000));
        service().control("/control/walletQr");
        const int later = st->answers;
        ASSERT_TRUE(pumpUntil([&] { return st->answers >= later + 2; }, 5000));
        pumpUntil([] { return !wxTheApp->HasPendingEvents(); }, 1000);
        EXPECT_EQ(dialog->GetView(), PollingView::Expired);
        EXPECT_EQ(dialog->GetCountdownText(), "This code has expired.");
        EXPECT_TRUE(dialog->GetRefreshButton()->IsEnabled());
        EXPECT_EQ(dialog->GetSecondsLeft(), 0);
        dialog->Close();
    });
}

TEST_F(PollingDialogTest, AnAbortInTheAppIsToldAndCancels) {
    service().configure({{"walletOutcome", "ABORTED"}, {"scanMs", 200}, {"confirmMs", 200}});
    ModalAnswerer answerer([](wxDialog* d) {
        return dynamic_cast<PollingDialog*>(d) ? int(wxID_NONE) : int(wxID_OK);
    });
    auto dialog = start();
    const int result =
        runModal(*dialog, [&] { pumpUntil([&] { return !dialog->IsModal(); }, 8000); });
    EXPECT_EQ(result, wxID_CANCEL);
    ASSERT_EQ(answerer.asked().size(), 2u);
    EXPECT_EQ(answerer.asked()[1].message, "The operation was aborted on Walleto.");
    EXPECT_TRUE(dialog->WasCodeScanned());
    EXPECT_FALSE(st->session);
}

TEST_F(PollingDialogTest, ANetworkFailureEndsWithAbortAndTheSameException) {
    service().configure({{"scanMs", 60000}});
    st->afterFirstPoll = [] {
        ServiceEnvironment::get().service().setFault({kPollPath, 0, nullptr, 0, true});
    };
    auto dialog = start();
    const int result =
        runModal(*dialog, [&] { pumpUntil([&] { return !dialog->IsModal(); }, 8000); });
    EXPECT_EQ(result, kPollingAbort);
    ASSERT_TRUE(dialog->GetFailure());
    EXPECT_EQ(dialog->GetFailure(), st->lastThrown()) << "the very exception the poll threw";
    try {
        std::rethrow_exception(dialog->GetFailure());
    } catch (const ConnectivityException& e) {
        EXPECT_FALSE(e.getMessage().empty());
    } catch (...) {
        ADD_FAILURE() << "not a ConnectivityException";
    }
}

TEST_F(PollingDialogTest, ClosingWhileAPollIsInFlightDropsItsAnswer) {
    service().configure({{"scanMs", 60000}, {"retryAfter", 100}});
    {
        auto dialog = start();
        // Once the code shows, every poll answers only after 1.5 s; the dialog closes meanwhile.
        const int result = runModal(*dialog, [&] {
            ASSERT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
            service().setFault({kPollPath, 0, nullptr, 1500, false});
            ASSERT_TRUE(pumpUntil([&] { return pollsHeld() > 0; }, 3000));
            dialog->Close();
        });
        EXPECT_EQ(result, wxID_CANCEL);
    }
    // ShowModal did not wait for the poll: the keeper joins it once its transfer was aborted, and
    // its answer never came.
    ThreadKeeper::installed()->drain();
    EXPECT_TRUE(isAbandonedCall(st->lastThrown()));
}

// Runs the countdown out by its own ticks, before the service says the code expired.
void expireHere(PollingDialog& dialog) {
    for (int i = 0; i < 10000 && dialog.GetView() != PollingView::Expired; ++i) {
        dialog.GetCountdownTimer().Notify();
    }
    ASSERT_EQ(dialog.GetView(), PollingView::Expired);
}

// Cancel, close and "Refresh the code" while the service takes 5 s to answer anything: the GUI
// thread never waits for the poll in flight. A confirmation that poll would have brought is not
// used after the user left: the service never sees the completion call.
TEST_F(PollingDialogTest, LeavingOrRefreshingDuringASlowPollNeverStallsTheDialog) {
    constexpr int kDelayMs = 5000;
    enum class Action { CancelButton, Close, Refresh };
    struct Case {
        const char* name;
        Action action;
    } cases[] = {{"Cancel", Action::CancelButton},
                 {"close", Action::Close},
                 {"Refresh the code", Action::Refresh}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().clearFaults();
        // The user scans after 3 s and confirms 300 ms later: the poll held back by the delay
        // would bring the confirmation.
        service().configure({{"scanMs", 3000},
                             {"confirmMs", 300},
                             {"retryAfter", 100},
                             {"pollLifetimeSeconds", 60}});
        st = std::make_shared<LoginState>();
        StallProbe probe;
        auto dialog = start();
        const int result = runModal(*dialog, [&] {
            ASSERT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
            if (c.action == Action::Refresh) {
                expireHere(*dialog);
            }
            service().configure({{"answerDelayMs", kDelayMs}});
            ASSERT_TRUE(pumpUntil([&] { return pollsHeld() > 0; }, 5000));
            probe.restart();
            switch (c.action) {
                case Action::CancelButton:
                    click(dialog->GetCancelButton());
                    break;
                case Action::Close:
                    dialog->Close();
                    break;
                case Action::Refresh:
                    click(dialog->GetRefreshButton());
                    probe.settle();
                    EXPECT_LT(probe.largestGap().count(), kDelayMs / 5);
                    // The new code comes once the service answers at its normal pace again.
                    service().configure({{"answerDelayMs", 0}});
                    EXPECT_TRUE(pumpUntil([&] { return st->starts == 2; }, 15000));
                    EXPECT_TRUE(
                        pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
                    probe.restart();
                    click(dialog->GetCancelButton());
                    break;
            }
        });
        probe.settle();  // ShowModal's own clean-up counts too
        EXPECT_LT(probe.largestGap().count(), kDelayMs / 5) << "ms without an event loop";
        RecordProperty(std::string("largest_stall_ms_") + c.name,
                       std::to_string(probe.largestGap().count()));
        EXPECT_EQ(result, wxID_CANCEL);
        ThreadKeeper::installed()->drain();
        EXPECT_EQ(
            service().lastRequest("/srvremotesign/auth/authenticate")["count"].to_number<int>(), 0)
            << "no completion call after the user left";
        EXPECT_FALSE(st->session);
    }
}

// The user confirmed and the completion call is under way when Cancel is pressed: the call was
// made, so its result ends the dialog, not the cancel; the dialog stays responsive meanwhile.
TEST_F(PollingDialogTest, CancelDuringTheCompletionCallWaitsForItsResultWithoutBlocking) {
    constexpr int kDelayMs = 3000;
    constexpr char kAuthenticate[] = "/srvremotesign/auth/authenticate";
    service().configure({{"scanMs", 0}, {"confirmMs", 300}, {"retryAfter", 100}});
    service().setFault({kAuthenticate, 0, nullptr, kDelayMs, false});
    StallProbe probe;
    auto dialog = start();
    const int result = runModal(*dialog, [&] {
        ASSERT_TRUE(pumpUntil(
            [&] { return service().lastRequest(kAuthenticate)["count"].to_number<int>() > 0; },
            8000));
        probe.restart();
        click(dialog->GetCancelButton());
        probe.settle();
        EXPECT_LT(probe.largestGap().count(), kDelayMs / 5);
        EXPECT_TRUE(dialog->IsModal());
        EXPECT_TRUE(dialog->IsWaitingForCompletion());
        EXPECT_FALSE(dialog->GetCancelButton()->IsEnabled());
        dialog->Close();  // no other way out either
        EXPECT_TRUE(dialog->IsModal());
        EXPECT_TRUE(pumpUntil([&] { return !dialog->IsModal(); }, 5 * kDelayMs));
        RecordProperty("largest_stall_ms", std::to_string(probe.largestGap().count()));
    });
    EXPECT_EQ(result, wxID_OK);
    ASSERT_TRUE(st->session) << "the completion's result is delivered";
    EXPECT_EQ(st->session->sessionId(), st->sessionId);
}

// Answers of the old session already queued for the GUI thread when "Refresh the code" is pressed
// never reach the dialog: it shows nothing until the new session answers.
TEST_F(PollingDialogTest, RefreshDropsTheOldSessionsQueuedAnswers) {
    service().configure({{"scanMs", 60000}, {"retryAfter", 100}, {"pollLifetimeSeconds", 60}});
    auto dialog = start();
    runModal(*dialog, [&] {
        ASSERT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
        expireHere(*dialog);
        // The new session must not answer during the check below.
        service().setFault({"/srvremotesign/auth/getMeans", 0, nullptr, 3000, false});
        // Without running the event loop, let two more polls go by: what the first one found is
        // now queued for the GUI thread.
        const int polls = service().lastRequest(kPollPath)["count"].to_number<int>();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (service().lastRequest(kPollPath)["count"].to_number<int>() < polls + 2 &&
               std::chrono::steady_clock::now() < deadline) {
            wxMilliSleep(10);
        }
        ASSERT_GE(st->answers.load(), 1);
        wxCommandEvent press(wxEVT_BUTTON, dialog->GetRefreshButton()->GetId());
        press.SetEventObject(dialog->GetRefreshButton());
        dialog->GetRefreshButton()->ProcessWindowEvent(press);
        ASSERT_EQ(st->starts.load(), 1) << "the new session has not answered yet";
        wxTheApp->ProcessPendingEvents();  // the old answers are delivered, or dropped, now
        EXPECT_EQ(dialog->GetView(), PollingView::Confirm) << "an old answer reached the dialog";
        EXPECT_EQ(dialog->GetCountdownText(), "");
        dialog->Close();
    });
}

// Every shown button of the dialog, wherever it sits.
void shownButtons(wxWindow* window, std::vector<my_wxButton*>& found) {
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown()) {
            continue;
        }
        if (auto* button = dynamic_cast<my_wxButton*>(child)) {
            found.push_back(button);
        }
        shownButtons(child, found);
    }
}

// Whether a shown text of the window or its descendants reads `label`.
bool showsText(wxWindow* window, const wxString& label) {
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown()) {
            continue;
        }
        auto* text = dynamic_cast<wxStaticText*>(child);
        if ((text && text->GetLabel() == label) || showsText(child, label)) {
            return true;
        }
    }
    return false;
}

// Each shown button lies wholly inside the dialog's client area, and inside the visible part of
// every window between it and the dialog (a scrolled panel clips what lies below its view).
void expectButtonsInside(PollingDialog& dialog, std::size_t expected) {
    std::vector<my_wxButton*> buttons;
    shownButtons(&dialog, buttons);
    EXPECT_EQ(buttons.size(), expected);
    const wxRect client(dialog.ClientToScreen(wxPoint(0, 0)), dialog.GetClientSize());
    for (my_wxButton* button : buttons) {
        const wxRect rect = button->GetScreenRect();
        EXPECT_TRUE(client.Contains(rect))
            << button->GetLabel() << " at " << rect.y << ".." << rect.GetBottom()
            << ", client area " << client.y << ".." << client.GetBottom();
        for (wxWindow* w = button->GetParent(); w && w != &dialog; w = w->GetParent()) {
            const wxRect view(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize());
            EXPECT_TRUE(view.Contains(rect)) << button->GetLabel() << " clipped by its parent";
        }
    }
}

TEST_F(PollingDialogTest, SigningLayoutsShowTheWholeButtonRowWithTheQrCodeAndWithTheCode) {
    std::vector<SignHashData> docs;
    for (int i = 0; i < 4; ++i) {
        docs.push_back({std::string(32, char('a' + i)), "contract-" + std::to_string(i) + ".pdf"});
    }
    struct Case {
        PollingMode mode;
        std::vector<SignHashData> documents;
        std::string shot;
        std::size_t confirmButtons;  // "View document details" comes with documents
    } cases[] = {{PollingMode::SignDocuments, docs, "wallet_sign_documents", 3},
                 {PollingMode::SignAgreement, {}, "wallet_sign_agreement", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        service().configure({{"scanMs", 1500}, {"confirmMs", 60000}});
        st = std::make_shared<LoginState>();
        auto dialog = start(c.mode, c.documents);
        runModal(*dialog, [&] {
            ASSERT_TRUE(pumpUntil([&] { return dialog->GetView() == PollingView::Scan; }, 5000));
            settle();
            const wxSize qr = dialog->GetPicture()->GetBitmap().GetSize();
            EXPECT_EQ(std::max(qr.x, qr.y), dialog->FromDIP(280)) << "the QR code is shown";
            screenshot(dialog.get(), c.shot + "_scan");
            expectButtonsInside(*dialog, 2);  // "Refresh the code" and "Cancel"

            ASSERT_TRUE(pumpUntil(
                [&] {
                    return dialog->GetView() == PollingView::Confirm &&
                           dialog->GetCountdownText().StartsWith("You have");
                },
                5000));
            settle();
            screenshot(dialog.get(), c.shot + "_confirm");
            expectButtonsInside(*dialog, c.confirmButtons);
            EXPECT_EQ(dialog->GetVerificationCode().empty(), c.documents.empty());
            EXPECT_EQ(showsText(dialog.get(), "4 documents to sign"), !c.documents.empty());
            EXPECT_FALSE(showsText(dialog.get(), "0 documents to sign"));
        });
    }
}

TEST_F(PollingDialogTest, VerificationCodeComesFromTheHashesWhateverTheirOrder) {
    const std::string one("\x08\x42\x10\x84\x21 and the rest", 17);
    EXPECT_EQ(verificationCode({one}), "1111-1111");
    EXPECT_EQ(verificationCode({std::string(32, '\0')}), "0000-0000");
    EXPECT_EQ(verificationCode({std::string(3, '\xff')}), "ZZZZ-Y000") << "padded with zeros";
    EXPECT_EQ(verificationCode({}), "");
    const std::string a(32, 'a'), b(32, '\x90'), c(32, 'c');
    EXPECT_EQ(verificationCode({a, b, c}), verificationCode({c, a, b}));
    EXPECT_NE(verificationCode({a, b, c}), verificationCode({a, b}));

    service().configure({{"scanMs", 0}, {"confirmMs", 60000}});
    std::vector<wxString> shown;
    for (auto docs : {std::vector<SignHashData>{{a, "a.pdf"}, {b, "b.pdf"}, {c, "c.pdf"}},
                      std::vector<SignHashData>{{c, "c.pdf"}, {b, "b.pdf"}, {a, "a.pdf"}}}) {
        st = std::make_shared<LoginState>();
        auto dialog = start(PollingMode::SignDocuments, docs);
        runModal(*dialog, [&] {
            ASSERT_TRUE(pumpUntil(
                [&] {
                    return dialog->GetView() == PollingView::Confirm &&
                           dialog->GetCountdownText().StartsWith("You have");
                },
                5000));
            shown.push_back(dialog->GetVerificationCode());
            screenshot(dialog.get(), "wallet_sign_confirm");
        });
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], wxString(verificationCode({a, b, c})));
    EXPECT_EQ(shown[0], shown[1]);
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

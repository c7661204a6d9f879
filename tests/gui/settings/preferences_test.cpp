// The tray's preferences command with the real application object against the test service: the
// settings dialog shows before the update check ends and fills in its update lines afterwards; a
// dialog closed before the check ends never hears of it.
#include <wx/wx.h>

#include "app_fixture.h"
#include "backend/http_client.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "sim/service/test_service.h"
#include "ui/settings/settings_dialog.h"

namespace ovik::pcsign::apptest {
namespace {

// Request path of the versions file on the test service. delayVersions slows down only this path.
constexpr char kVersionsPath[] = "/sites/default/files/software/Rivazividozerurod.json";

// One release for every system, newer than the program, with a link in each language.
constexpr char kVersionsFile[] = R"({"platforms":{"windows":{"components":{"vaveviri":{"releases":[
  {"osVersion":{"min":"0"},"version":"1.1.40","autoUpgrade":{"suggestIfBelow":"1.0",
   "forceIfBelow":"1.0"},"links":{"locales":{"en":"https://example.org/en/scrivo",
   "nl":"https://example.org/nl/scrivo","fr":"https://example.org/fr/scrivo",
   "de":"https://example.org/de/scrivo"}}}]}}}}})";

// The same release, but the program's version must be upgraded.
constexpr char kUnsupportedFile[] =
    R"({"platforms":{"windows":{"components":{"vaveviri":{"releases":[
  {"osVersion":{"min":"0"},"version":"1.1.40","autoUpgrade":{"suggestIfBelow":"1.1.40",
   "forceIfBelow":"1.1.40"},"links":{"locales":{"en":"https://example.org/en/scrivo",
   "nl":"https://example.org/nl/scrivo","fr":"https://example.org/fr/scrivo",
   "de":"https://example.org/de/scrivo"}}}]}}}}})";

// Created and started on first use and kept for the whole process. Every test in the suite shares
// this one service.
sim::TestService& service() {
    static sim::TestService* s = [] {
        auto* started = new sim::TestService;
        started->start();
        return started;
    }();
    return *s;
}

class PreferencesTest : public AppFixture {
  protected:
    // Stops the shared service once, after the last test of the suite.
    static void TearDownTestSuite() { service().stop(); }

    // The environment variables and the versions body are set before init(), so the application
    // sees the test service's host and CA from its start.
    void SetUp() override {
        AppFixture::SetUp();
        setenv("SCRIVO_VERSIONS_HOST", service().host().c_str(), 1);
        setenv("SCRIVO_EXTRA_CA", service().caPath().c_str(), 1);
        service().clearFaults();
        service().control("/control/versions", {{"body", kVersionsFile}});
        ASSERT_TRUE(init());
        // Set after init: with no proxy, requests go straight to the test service, and English
        // makes the expected texts match.
        Settings::get().setProxyConfig(ProxyConfig::NoProxy);
        Settings::get().setLanguage(AppLanguage::English);
    }
    void TearDown() override {
        // Restores the 60 s transport limit that delayVersions may have shortened, before the
        // application fixture is torn down.
        setHttpTimeout(std::chrono::seconds(60));
        AppFixture::TearDown();
    }

    // The versions file answers after `delayMs`, and the transport gives up after `limitMs`.
    void delayVersions(int delayMs, int limitMs) {
        // For example, delayVersions(4000, 800) makes the answer come after 4 s while the
        // transport gives up at 0.8 s, so the check fails. delayVersions(1500, 20000) succeeds
        // after 1.5 s.
        setHttpTimeout(std::chrono::milliseconds(limitMs));
        sim::Fault slow;
        slow.path = kVersionsPath;
        slow.delayMs = delayMs;
        service().setFault(slow);
    }

    // Queued, not handled at once: the dialog appears only when the loop runs, which is why each
    // call is followed by a pumpUntil on shown().
    void openPreferences() { wxQueueEvent(app_, new wxCommandEvent(wxEVT_MENU, wxID_PREFERENCES)); }

    SettingsDialog* shown() {
        // The information dialog may hold another kind of dialog. Both that case and a hidden
        // settings dialog give nullptr, which lets tests wait for it to be gone.
        auto* dialog = dynamic_cast<SettingsDialog*>(app_->infoDialog().current());
        return dialog && dialog->IsShown() ? dialog : nullptr;
    }

    // Depth-first search through every descendant for a static text whose label matches exactly.
    static bool hasText(wxWindow* parent, const wxString& text) {
        for (wxWindow* child : parent->GetChildren()) {
            auto* label = dynamic_cast<wxStaticText*>(child);
            if ((label && label->GetLabel() == text) || hasText(child, text)) {
                return true;
            }
        }
        return false;
    }

    static wxString updateText(SettingsDialog* dialog) {
        auto* text =
            dynamic_cast<wxStaticText*>(wxWindow::FindWindowById(kSettingsUpdateTextId, dialog));
        return text ? text->GetLabel() : wxString("<none>");
    }
};

TEST_F(PreferencesTest, TheDialogShowsAtOnceAndFillsInWhenTheCheckEnds) {
    // A 1.5 s delay keeps the check running while the first text and screenshot are taken. The 20
    // s limit lets the check succeed.
    delayVersions(1500, 20000);
    bool filled = false;
    wxString during;
    bool buttonDuring = true;
    EXPECT_TRUE(run([&] {
        openPreferences();
        ASSERT_TRUE(gui_test::pumpUntil([&] { return shown() != nullptr; }));
        SettingsDialog* dialog = shown();
        during = updateText(dialog);
        // The download button exists only once a status with a link has arrived, so its presence
        // marks the end of the check.
        buttonDuring = dialog->GetDownloadButton() != nullptr;
        // Scrolled far down to reach the update lines at the bottom of the content panel.
        dialog->GetContentPanel()->Scroll(0, 10000);
        gui_test::screenshot(dialog, "preferences_checking");

        filled = gui_test::pumpUntil([&] { return dialog->GetDownloadButton() != nullptr; }, 20000);
        EXPECT_EQ(updateText(dialog), "Version 1.1.40 is available.");
        EXPECT_EQ(dialog->GetDownloadLink(), "https://example.org/en/scrivo");
        dialog->GetContentPanel()->Scroll(0, 10000);
        gui_test::screenshot(dialog, "preferences_filled_in");
        queueExit();
    }));
    // What the user saw before the answer came.
    EXPECT_EQ(during, "Checking for updates...");
    EXPECT_FALSE(buttonDuring);
    EXPECT_TRUE(filled);
}

// A check that fails (here past the transport's limit) is logged and noted in the dialog; the
// status an earlier check found (a version no longer supported) stays, with its download button.
TEST_F(PreferencesTest, AFailedCheckIsNotedAndTheLastKnownStatusStays) {
    // The first check finds the program's version below forceIfBelow, giving the unsupported
    // status and its download button.
    service().control("/control/versions", {{"body", kUnsupportedFile}});
    wxString during, after;
    bool noted = false;
    EXPECT_TRUE(run([&] {
        {
            SCOPED_TRACE("a check that finds the version unsupported");
            openPreferences();
            ASSERT_TRUE(gui_test::pumpUntil([&] { return shown() != nullptr; }));
            SettingsDialog* dialog = shown();
            ASSERT_TRUE(
                gui_test::pumpUntil([&] { return dialog->GetDownloadButton() != nullptr; }, 20000));
            dialog->Close();
            ASSERT_TRUE(gui_test::pumpUntil([&] { return shown() == nullptr; }));
        }
        SCOPED_TRACE("then a check that fails");
        // The 800 ms limit is shorter than the 4000 ms delay, so this second check fails.
        delayVersions(4000, 800);
        openPreferences();
        ASSERT_TRUE(gui_test::pumpUntil([&] { return shown() != nullptr; }));
        SettingsDialog* dialog = shown();
        during = updateText(dialog);
        // Waits for the text to move away from "Checking for updates...". The label then shows the
        // last known status again rather than the failure note.
        gui_test::pumpUntil([&] { return updateText(dialog) != during; }, 20000);
        after = updateText(dialog);
        noted = hasText(dialog, "Couldn't check for updates.");
        dialog->GetContentPanel()->Scroll(0, 10000);
        gui_test::screenshot(dialog, "preferences_check_failed");
        ASSERT_NE(dialog->GetDownloadButton(), nullptr);
        EXPECT_EQ(dialog->GetDownloadLink(), "https://example.org/en/scrivo");
        queueExit();
    }));
    EXPECT_EQ(during, "Checking for updates...");
    EXPECT_EQ(after, "Version 1.1.29.826 is no longer supported.");
    EXPECT_TRUE(noted);
    EXPECT_NE(logFile().find("Settings update check failed: "), std::string::npos) << logFile();
}

TEST_F(PreferencesTest, ADialogClosedBeforeTheCheckEndsDropsTheResult) {
    delayVersions(4000, 800);
    bool checkEnded = false;
    bool goneAfter = false;
    wxString reopened;
    EXPECT_TRUE(run([&] {
        openPreferences();
        ASSERT_TRUE(gui_test::pumpUntil([&] { return shown() != nullptr; }));
        // The weak reference becomes null when the dialog is destroyed, which is how the close is
        // awaited.
        wxWeakRef<SettingsDialog> first(shown());
        // A change made just before the close box, to show that closing early still saves.
        first->GetMeansChoice()->SetSelection(kMeansAlwaysEid);
        first->Close();  // the close box
        ASSERT_TRUE(gui_test::pumpUntil([&] { return !first; }));
        EXPECT_EQ(Settings::get().getAuthenticationMethod(), AuthenticationMethod::Eid);

        // The worker ends after the dialog is gone; its result goes nowhere.
        checkEnded = gui_test::pumpUntil(
            [&] { return logFile().find("Settings update check failed: ") != std::string::npos; },
            20000);
        // The failed-check log line marks the worker's end. After it, no settings dialog may have
        // reappeared, either in the wrapper or among top-level windows.
        EXPECT_TRUE(gui_test::workersDone());
        goneAfter = !app_->infoDialog().current();
        for (wxWindow* w : wxTopLevelWindows) {
            goneAfter = goneAfter && !dynamic_cast<SettingsDialog*>(w);
        }

        // The next opening checks again and shows its own result.
        service().clearFaults();
        // With the fault gone and a long limit, the second opening's own check succeeds and fills
        // in its own lines.
        setHttpTimeout(std::chrono::seconds(20));
        openPreferences();
        ASSERT_TRUE(gui_test::pumpUntil([&] { return shown() != nullptr; }));
        SettingsDialog* second = shown();
        gui_test::pumpUntil([&] { return second->GetDownloadButton() != nullptr; }, 20000);
        reopened = updateText(second);
        queueExit();
    }));
    EXPECT_TRUE(checkEnded);
    EXPECT_TRUE(goneAfter);
    EXPECT_EQ(reopened, "Version 1.1.40 is available.");
}

}  // namespace
}  // namespace ovik::pcsign::apptest

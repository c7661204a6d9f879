// The settings dialog on a real display: what it preselects from the store, the proxy field rule,
// labels that toggle their box, the update lines, and that every way out saves, checked in the
// settings file as a fresh store reads it.
#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/info_dlg_wrapper.h"
#include "config/settings.h"
#include "core/version.h"
#include "gui_harness.h"
#include "tests/support/temp_dir.h"
#include "ui/framework/my_button.h"
#include "ui/framework/popup_dialog.h"
#include "ui/home/choice_dialog.h"
#include "ui/settings/settings_dialog.h"

namespace ovik::pcsign {

// Opens a second store over the file, as the next start of the program would.
class SettingsTestPeer {
  public:
    static std::unique_ptr<Settings> open(const std::filesystem::path& file) {
        // A second store over the same file, read fresh. Tests therefore check what was written to
        // disk, not what the process-wide store holds in memory.
        return std::unique_ptr<Settings>(new Settings(file, false));
    }
};

namespace gui_test {
namespace {

namespace fs = std::filesystem;

// The store is process-wide: its folder is set once, before its first use.
const fs::path& configDir() {
    // Static locals: the environment is set exactly once, on the first call, and the temporary
    // folder lives until the process ends. SetUp calls this before the first Settings::get().
    static const testing::TempDir folder("gui_settings");
    static const fs::path dir = [] {
        const fs::path& p = folder.path();
        setenv("SCRIVO_CONFIG_DIR", (p / "config").c_str(), 1);
        setenv("SCRIVO_LOG_DIR", (p / "log").c_str(), 1);
        setenv("SCRIVO_RUNTIME_DIR", (p / "run").c_str(), 1);
        return p;
    }();
    return dir;
}

// Raw text of the store's file, used to check the exact words written, such as unknown values
// being replaced.
std::string fileText() {
    std::ifstream in(Settings::get().filePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::unique_ptr<Settings> readBack() {
    return SettingsTestPeer::open(Settings::get().filePath());
}

// Moves the simulated mouse to the window's centre and presses, so the click travels the same
// event path a user's click does.
void click(wxWindow* window) {
    const wxSize size = window->GetClientSize();
    mouseMove(window, wxPoint(size.x / 2, size.y / 2));
    mouseDown();
    mouseUp();
}

// The label's first word, so that the click lands on text.
void clickLabel(wxWindow* label) {
    // Eight pixels in from the left edge lands on the first word, not on empty label space.
    mouseMove(label, wxPoint(8, label->GetClientSize().y / 2));
    mouseDown();
    mouseUp();
}

// Picks an item the way the keyboard does: focus on the list, then arrow keys.
void selectItem(wxChoice* choice, const wxString& item) {
    // The simulator sends keys to whatever has focus, so focus is confirmed before Select types
    // into the list.
    choice->SetFocus();
    pumpUntil([&] { return wxWindow::FindFocus() == choice; });
    wxUIActionSimulator().Select(item);
    settle();
}

template <class T>
T* child(wxWindow* dialog, int id) {
    // Null when no window has that id or it is of another type. Callers assert or compare against
    // it.
    return dynamic_cast<T*>(wxWindow::FindWindowById(id, dialog));
}

// The texts of the About card below the version line, in order.
std::vector<wxString> updateLines(SettingsDialog* dialog) {
    std::vector<wxString> lines;
    // Walks the version label's siblings in their parent's order and collects the shown static
    // texts after it. For an unsupported status this gives the two status lines, while buttons and
    // hidden texts are skipped.
    wxWindow* version = wxWindow::FindWindowById(kSettingsVersionId, dialog);
    bool after = false;
    for (wxWindow* w : version->GetParent()->GetChildren()) {
        if (w == version) {
            after = true;
        } else if (after && w->IsShown() && dynamic_cast<wxStaticText*>(w)) {
            lines.push_back(static_cast<wxStaticText*>(w)->GetLabel());
        }
    }
    return lines;
}

class SettingsDialogTest : public ::testing::Test {
  protected:
    // The store is process-wide and tests write to it, so each test resets these values before
    // opening a dialog.
    void SetUp() override {
        configDir();
        Settings& s = Settings::get();
        s.setHideUiForCertificateRetrieval(false);
        s.setPrivacyEnabled(false);
        s.setAuthenticationMethod(AuthenticationMethod::Ask);
        s.setProxyConfig(ProxyConfig::SystemProxy);
        s.setProxy("");
        parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(0, 0), wxSize(300, 200));
        parent->Show();
        // Out of the way, so that nothing starts hovered (with a window up, the display is known).
        wxUIActionSimulator().MouseMove(wxGetDisplaySize().x - 2, wxGetDisplaySize().y - 2);
        settle();
    }
    void TearDown() override {
        if (dialog) {
            dialog->Destroy();
        }
        parent->Destroy();
        settle();
    }

    SettingsDialog* open(const std::optional<UpdateStatus>& status = std::nullopt) {
        // The timer is passed by pointer. The privacy tests show that the dialog stops it when
        // privacy is switched off.
        dialog = new SettingsDialog(parent, 0, &timer, status);
        dialog->Move(0, 0);
        dialog->Show();
        waitUntilShown(dialog);
        return dialog;
    }

    // Leaves a modeless dialog with "Done": it saves and destroys itself.
    void done() {
        click(dialog->GetDoneButton());
        // Relies on the weak reference becoming null once the dialog has saved and destroyed
        // itself.
        ASSERT_TRUE(pumpUntil([&] { return !dialog; })) << "the dialog is still there";
    }

    wxFrame* parent = nullptr;
    wxTimer timer;
    // Weak, so that TearDown destroys only a dialog that is still alive.
    wxWeakRef<SettingsDialog> dialog;
};

// The unknown word "fingerprint" preselects "Ask every time", and "Done" then stores ask in its
// place.
TEST_F(SettingsDialogTest, StoredMethodPreselectsItsItemAndDoneWritesTheItem) {
    struct Case {
        const char* stored;
        int item;
        const char* shot;
        AuthenticationMethod saved;
    } cases[] = {
        {"wallet", kMeansAlwaysWallet, "means_wallet", AuthenticationMethod::Wallet},
        {"eid", kMeansAlwaysEid, "means_eid", AuthenticationMethod::Eid},
        {"fingerprint", kMeansAsk, "means_unknown", AuthenticationMethod::Ask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The store reads the file once; its configuration object is the toolkit's global one.
        wxConfigBase::Get()->Write("/user/authentication_method", c.stored);
        open();
        EXPECT_EQ(dialog->GetMeansChoice()->GetSelection(), c.item);
        EXPECT_EQ(
            dialog->GetMeansChoice()->GetString(c.item),
            wxString(std::array{"Ask every time", "Always use eID", "Always use Walleto"}[c.item]));
        screenshot(dialog, c.shot);
        done();
        EXPECT_EQ(readBack()->getAuthenticationMethod(), c.saved);
    }
    // The unknown word is replaced by what the dialog showed.
    EXPECT_NE(fileText().find("authentication_method=ask"), std::string::npos) << fileText();
}

// Starts from a manual proxy with an address. Choosing "No proxy" disables the field but keeps its
// text, and saving keeps the stored address next to NO_PROXY.
TEST_F(SettingsDialogTest, NoProxyDisablesTheFieldKeepsItsTextAndTheStoredAddress) {
    Settings::get().setProxyConfig(ProxyConfig::ManualProxy);
    Settings::get().setProxy("http://proxy.intra:3128");
    open();
    wxTextCtrl* field = dialog->GetProxyField();
    EXPECT_EQ(dialog->GetProxyChoice()->GetSelection(), kProxyManual);
    EXPECT_TRUE(field->IsEnabled());
    EXPECT_EQ(field->GetValue(), "http://proxy.intra:3128");
    screenshot(dialog, "proxy_manual");

    // The user picks "No proxy" from the list.
    selectItem(dialog->GetProxyChoice(), "No proxy");
    ASSERT_TRUE(pumpUntil([&] { return dialog->GetProxyChoice()->GetSelection() == kProxyNone; }));
    settle();
    EXPECT_FALSE(field->IsEnabled());
    EXPECT_EQ(field->GetValue(), "http://proxy.intra:3128");
    screenshot(dialog, "proxy_none_field_disabled");

    // The close box saves as "Done" does.
    dialog->Close();
    ASSERT_TRUE(pumpUntil([&] { return !dialog; }));
    auto stored = readBack();
    EXPECT_EQ(stored->getProxyConfig(), ProxyConfig::NoProxy);
    EXPECT_EQ(stored->getProxy(), "http://proxy.intra:3128");
    EXPECT_NE(fileText().find("proxy_config=NO_PROXY"), std::string::npos) << fileText();
}

TEST_F(SettingsDialogTest, ManualProxyEnablesTheFieldAndSavesWhatWasTyped) {
    Settings::get().setProxy("http://old.proxy:8080");
    open();
    // System proxy comes from SetUp, so the field starts disabled until "Manual proxy" is picked.
    EXPECT_EQ(dialog->GetProxyChoice()->GetSelection(), kProxySystem);
    EXPECT_FALSE(dialog->GetProxyField()->IsEnabled());
    selectItem(dialog->GetProxyChoice(), "Manual proxy");
    ASSERT_TRUE(pumpUntil([&] { return dialog->GetProxyField()->IsEnabled(); }));

    click(dialog->GetProxyField());
    dialog->GetProxyField()->SelectAll();
    wxUIActionSimulator().Text(" proxy.lan:6767 ");  // saved as typed, blanks and all
    // Simulated typing arrives through the event loop, so the test waits for the trailing blank
    // before saving.
    ASSERT_TRUE(pumpUntil([&] { return dialog->GetProxyField()->GetValue().EndsWith(" "); }));
    screenshot(dialog, "proxy_manual_typed");
    done();
    auto stored = readBack();
    EXPECT_EQ(stored->getProxyConfig(), ProxyConfig::ManualProxy);
    EXPECT_EQ(stored->getProxy(), " proxy.lan:6767 ");
}

TEST_F(SettingsDialogTest, ClickingALabelTogglesItsBoxLikeTheBoxItself) {
    open();
    int boxEvents = 0;
    // Counts checkbox events that reach the dialog. Skip lets the dialog's own handler still run.
    dialog->Bind(wxEVT_CHECKBOX, [&](wxCommandEvent& e) {
        ++boxEvents;
        e.Skip();
    });
    wxWindow* hideLabel = child<wxStaticText>(dialog, kSettingsHideUiLabelId);
    wxWindow* privacyLabel = child<wxStaticText>(dialog, kSettingsPrivacyLabelId);
    ASSERT_TRUE(hideLabel && privacyLabel);
    ASSERT_EQ(child<wxCheckBox>(dialog, kSettingsHideUiBoxId), dialog->GetHideUiBox());

    clickLabel(hideLabel);
    ASSERT_TRUE(pumpUntil([&] { return dialog->GetHideUiBox()->GetValue(); }));
    // A label click toggles the box with no checkbox event, while a click on the box raises
    // exactly one. Hide goes on, off, then on again, so both boxes end up stored as true.
    EXPECT_EQ(boxEvents, 0) << "a label click is a plain toggle";
    clickLabel(privacyLabel);
    ASSERT_TRUE(pumpUntil([&] { return dialog->GetPrivacyBox()->GetValue(); }));
    screenshot(dialog, "labels_toggled_on");
    // Twice is back where it was; the box itself toggles the same way.
    clickLabel(hideLabel);
    ASSERT_TRUE(pumpUntil([&] { return !dialog->GetHideUiBox()->GetValue(); }));
    click(dialog->GetHideUiBox());
    ASSERT_TRUE(pumpUntil([&] { return dialog->GetHideUiBox()->GetValue(); }));
    EXPECT_EQ(boxEvents, 1);

    done();
    auto stored = readBack();
    EXPECT_TRUE(stored->getHideUiForCertificateRetrieval());
    EXPECT_TRUE(stored->isPrivacyEnabled());
    // Privacy mode switched on with no wallet session cached starts no timer.
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(SettingsDialogTest, SwitchingPrivacyOffStopsTheRunningTimer) {
    Settings::get().setPrivacyEnabled(true);
    // Running with a 15-minute delay, so it would still be running if the dialog did not stop it
    // when privacy was switched off.
    timer.StartOnce(900000);
    open();
    clickLabel(child<wxStaticText>(dialog, kSettingsPrivacyLabelId));
    ASSERT_TRUE(pumpUntil([&] { return !dialog->GetPrivacyBox()->GetValue(); }));
    done();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_FALSE(readBack()->isPrivacyEnabled());
}

TEST_F(SettingsDialogTest, UpdateLinesFollowTheStatus) {
    const std::string v = kProgramVersion;
    struct Case {
        const char* shot;
        std::optional<UpdateStatus> status;
        std::vector<wxString> lines;
        bool button;
    } cases[] = {
        {"update_unsupported",
         UpdateStatus{UpdateState::Unsupported, "1.2.0", "https://example.org/scrivo-1.2.0"},
         {"Version " + v + " is no longer supported.",
          "Please install version 1.2.0 to continue using scrivo."},
         true},
        {"update_important",
         UpdateStatus{UpdateState::Important, "1.1.31", "https://example.org/dl"},
         {"Version 1.1.31 is available with important updates."},
         true},
        {"update_available_no_link",
         UpdateStatus{UpdateState::Available, "1.1.30", ""},
         {"Version 1.1.30 is available."},
         false},
        {"update_up_to_date",
         UpdateStatus{UpdateState::UpToDate, "1.1.29.826", "https://example.org/dl"},
         {"scrivo middleware is up to date."},
         false},
        {"update_none", std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        // Each case opens a new dialog and destroys it at the end, so every check sees one status
        // only.
        open(c.status);
        EXPECT_EQ(child<wxStaticText>(dialog, kSettingsVersionId)->GetLabel(),
                  "Current version: " + v);
        EXPECT_EQ(updateLines(dialog), c.lines);
        if (!c.lines.empty()) {
            EXPECT_EQ(child<wxStaticText>(dialog, kSettingsUpdateTextId)->GetLabel(), c.lines[0]);
        }
        my_wxButton* button = dialog->GetDownloadButton();
        // A button appears only for Unsupported or Important status with a link, or Available with
        // a link. UpToDate gets none even with a link, and so does Available with an empty link.
        EXPECT_EQ(button != nullptr, c.button);
        if (button) {
            EXPECT_EQ(button->GetId(), kSettingsDownloadId);
            EXPECT_EQ(button->GetLabel(), "Download Update");
            EXPECT_TRUE(button->IsShownOnScreen());
            // Reached only when there is a button, which in these cases implies the status holds a
            // value.
            EXPECT_EQ(dialog->GetDownloadLink(), wxString(c.status->link));
        }
        // Scrolled to the bottom, where the About card is.
        dialog->GetContentPanel()->Scroll(0, 10000);
        screenshot(dialog, c.shot);
        dialog->Destroy();
        settle();
    }
}

// The browser is whatever xdg-open the path finds first: here a script that notes its argument.
class DownloadTest : public SettingsDialogTest {
  protected:
    // The script appends each argument, with a newline, to launched.txt. Its folder is put first
    // on PATH, so it is found before any real xdg-open, and PATH is restored in TearDown.
    void SetUp() override {
        SettingsDialogTest::SetUp();
        bin = configDir() / "bin";
        fs::create_directories(bin);
        launched = configDir() / "launched.txt";
        fs::remove(launched);
        {
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << launched.string() << "'\n";
        }
        // Owner read, write and execute, so the shell can run the script.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        savedPath = std::getenv("PATH");
        setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        SettingsDialogTest::TearDown();
    }
    std::string launchedText() const {
        std::ifstream in(launched);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path bin, launched;
    std::string savedPath;
};

TEST_F(DownloadTest, DownloadOpensTheLinkInTheBrowser) {
    open(UpdateStatus{UpdateState::Available, "1.1.30", "https://example.org/get?v=1.1.30"});
    dialog->GetContentPanel()->Scroll(0, 10000);
    settle();
    // Answers any modal box with OK and records it. An empty record proves the link was opened
    // without a refusal box.
    ModalAnswerer noBox(wxID_OK);
    click(dialog->GetDownloadButton());
    ASSERT_TRUE(pumpUntil([&] { return !launchedText().empty(); }, 10000));
    EXPECT_EQ(launchedText(), "https://example.org/get?v=1.1.30\n");
    EXPECT_TRUE(noBox.asked().empty());
}

TEST_F(DownloadTest, TheSchemeOfTheLinkIsReadInAnyCase) {
    // An upper-case scheme must still count as a web address and reach the browser unchanged.
    open(UpdateStatus{UpdateState::Available, "1.1.30", "HTTPS://example.org/get"});
    dialog->GetContentPanel()->Scroll(0, 10000);
    settle();
    ModalAnswerer noBox(wxID_OK);
    click(dialog->GetDownloadButton());
    ASSERT_TRUE(
        pumpUntil([&] { return !launchedText().empty() || !noBox.asked().empty(); }, 10000));
    EXPECT_EQ(launchedText(), "HTTPS://example.org/get\n");
    EXPECT_TRUE(noBox.asked().empty()) << "refused as not a web address";
}

// After a failed check the status an earlier check found stays, with its button, and a note says
// the check failed; without an earlier status only the note is shown.
TEST_F(SettingsDialogTest, AFailedCheckKeepsTheLastKnownStatus) {
    const std::string v = kProgramVersion;
    open(UpdateStatus{UpdateState::Unsupported, "1.2.0", "https://example.org/scrivo-1.2.0"});
    // While a check runs, the download button is removed. The failure call then brings back the
    // given last status and appends the note.
    dialog->ShowUpdateCheckRunning();
    EXPECT_EQ(dialog->GetDownloadButton(), nullptr);
    dialog->ShowUpdateCheckFailed(
        UpdateStatus{UpdateState::Unsupported, "1.2.0", "https://example.org/scrivo-1.2.0"});
    EXPECT_EQ(updateLines(dialog),
              (std::vector<wxString>{"Version " + v + " is no longer supported.",
                                     "Please install version 1.2.0 to continue using scrivo.",
                                     "Couldn't check for updates."}));
    EXPECT_EQ(child<wxStaticText>(dialog, kSettingsUpdateTextId)->GetLabel(),
              "Version " + v + " is no longer supported.");
    ASSERT_NE(dialog->GetDownloadButton(), nullptr);
    EXPECT_TRUE(dialog->GetDownloadButton()->IsShownOnScreen());
    EXPECT_EQ(dialog->GetDownloadLink(), "https://example.org/scrivo-1.2.0");
    dialog->GetContentPanel()->Scroll(0, 10000);
    screenshot(dialog, "update_failed_after_unsupported");

    // Without an earlier status, only the note is shown, and there is neither a button nor a link.
    dialog->ShowUpdateCheckFailed(std::nullopt);
    EXPECT_EQ(updateLines(dialog), (std::vector<wxString>{"Couldn't check for updates."}));
    EXPECT_EQ(child<wxStaticText>(dialog, kSettingsUpdateTextId)->GetLabel(),
              "Couldn't check for updates.");
    EXPECT_EQ(dialog->GetDownloadButton(), nullptr);
    EXPECT_TRUE(dialog->GetDownloadLink().empty());
}

TEST_F(DownloadTest, ALinkThatIsNotAWebAddressIsNotStarted) {
    open(UpdateStatus{UpdateState::Important, "1.1.30", "file:///usr/bin/xterm"});
    dialog->GetContentPanel()->Scroll(0, 10000);
    settle();
    ModalAnswerer box(wxID_OK);
    click(dialog->GetDownloadButton());
    // The refusal box names the refused link.
    ASSERT_TRUE(pumpUntil([&] { return !box.asked().empty(); }));
    EXPECT_TRUE(box.asked()[0].message.Contains("file:///usr/bin/xterm"));
    settle();
    // A page opened after it is the first and only thing the browser was given.
    ASSERT_TRUE(wxLaunchDefaultBrowser("https://later.example/"));
    ASSERT_TRUE(pumpUntil([&] { return !launchedText().empty(); }));
    EXPECT_EQ(launchedText(), "https://later.example/\n");
}

TEST_F(SettingsDialogTest, ModalDoneReturnsOkAndTheCloseBoxCancelBothSaving) {
    struct Case {
        const char* what;
        bool viaDone;
        int result;
    } cases[] = {{"Done", true, wxID_OK}, {"close box", false, wxID_CANCEL}};
    // A modal owner, as the home dialog is.
    auto* owner = new wxDialog(parent, wxID_ANY, "owner", wxPoint(0, 0), wxSize(400, 300));
    owner->Show();
    bool hideUi = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Alternates true then false, so each case changes the stored value from the previous one.
        hideUi = !hideUi;
        SettingsDialog modal(owner, 0, &timer, std::nullopt);
        // Runs once the modal loop has started, so the actions happen inside ShowModal.
        afterModalStarts([&] {
            modal.GetHideUiBox()->SetValue(hideUi);
            modal.GetMeansChoice()->SetSelection(c.viaDone ? kMeansAlwaysEid : kMeansAlwaysWallet);
            screenshot(&modal, std::string("modal_") + (c.viaDone ? "done" : "close"));
            if (c.viaDone) {
                click(modal.GetDoneButton());
            } else {
                modal.Close();
            }
        });
        EXPECT_EQ(modal.ShowModal(), c.result);
        EXPECT_TRUE(owner->IsShown());
        auto stored = readBack();
        EXPECT_EQ(stored->getHideUiForCertificateRetrieval(), hideUi);
        EXPECT_EQ(stored->getAuthenticationMethod(),
                  c.viaDone ? AuthenticationMethod::Eid : AuthenticationMethod::Wallet);
    }
    owner->Destroy();
}

// Records the result of every settings dialog that leaves its modal loop.
class SettingsResults : public wxModalDialogHook {
  public:
    // Registered for exactly the hook's lifetime. Enter returns wxID_NONE, so every dialog runs as
    // normal.
    SettingsResults() { Register(); }
    ~SettingsResults() override { Unregister(); }
    std::vector<int> results;

  protected:
    int Enter(wxDialog*) override { return wxID_NONE; }
    // Only settings dialogs are recorded, in the order they leave their modal loops.
    void Exit(wxDialog* dialog) override {
        if (dynamic_cast<SettingsDialog*>(dialog)) {
            results.push_back(dialog->GetReturnCode());
        }
    }
};

SettingsDialog* shownSettings() {
    // Returns the first top-level settings dialog that is modal, or nullptr while none is.
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* d = dynamic_cast<SettingsDialog*>(w); d && d->IsModal()) {
            return d;
        }
    }
    return nullptr;
}

TEST_F(SettingsDialogTest, FromTheHomeDialogDoneAndCloseBoxReturnAndTheHomeDialogStaysOpen) {
    ChoiceDialog home(parent, 1, false, ChoiceDialog::PackAvailability(true, true), 0, &timer);
    home.Move(0, 0);
    SettingsResults hook;
    bool homeOpenAfterDone = false;
    bool homeOpenAfterClose = false;
    // Each step polls, on a timer, for the settings dialog that the click on "Settings" opened.
    bool viaDone = true;
    wxTimer poll;
    // Rearms itself every 50 ms until a modal settings dialog exists, then acts on it. It is armed
    // before each click so that the steps can run from inside the settings dialog's own loop.
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        SettingsDialog* settings = shownSettings();
        if (!settings) {
            poll.StartOnce(50);
            return;
        }
        settings->GetMeansChoice()->SetSelection(viaDone ? kMeansAlwaysEid : kMeansAlwaysWallet);
        screenshot(settings, viaDone ? "home_settings_done" : "home_settings_close");
        if (viaDone) {
            click(settings->GetDoneButton());
        } else {
            settings->Close();
        }
    });
    afterModalStarts([&] {
        screenshot(&home, "home_dialog");
        auto* button = child<my_wxButton>(&home, kChoiceSettingsId);
        ASSERT_NE(button, nullptr);
        poll.StartOnce(50);
        click(button);
        // Waits for the hook's record, not for the dialog, so the return code is known before the
        // store is read.
        pumpUntil([&] { return hook.results.size() == 1; });
        homeOpenAfterDone = home.IsModal() && home.IsShown();
        EXPECT_EQ(readBack()->getAuthenticationMethod(), AuthenticationMethod::Eid);

        viaDone = false;
        poll.StartOnce(50);
        click(button);
        pumpUntil([&] { return hook.results.size() == 2; });
        homeOpenAfterClose = home.IsModal() && home.IsShown();
        EXPECT_EQ(readBack()->getAuthenticationMethod(), AuthenticationMethod::Wallet);
        screenshot(&home, "home_after_settings");
        home.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(home.ShowModal(), wxID_CANCEL);
    // "Done" gave wxID_OK and the close box gave wxID_CANCEL, and the home dialog stayed modal
    // throughout.
    EXPECT_EQ(hook.results, (std::vector<int>{wxID_OK, wxID_CANCEL}));
    EXPECT_TRUE(homeOpenAfterDone);
    EXPECT_TRUE(homeOpenAfterClose);
    // The home dialog ended without a choice, even though settings changed the stored method
    // twice.
    EXPECT_EQ(home.GetChosenMeans(), kMeansNone);
}

TEST_F(SettingsDialogTest, ReplacedByAnotherInformationDialogItStillSaves) {
    InfoDlgWrapper info(parent);
    wxTimer* t = &timer;
    wxWindow* p = parent;
    // The factory captures copies of the pointers, since the wrapper may call it after this
    // statement returns.
    info.showCreated([p, t]() -> wxDialog* { return new SettingsDialog(p, 0, t, std::nullopt); });
    ASSERT_TRUE(pumpUntil([&] { return info.current() != nullptr; }));
    auto* shown = dynamic_cast<SettingsDialog*>(info.current());
    ASSERT_NE(shown, nullptr);
    shown->GetMeansChoice()->SetSelection(kMeansAlwaysWallet);
    wxWeakRef<wxDialog> first(shown);

    // Showing the next dialog destroys the settings dialog, and the wallet selection is still
    // saved.
    info.showCreated([p]() -> wxDialog* { return new wxDialog(p, wxID_ANY, "next"); });
    ASSERT_TRUE(pumpUntil([&] { return !first; }));
    EXPECT_EQ(readBack()->getAuthenticationMethod(), AuthenticationMethod::Wallet);
    info.destroy();
}

}  // namespace
}  // namespace gui_test
}  // namespace ovik::pcsign

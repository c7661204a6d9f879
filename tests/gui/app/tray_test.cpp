// The tray menu: items, enabling while an action runs, the language change, the log level and the
// log folder.
#include <wx/menu.h>

#include <optional>

#include "app/app_events.h"
#include "app/my_frame.h"
#include "app/tray_icon.h"
#include "app_fixture.h"
#include "card/pinpad_counter.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "platform/registry.h"

namespace ovik::pcsign::apptest {
namespace {

using gui_test::ModalAnswerer;

// One menu entry as the tests read it. A separator is stored as id 0 with label "-", and a submenu
// as id -1 with its label, so layout checks compare ids only for command items. checked is true
// only for checkable items that are ticked, so plain items always read false.
struct ItemState {
    int id;
    wxString label;
    bool enabled;
    bool checked;
    bool radio;
};

// The menu as the user sees it: top-level entries (submenus as id -1 with their label), then each
// submenu's entries after its own.
std::vector<ItemState> flatten(wxMenu* menu) {
    std::vector<ItemState> out;
    // Recurses depth first. A submenu's own entry comes first and its items follow right after, so
    // "Language" precedes "Nederlands" in the flat list.
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator()) {
            out.push_back({0, "-", true, false, false});
            continue;
        }
        const bool sub = item->IsSubMenu();
        out.push_back({sub ? -1 : item->GetId(), item->GetItemLabel(), item->IsEnabled(),
                       item->IsCheckable() && item->IsChecked(), item->GetKind() == wxITEM_RADIO});
        if (sub) {
            for (const auto& inner : flatten(item->GetSubMenu())) {
                out.push_back(inner);
            }
        }
    }
    return out;
}

std::vector<ItemState> openMenu(MyTaskBarIcon* tray) {
    // CreatePopupMenu builds a fresh menu from the tray's current state. Each call therefore shows
    // enabling and checks as of this moment, and the unique_ptr deletes the menu once it has been
    // flattened.
    std::unique_ptr<wxMenu> menu(tray->CreatePopupMenu());
    return flatten(menu.get());
}

// Returns the first entry whose label matches exactly, mnemonic escapes included. A missing label
// records a non-fatal failure and returns a placeholder whose flags are all false, so the caller's
// own expectations fail too instead of crashing.
const ItemState& find(const std::vector<ItemState>& items, const wxString& label) {
    for (const auto& item : items) {
        if (item.label == label) {
            return item;
        }
    }
    static ItemState none{0, "<missing>", false, false, false};
    ADD_FAILURE() << "no item " << label;
    return none;
}

// Sends the command straight to the tray's handler, as a pick from the popup would, without
// showing a menu. SafelyProcessEvent catches an exception a handler throws, so it does not escape
// into the test.
void click(MyTaskBarIcon* tray, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    tray->SafelyProcessEvent(event);
}

// Message boxes are answered; other dialogs (a flow's own) show normally.
int answerBoxes(wxDialog* dialog, int answer) {
    return dynamic_cast<wxMessageDialogBase*>(dialog) ? answer : wxID_NONE;
}

// The message boxes among the dialogs the answerer saw.
std::vector<ModalAnswerer::Asked> boxes(const ModalAnswerer& answerer) {
    // A flow's plain wxDialog reaches the answerer with an empty message, so only real message
    // boxes are counted.
    std::vector<ModalAnswerer::Asked> out;
    for (const auto& asked : answerer.asked()) {
        if (!asked.message.empty()) {
            out.push_back(asked);
        }
    }
    return out;
}

// The answerer saw exactly one message box, with this text, caption and icon.
void expectOneBox(const ModalAnswerer& answerer, const wxString& message, const wxString& title,
                  long icon) {
    // The ASSERT returns before the [0] reads when the count is not exactly one. The style is
    // tested with a bit mask because it combines button and icon flags.
    ASSERT_EQ(answerer.asked().size(), 1u);
    EXPECT_EQ(answerer.asked()[0].message, message);
    EXPECT_EQ(answerer.asked()[0].title, title);
    EXPECT_TRUE(answerer.asked()[0].style & icon);
}

// "Open log folder" with no usable log folder: the logger cannot open today's file. Runs before
// any other test of this program opens a log file, as the logger keeps the last file's path.
TEST_F(AppFixture, OpenLogFolderWithoutALogFileExplains) {
    // A regular file stands where the logger's folder would need a parent directory, so the "log"
    // folder under it cannot be created and the logger fails to open its file.
    const fs::path blocker = testRoot() / "not-a-folder";
    std::ofstream(blocker) << "x";
    setenv("SCRIVO_LOG_DIR", (blocker / "log").c_str(), 1);

    gui_test::LogCapture log;
    ASSERT_TRUE(init());  // start-up goes on without the file logger
    EXPECT_TRUE(log.contains(wxLOG_Error, "Failed to initialize file logger"));

    std::vector<std::string> opened;
    // Records the folder instead of opening it, so the test can check whether an open was
    // attempted.
    app_->frame()->trayIcon()->setFolderOpener([&](const std::string& folder) {
        opened.push_back(folder);
        return true;
    });
    ModalAnswerer answerer(wxID_OK);
    const bool left = run([&] {
        click(app_->frame()->trayIcon(), kMenuOpenLogFolder);
        queueExit();
    });
    // Restores the usable log folder before any check. expectOneBox may return early on a failed
    // ASSERT, and the later tests expect their logs under testRoot()/log.
    setenv("SCRIVO_LOG_DIR", (testRoot() / "log").c_str(), 1);
    EXPECT_TRUE(left);
    EXPECT_TRUE(opened.empty());
    expectOneBox(answerer,
                 "Log file not yet created. Try performing an action that would generate logs "
                 "first.",
                 "Log Folder", wxICON_WARNING);
}

TEST_F(AppFixture, OpenLogFolderOpensTheFolderOfTodaysFile) {
    ASSERT_TRUE(init());
    std::vector<std::string> opened;
    app_->frame()->trayIcon()->setFolderOpener([&](const std::string& folder) {
        opened.push_back(folder);
        return true;
    });
    ModalAnswerer answerer(wxID_OK);
    const bool left = run([&] {
        click(app_->frame()->trayIcon(), kMenuOpenLogFolder);
        queueExit();
    });
    EXPECT_TRUE(left);
    EXPECT_TRUE(answerer.asked().empty());
    ASSERT_EQ(opened.size(), 1u);
    // Today's file lives in the folder SCRIVO_LOG_DIR names, so the opener receives exactly that
    // directory.
    EXPECT_EQ(fs::path(opened[0]), testRoot() / "log");
}

TEST_F(AppFixture, MenuEnablingFollowsTheRunningAction) {
    ASSERT_TRUE(init());
    MyTaskBarIcon* tray = app_->frame()->trayIcon();
    std::vector<ItemState> idle, busy, after;
    app_->account = [&] {
        wxDialog step(app_->frame(), wxID_ANY, "account");
        step.CallAfter([&] {
            EXPECT_TRUE(gui_test::pumpUntil([&] { return !tray->isIdle(); }));
            busy = openMenu(tray);
            step.EndModal(wxID_CANCEL);
        });
        step.ShowModal();
        // Ends the flow as a user cancel, so the tray goes back to idle without an error box.
        throw UserCancelledException();
    };
    const bool left = run([&] {
        idle = openMenu(tray);
        click(tray, kMenuAccount);
        // Both conditions are needed. The busy snapshot must exist, and the tray must be idle
        // again, before the "after" menu is read.
        EXPECT_TRUE(gui_test::pumpUntil([&] { return !busy.empty() && tray->isIdle(); }));
        after = openMenu(tray);
        queueExit();
    });
    EXPECT_TRUE(left);

    // Items, ids and order as the user sees them.
    const std::vector<std::pair<int, wxString>> layout = {
        {kMenuRetrieve, "Retrieve remote sign certificate"},
        {kMenuAccount, "Account info"},
        {0, "-"},
        {-1, "Language"},
        {kMenuDutch, "Nederlands"},
        {kMenuFrench, wxString::FromUTF8("Français")},
        {kMenuGerman, "Deutsch"},
        {kMenuEnglish, "English"},
        {0, "-"},
        {-1, "Log Level"},
        {kMenuLogErrors, "Errors only"},
        {kMenuLogWarnings, "Warnings && Errors"},
        {kMenuLogDebug, "Debug (all messages)"},
        {0, "-"},
        {kMenuOpenLogFolder, "Open log folder"},
        {0, "-"},
        {kMenuSettings, "Settings"},
        {kMenuAbout, "About"},
        {0, "-"},
        {kMenuRestart, "Restart"},
    };
    // 20 entries in all: the command items, the two submenus with their items, and the five
    // separators.
    ASSERT_EQ(idle.size(), layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(idle[i].id, layout[i].first) << i;
        EXPECT_EQ(idle[i].label, layout[i].second) << i;
    }
    // Only the first item of each radio group is checked for its kind. find returns the first
    // entry with a matching label.
    EXPECT_TRUE(find(idle, "Nederlands").radio);
    EXPECT_TRUE(find(idle, "Errors only").radio);
    EXPECT_FALSE(find(idle, "Open log folder").radio);

    // These seven are enabled before and after the action. During it, only "Log Level" and
    // "Restart" stay enabled, which the checks below the busy snapshot confirm.
    for (const auto* label : {"Retrieve remote sign certificate", "Account info", "Language",
                              "Settings", "About", "Log Level", "Restart"}) {
        EXPECT_TRUE(find(idle, label).enabled) << label;
        EXPECT_TRUE(find(after, label).enabled) << label;
    }
    ASSERT_FALSE(busy.empty());
    for (const auto* label :
         {"Retrieve remote sign certificate", "Account info", "Language", "Settings", "About"}) {
        EXPECT_FALSE(find(busy, label).enabled) << label;
    }
    EXPECT_TRUE(find(busy, "Log Level").enabled);
    EXPECT_TRUE(find(busy, "Restart").enabled);
}

// While the user types a PIN on a reader's keypad nothing can cancel the login: "Restart" is
// disabled, and an exit command asked for anyway explains and leaves the program running.
TEST_F(AppFixture, RestartWaitsForPinpadOperations) {
    ASSERT_TRUE(init());
    MyTaskBarIcon* tray = app_->frame()->trayIcon();
    // Constructed in place at once, so the token is held from the start of the test until the
    // reset below.
    std::optional<pinpad::OperationToken> keypad{std::in_place};
    std::vector<ItemState> during, after;
    bool runningAfterTheBox = false;
    ModalAnswerer answerer(wxID_OK);
    const bool left = run([&] {
        during = openMenu(tray);
        // Asked for while the token is held. The exit is expected to show the information box and
        // leave the program running.
        queueExit();
        EXPECT_TRUE(gui_test::pumpUntil([&] { return !answerer.asked().empty(); }));
        // Lets the events queued after the box run, so an exit that wrongly went ahead would
        // already have removed the frame.
        gui_test::settle();
        runningAfterTheBox = app_->frame() != nullptr;

        keypad.reset();  // the user finished on the reader
        after = openMenu(tray);
        // Nothing else queues an exit. The restart after the token is released is what lets run()
        // return, so left being true shows that Restart works again.
        click(tray, kMenuRestart);
    });
    EXPECT_TRUE(left);
    EXPECT_TRUE(runningAfterTheBox);
    EXPECT_FALSE(find(during, "Restart").enabled);
    for (const auto* label : {"Retrieve remote sign certificate", "Account info", "Language",
                              "Log Level", "Settings", "About"}) {
        EXPECT_TRUE(find(during, label).enabled) << label;
    }
    EXPECT_TRUE(find(after, "Restart").enabled);
    expectOneBox(answerer,
                 "A PINpad operation is in progress. You must cancel the operation directly on "
                 "your PINpad reader (or remove your card) before restarting the application.",
                 "scrivo", wxICON_INFORMATION);
}

TEST_F(AppFixture, RetrieveRefusedWhileBusyShowsTheBusyBoxAndLeavesTheRunningDialogOpen) {
    ASSERT_TRUE(init());
    MyTaskBarIcon* tray = app_->frame()->trayIcon();
    ModalAnswerer answerer([](wxDialog* d) { return answerBoxes(d, wxID_OK); });
    bool closedFromOutside = false;
    app_->account = [&] {
        wxDialog step(app_->frame(), wxID_ANY, "account");
        // Set only if something sends a close to the step dialog. The refused retrieval must leave
        // the running dialog alone, so the flag is expected to stay false.
        step.Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent&) {
            closedFromOutside = true;
            step.EndModal(wxID_CANCEL);
        });
        step.CallAfter([&] {
            // The item was enabled when the menu opened; the click comes once the account runs.
            click(tray, kMenuRetrieve);
            // Whatever the click queued has been handled when the second of these calls runs.
            step.CallAfter([&] { step.CallAfter([&] { step.EndModal(wxID_OK); }); });
        });
        step.ShowModal();
        throw UserCancelledException();
    };
    const bool left = run([&] {
        click(tray, kMenuAccount);
        // Waits for the busy refusal box before queueing the exit.
        EXPECT_TRUE(gui_test::pumpUntil([&] { return !boxes(answerer).empty(); }));
        queueExit();
    });
    EXPECT_TRUE(left);
    const auto asked = boxes(answerer);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Busy; cannot execute it right now.");
    EXPECT_EQ(asked[0].title, "Message");
    EXPECT_FALSE(closedFromOutside);
}

TEST_F(AppFixture, LogLevelItemsSaveTheLevelAndConfirm) {
    ASSERT_TRUE(init());
    MyTaskBarIcon* tray = app_->frame()->trayIcon();
    struct Case {
        int id;
        LogLevel level;
        const char* stored;
        const char* box;
    };
    // Ordered Debug, Warning, Error. The last case therefore decides the level and the registry
    // value checked at the end, which are Error and "ERROR".
    const Case cases[] = {
        {kMenuLogDebug, Debug, "DEBUG",
         "Log level set to DEBUG (all messages)\n(Setting saved to registry)"},
        {kMenuLogWarnings, Warning, "WARNING",
         "Log level set to WARNING and ERROR\n(Setting saved to registry)"},
        {kMenuLogErrors, Error, "ERROR",
         "Log level set to ERROR only\n(Setting saved to registry)"},
    };
    ModalAnswerer answerer(wxID_OK);
    std::vector<std::vector<ItemState>> menus;
    const bool left = run([&] {
        for (const auto& c : cases) {
            click(tray, c.id);
            // Reopened after each click, so exactly the clicked radio item should show as checked
            // in that snapshot.
            menus.push_back(openMenu(tray));
        }
        queueExit();
    });
    EXPECT_TRUE(left);
    // One confirmation box per click, three in all, in click order.
    ASSERT_EQ(answerer.asked().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(answerer.asked()[i].message, c.box);
        EXPECT_EQ(answerer.asked()[i].title, "Logging Configuration");
        EXPECT_TRUE(answerer.asked()[i].style & wxICON_INFORMATION);
        for (const auto& item : menus[i]) {
            if (item.id == kMenuLogErrors || item.id == kMenuLogWarnings ||
                item.id == kMenuLogDebug) {
                EXPECT_EQ(item.checked, item.id == c.id) << item.label;
            }
        }
    }
    EXPECT_EQ(FileLogger::getLogLevel(), Error);
    std::string stored;
    // The test expects a zero status from the registry read and the text of the last saved level.
    EXPECT_EQ(platform::registry::readString(platform::registry::Hive::CurrentUser,
                                             "SOFTWARE\\OVIK\\Penhold", "log_level", stored),
              0u);
    EXPECT_EQ(stored, "ERROR");
}

TEST_F(AppFixture, LanguageChangeCancelKeepsOkStoresAndExits) {
    ASSERT_TRUE(init());
    const fs::path settingsFile = testRoot() / "config" / "scrivo_settings.ini";
    MyTaskBarIcon* tray = app_->frame()->trayIcon();
    const std::string before = Settings::get().getLanguage();
    // The stored language must differ from "de", or the change written by the final click could
    // not be told apart from the old value.
    ASSERT_NE(before, "de");

    // The first question is cancelled. The click made while busy switches the answer to OK.
    int answer = wxID_CANCEL;
    ModalAnswerer answerer([&](wxDialog* d) { return answerBoxes(d, answer); });
    std::string afterCancel;
    std::string whileBusy;
    app_->account = [&] {
        wxDialog step(app_->frame(), wxID_ANY, "account");
        step.CallAfter([&] {
            EXPECT_TRUE(gui_test::pumpUntil([&] { return !tray->isIdle(); }));
            answer = wxID_OK;
            // Even with OK, a busy program must not restart. A notice follows the question and the
            // language stays unchanged, as whileBusy shows.
            click(tray, kMenuGerman);  // the menu was opened while idle
            whileBusy = Settings::get().getLanguage();
            step.EndModal(wxID_CANCEL);
        });
        step.ShowModal();
        throw UserCancelledException();
    };
    bool exitedEarly = false;
    const bool left = run([&] {
        click(tray, kMenuGerman);
        afterCancel = Settings::get().getLanguage();
        exitedEarly = app_->frame() == nullptr;
        click(tray, kMenuAccount);
        EXPECT_TRUE(gui_test::pumpUntil([&] { return !whileBusy.empty() && tray->isIdle(); }));
        // No queueExit here. The OK on this last question stores German and ends the program,
        // which is why run() returns and the frame is gone.
        click(tray, kMenuGerman);  // OK while idle: stored, and the program ends
    });
    EXPECT_TRUE(left);
    EXPECT_FALSE(exitedEarly);
    EXPECT_EQ(afterCancel, before);
    EXPECT_EQ(whileBusy, before);
    EXPECT_EQ(app_->frame(), nullptr);

    const auto asked = boxes(answerer);
    // The four boxes are the question cancelled while idle, the question answered OK while busy,
    // the busy notice, and the question answered OK while idle.
    ASSERT_EQ(asked.size(), 4u);
    const wxString question = "Do you want to apply the change now by restarting the application ?";
    for (std::size_t i : {0u, 1u, 3u}) {
        EXPECT_EQ(asked[i].message, question) << i;
        EXPECT_EQ(asked[i].title, "Language");
        EXPECT_TRUE(asked[i].style & wxCANCEL);
        EXPECT_TRUE(asked[i].style & wxICON_INFORMATION);
    }
    EXPECT_EQ(asked[2].message, "Can't restart now as the application is busy");
    EXPECT_EQ(asked[2].title, "Language");

    const std::string file = readFile(settingsFile);
    EXPECT_NE(file.find("[user]"), std::string::npos) << file;
    EXPECT_NE(file.find("language=de"), std::string::npos) << file;
    // Settings is process-wide and persisted, so English is set back for the tests that follow.
    Settings::get().setLanguage(AppLanguage::English);  // the other tests read English texts
}

}  // namespace
}  // namespace ovik::pcsign::apptest

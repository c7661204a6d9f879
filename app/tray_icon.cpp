/*
 * Builds the tray icon's menu and handles its commands. The constructor binds each menu
 * identifier, two ranges among them, to a handler. CreatePopupMenu rebuilds the menu on each
 * opening from the idle flag, the saved language, the current log level and the count of PIN pad
 * operations. Account and certificate items post state events; settings, about and restart go to
 * the application object as standard command events. kCmdIdle and kCmdBusy events keep idle_
 * current, and idle_ gates most items and the language change.
 */
#include "app/tray_icon.h"

#include <filesystem>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "app/app_events.h"
#include "core/app_state.h"
#include "app/card_links.h"
#include "app/queued_application.h"
#include "core/translate.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "platform/shell.h"

namespace ovik::pcsign {
namespace {

// Looks up the translation and converts it from UTF-8 for wx.
wxString trw(const char* english) {
    return wxString::FromUTF8(tr(english));
}

void showBusy() {
    wxMessageBox(trw("Busy; cannot execute it right now."), trw("Message"), wxOK | wxCENTRE);
}

struct LanguageItem {
    int id;
    const char* label;  // always in its own language
    AppLanguage language;
    // Compared with the saved language setting to decide which radio item is checked.
    const char* code;
};
constexpr LanguageItem kLanguages[] = {
    {kMenuDutch, "Nederlands", AppLanguage::Dutch, "nl"},
    {kMenuFrench, "Français", AppLanguage::French, "fr"},
    {kMenuGerman, "Deutsch", AppLanguage::German, "de"},
    {kMenuEnglish, "English", AppLanguage::English, "en"},
};

struct LogLevelItem {
    int id;
    // Only marked for translation here; trw translates it when the menu is built. A doubled
    // ampersand shows as a single one, because a single one marks a menu shortcut.
    const char* label;
    LogLevel level;
    const char* confirmation;
};
constexpr LogLevelItem kLogLevels[] = {
    {kMenuLogErrors, wxTRANSLATE("Errors only"), Error,
     wxTRANSLATE("Log level set to ERROR only\n(Setting saved to registry)")},
    {kMenuLogWarnings, wxTRANSLATE("Warnings && Errors"), Warning,
     wxTRANSLATE("Log level set to WARNING and ERROR\n(Setting saved to registry)")},
    {kMenuLogDebug, wxTRANSLATE("Debug (all messages)"), Debug,
     wxTRANSLATE("Log level set to DEBUG (all messages)\n(Setting saved to registry)")},
};

// wx takes ownership of the queued event; without an application object nothing is sent.
void queueToApp(int id) {
    if (wxTheApp) {
        wxQueueEvent(wxTheApp, new wxCommandEvent(wxEVT_MENU, id));
    }
}

}  // namespace

MyTaskBarIcon::MyTaskBarIcon() : openFolder_(platform::openFolder) {
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnRetrieve, this, kMenuRetrieve);
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnAccount, this, kMenuAccount);
    // Range binding: every identifier from kMenuDutch to kMenuEnglish reaches OnLanguage, which
    // ignores any that is not in kLanguages.
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnLanguage, this, kMenuDutch, kMenuEnglish);
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnLogLevel, this, kMenuLogErrors, kMenuLogDebug);
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnOpenLogFolder, this, kMenuOpenLogFolder);
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnStandardCommand, this, kMenuSettings);
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnStandardCommand, this, kMenuAbout);
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnStandardCommand, this, kMenuRestart);
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnIdleFlag, this, kCmdIdle);
    Bind(wxEVT_MENU, &MyTaskBarIcon::OnIdleFlag, this, kCmdBusy);
}

wxMenu* MyTaskBarIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    // Items that start work are disabled while idle_ is false.
    menu->Append(kMenuRetrieve, trw("Retrieve remote sign certificate"))->Enable(idle_);
    menu->Append(kMenuAccount, trw("Account info"))->Enable(idle_);
    menu->AppendSeparator();

    auto* languages = new wxMenu;
    const std::string current = Settings::get().getLanguage();
    for (const auto& item : kLanguages) {
        languages->AppendRadioItem(item.id, wxString::FromUTF8(item.label))
            ->Check(current == item.code);
    }
    menu->AppendSubMenu(languages, trw("Language"))->Enable(idle_);
    menu->AppendSeparator();

    auto* logLevels = new wxMenu;
    const LogLevel level = FileLogger::getLogLevel();
    for (const auto& item : kLogLevels) {
        logLevels->AppendRadioItem(item.id, trw(item.label))->Check(level == item.level);
    }
    logLevels->AppendSeparator();
    logLevels->Append(kMenuOpenLogFolder, trw("Open log folder"));
    // The log level submenu and the log folder stay available while the program is busy.
    menu->AppendSubMenu(logLevels, trw("Log Level"));
    menu->AppendSeparator();

    menu->Append(kMenuSettings, trw("Settings"))->Enable(idle_);
    menu->Append(kMenuAbout, trw("About"))->Enable(idle_);
    menu->AppendSeparator();
    // Restart depends on PIN pad operations rather than on idle_. It stays enabled while other
    // work runs and is disabled during any PIN pad operation.
    menu->Append(kMenuRestart, trw("Restart"))->Enable(pinpadOperationsInProgress() < 1);
    return menu;
}

// Any exception from posting the event, whatever its cause, is reported as busy.
void MyTaskBarIcon::OnRetrieve(wxCommandEvent&) {
    try {
        state::postEvent(
            state::retrieve_requested{&QueuedApplication::instance(), nullptr, 0, false});
    } catch (...) {
        showBusy();
    }
}

void MyTaskBarIcon::OnAccount(wxCommandEvent&) {
    try {
        state::postEvent(state::account_requested{&QueuedApplication::instance(), nullptr});
    } catch (...) {
        showBusy();
    }
}

void MyTaskBarIcon::OnLanguage(wxCommandEvent& event) {
    const LanguageItem* chosen = nullptr;
    for (const auto& item : kLanguages) {
        if (item.id == event.GetId()) {
            chosen = &item;
        }
    }
    if (!chosen) {
        return;
    }
    // The user confirms before the busy check, so a busy state is reported only after OK.
    const int answer =
        wxMessageBox(trw("Do you want to apply the change now by restarting the application ?"),
                     trw("Language"), wxOK | wxCANCEL | wxICON_INFORMATION);
    if (answer != wxOK) {
        return;
    }
    if (!idle_) {
        wxMessageBox(trw("Can't restart now as the application is busy"), trw("Language"),
                     wxOK | wxICON_INFORMATION);
        return;
    }
    // The language is saved only when both checks pass; the exit command is queued, not run here.
    Settings::get().setLanguage(chosen->language);
    queueToApp(wxID_EXIT);
}

void MyTaskBarIcon::OnLogLevel(wxCommandEvent& event) {
    // Sets and saves the chosen level, then confirms it with that item's translated message.
    for (const auto& item : kLogLevels) {
        if (item.id == event.GetId()) {
            FileLogger::setAndSaveLogLevel(item.level);
            wxMessageBox(trw(item.confirmation), trw("Logging Configuration"),
                         wxOK | wxICON_INFORMATION);
        }
    }
}

void MyTaskBarIcon::OnOpenLogFolder(wxCommandEvent&) {
    FileLogger::initialize();
    const std::string path = FileLogger::getLogFilePath();
    // An empty path after initialization is taken to mean that no log file exists yet.
    if (path.empty()) {
        wxMessageBox(
            trw("Log file not yet created. Try performing an action that would generate logs "
                "first."),
            trw("Log Folder"), wxOK | wxICON_WARNING);
        return;
    }
    // Opens the directory that holds the log file, through the replaceable opener.
    openFolder_(std::filesystem::path(path).parent_path().string());
}

// Maps three menu items to standard identifiers for the application's handlers; any other
// identifier does nothing.
void MyTaskBarIcon::OnStandardCommand(wxCommandEvent& event) {
    switch (event.GetId()) {
        case kMenuSettings:
            queueToApp(wxID_PREFERENCES);
            break;
        case kMenuAbout:
            queueToApp(wxID_ABOUT);
            break;
        case kMenuRestart:
            queueToApp(wxID_EXIT);
            break;
    }
}

void MyTaskBarIcon::OnIdleFlag(wxCommandEvent& event) {
    // kCmdIdle sets the flag; the only other bound identifier, kCmdBusy, clears it.
    idle_ = event.GetId() == kCmdIdle;
}

}  // namespace ovik::pcsign

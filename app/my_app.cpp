#include "app/my_app.h"

#include <optional>
#include <system_error>
#include <thread>

#include <google/protobuf/stubs/common.h>
#include <wx/aboutdlg.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "app/app_events.h"
#include "app/app_pipe_failures.h"
#include "app/card_links.h"
#include "app/locale_language.h"
#include "app/my_frame.h"
#include "app/queued_application.h"
#include "app/signing_tools.h"
#include "app/toolkit_start.h"
#include "backend/http_client.h"
#include "backend/update_check.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "core/app_state.h"
#include "core/translate.h"
#include "core/version.h"
#include "flows/account.h"
#include "flows/card_upkeep.h"
#include "flows/flow_guard.h"
#include "flows/onboarding.h"
#include "flows/retrieval.h"
#include "flows/signing.h"
#include "ipc/listener_service.h"
#include "platform/memory.h"
#include "platform/os_info.h"
#include "platform/pdf_reader_window.h"
#include "platform/pipe.h"
#include "ui/framework/dialog_worker.h"
#include "ui/framework/install_dirs.h"
#include "ui/framework/my_msg_dialog.h"
#include "ui/onboarding/cert_downloaded_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "ui/wx_flow_ui.h"

namespace ovik::pcsign {
namespace {

// The listener lives until the process ends: a pipe thread may be waiting for an action's result
// when the main loop ends, and stopping it would then block the exit forever.
ListenerService* g_listener = nullptr;

void installTranslator() {
    setTranslator([](std::string_view english) {
        const wxString source = wxString::FromUTF8(english.data(), english.size());
        return wxGetTranslation(source).utf8_string();
    });
}

// The settings dialog's update check, on its worker thread.
std::optional<UpdateStatus> checkForUpdates() noexcept {
    try {
        return refreshUpdateStatus();
    } catch (const std::exception& e) {
        logMessage(std::string("Settings update check failed: ") + e.what(), Error);
    } catch (...) {
        logMessage("Settings update check failed", Error);
    }
    return std::nullopt;
}

// The catalogs are looked up next to the current directory first, then where the program is
// installed (and, in the build tree, where the build puts them).
void addCatalogLookupPaths() {
    wxLocale::AddCatalogLookupPathPrefix(".");
    wxLocale::AddCatalogLookupPathPrefix(installedLocaleDir());
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    const wxString dir = exe.GetPath();
    wxLocale::AddCatalogLookupPathPrefix(dir + "/../share/locale");
    wxLocale::AddCatalogLookupPathPrefix(dir + "/locale");
    wxLocale::AddCatalogLookupPathPrefix(dir + "/../i18n");
}

}  // namespace

MyApp::MyApp() : infoDlg_(this), privacyTimer_(this), exitTimer_(this) {
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { finishExit(); }, exitTimer_.GetId());
}

MyApp::~MyApp() {
    QueuedApplication::instance().attach(nullptr);
}

bool MyApp::OnInit() {
    threadKeeper_ = std::make_unique<ThreadKeeper>();
    try {
        return doInit();
    } catch (const std::system_error& e) {
        logMessage(std::string("SYSTEM ERROR in OnInit(): ") + e.what() +
                       " Code: " + std::to_string(e.code().value()),
                   Error);
    } catch (const std::exception& e) {
        logMessage(std::string("EXCEPTION in OnInit(): ") + e.what(), Error);
    } catch (...) {
        logMessage("UNKNOWN EXCEPTION in OnInit()", Error);
    }
    return false;
}

bool MyApp::doInit() {
    endToolkitStartSettings();
    debugOutput("OnInit() starting");

    // The lock file sits in the user's private runtime folder, which also separates test runs.
    checker_ = std::make_unique<wxSingleInstanceChecker>();
    const std::string folder = platform::pipeFolder();
    const wxString name = GetAppName() + "-" + wxGetUserId();
    const bool created = folder.empty() ? checker_->Create(name)
                                        : checker_->Create(name, wxString::FromUTF8(folder));
    if (!created || checker_->IsAnotherRunning()) {
        wxLogError("%s",
                   wxString::FromUTF8(
                       tr("Another instance of this application is already running, aborting.")));
        checker_.reset();
        return false;
    }

    wxInitAllImageHandlers();
    if (!wxApp::OnInit()) {
        return false;
    }
    GOOGLE_PROTOBUF_VERIFY_VERSION;

    initLocale();

    debugOutput("About to initialize FileLogger");
    if (FileLogger::initialize()) {
        debugOutput("FileLogger initialization succeeded");
    } else {
        debugOutput("FileLogger initialization failed");
        wxLogError("%s", wxString::FromUTF8(tr("Failed to initialize file logger")));
    }

    configureSigningTools();

    frame_ = new MyFrame();
    privacyControl_ = std::make_unique<WxPrivacyTimer>(privacyTimer_);
    flowUi_ = std::make_unique<WxFlowUi>(WxFlowUi::Host{
        frame_, [this] { return parentWindow_; },
        [this](std::function<wxDialog*()> create) { infoDlg_.showCreated(std::move(create)); },
        &privacyTimer_});

    Bind(EVT_START_RETRIEVE_FLOW, &MyApp::OnStartRetrieveFlow, this);
    Bind(EVT_START_ACCOUNT_FLOW, &MyApp::OnStartAccountFlow, this);
    Bind(EVT_START_SIGNING_FLOW, &MyApp::OnStartSigningFlow, this);
    Bind(EVT_ACTION_STARTED, &MyApp::OnActionStarted, this);
    Bind(EVT_TRANSITION_TO_IDLE, &MyApp::OnTransitionToIdle, this);
    Bind(EVT_STILL_BUSY, &MyApp::OnStillBusy, this);
    Bind(wxEVT_TIMER, &MyApp::OnPrivacyTimer, this, privacyTimer_.GetId());
    Bind(wxEVT_MENU, &MyApp::OnMyExitCommand, this, wxID_EXIT);
    Bind(wxEVT_MENU, &MyApp::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &MyApp::OnPreferences, this, wxID_PREFERENCES);
    QueuedApplication::instance().attach(this);

    startListener();

    // A failure to start this thread is fatal (the guard around OnInit reports it). Nobody waits
    // for it here; the keeper joins it once it ends.
    threadKeeper_->adopt(std::thread([] { deleteAllStoreCertificates(); }));

    clearCertificateCacheAndCards();
    // A run that ended abruptly may have left the agreement it was showing.
    removeStaleAgreementFiles();
    initHttpClient();
    startCardMonitor(this);
    return true;
}

void MyApp::initLocale() {
    // The toolkit would also pop up its own warning when the system lacks the locale; the log
    // line below is the one report of it.
    bool localeOk = false;
    {
        wxLogNull quiet;
        localeOk =
            locale_.Init(localeLanguage(Settings::get().getLanguage()), wxLOCALE_DONT_LOAD_DEFAULT);
    }
    if (!localeOk) {
        logMessage("This language is not supported by the system.", Error);
    }
    addCatalogLookupPaths();
    bool catalogOk = false;
    {
        wxLogNull quiet;
        catalogOk = locale_.AddCatalog("internat");
    }
    if (!catalogOk) {
        logMessage("Couldn't find/load the 'internat' catalog for locale " +
                       locale_.GetName().utf8_string(),
                   Error);
    }
    installTranslator();
}

void MyApp::startListener() {
    try {
        if (!g_listener) {
            g_listener = new ListenerService(state::machine(), QueuedApplication::instance());
            g_listener->start();
            reportAppPipeFailures(g_listener->appPipeFailures());
        }
    } catch (const std::exception& e) {
        logMessage(std::string("Exception during service initialization: ") + e.what(), Error);
    } catch (...) {
        logMessage("Unknown exception during service initialization", Error);
    }
}

int MyApp::OnExit() {
    logMessage("Penhold shutting down", Warning);
    privacyTimer_.Stop();
    exitTimer_.Stop();
    stopCardMonitor(this);
    clearCertificateCacheAndCards();
    removeLeftoverAgreementFiles();
    threadKeeper_.reset();
    shutdownHttpClient();
    QueuedApplication::instance().attach(nullptr);
    ReleaseDesktopNotification();
    checker_.reset();
    FileLogger::shutdown();
    wxApp::OnExit();
    return 0;
}

// ---- the flows' handlers

template <class Flow>
void MyApp::runFlowGuarded(std::int32_t actionContext, Flow flow) {
    ::ovik::pcsign::runFlowGuarded(*flowUi_, actionContext, flow);
}

FlowContext MyApp::flowContext() {
    return defaultFlowContext(*flowUi_, *privacyControl_);
}

void MyApp::runRetrieveFlow(bool fromPipe) {
    FlowContext ctx = flowContext();
    CertPtr certificate = retrieveCertificate(ctx, fromPipe);
    state::postEvent(state::certificate_retrieved{std::move(certificate)});
}

void MyApp::runAccountFlow() {
    FlowContext ctx = flowContext();
    accountInformation(ctx);
    state::postEvent(state::account_closed{});
}

void MyApp::runSigningFlow(const BulkSignData& work) {
    FlowContext ctx = flowContext();
    signDocuments(ctx, work, SigningAction{actionIdentity_, pendingCertificate_});
}

void MyApp::OnStartRetrieveFlow(wxThreadEvent& event) {
    const bool fromPipe = event.GetInt() != 0;
    runFlowGuarded(kRetrievalContext, [&] { runRetrieveFlow(fromPipe); });
}

void MyApp::OnStartAccountFlow(wxThreadEvent&) {
    runFlowGuarded(kAccountContext, [&] { runAccountFlow(); });
}

void MyApp::OnStartSigningFlow(wxThreadEvent& event) {
    const BulkSignData work = event.GetPayload<BulkSignData>();
    runFlowGuarded(kSigningContext, [&] { runSigningFlow(work); });
}

void MyApp::showErrorInt(const OvikException& error, std::int32_t actionContext) {
    const Code code = error.code();
    flowUi_->showError(error, actionContext);
    try {
        state::postEvent(state::action_failed{code});
    } catch (...) {
    }
}

void MyApp::showErrorInt(const std::string& message) {
    flowUi_->showError(message);
    try {
        state::postEvent(state::action_failed{INTERNAL_ERROR});
    } catch (...) {
    }
}

// ---- action start and end

void MyApp::OnActionStarted(wxThreadEvent& event) {
    if (frame_) {
        wxQueueEvent(frame_, new wxCommandEvent(wxEVT_MENU, kCmdBusy));
    }
    infoDlg_.destroy();
    const auto handle = event.GetPayload<std::uint64_t>();
    parentWindow_ = handle == state::kPdfReaderWindow ? platform::findPdfReaderWindow() : handle;
}

void MyApp::OnTransitionToIdle(wxThreadEvent&) {
    if (frame_) {
        wxQueueEvent(frame_, new wxCommandEvent(wxEVT_MENU, kCmdIdle));
    }
    parentWindow_ = 0;
    FlowContext ctx = flowContext();
    try {
        upkeepAtIdle(ctx, actionIdentity_, pendingCertificate_);
    } catch (...) {
        wxFAIL;
    }
    // The action's buffers are free now; the next action may be hours away.
    platform::releaseFreeMemory();
}

// The monitor's notifier thread only queues: the cache and the readers are the GUI thread's.
void MyApp::recognized(ReaderId, const CertPtr& certificate) {
    CallAfter([this, certificate] {
        FlowContext ctx = flowContext();
        onCardRecognized(ctx, certificate, actionIdentity_);
    });
}

void MyApp::ejected(ReaderId, const CertPtr& certificate) {
    CallAfter([this, certificate] {
        FlowContext ctx = flowContext();
        onCardEjected(ctx, certificate, actionIdentity_);
    });
}

void MyApp::OnStillBusy(wxThreadEvent&) {
    if (!frame_) {
        return;
    }
    wxWindow* innermost = nullptr;
    for (wxWindow* window = frame_;;) {
        wxWindow* next = nullptr;
        for (wxWindow* child : window->GetChildren()) {
            if (dynamic_cast<wxDialog*>(child) && child->IsShown()) {
                next = child;
                break;
            }
        }
        if (!next) {
            break;
        }
        innermost = window = next;
    }
    if (innermost) {
        auto* close = new wxCloseEvent(wxEVT_CLOSE_WINDOW, innermost->GetId());
        close->SetEventObject(innermost);
        close->SetCanVeto(true);
        wxQueueEvent(innermost, close);
    }
}

void MyApp::OnPrivacyTimer(wxTimerEvent&) {
    if (Settings::get().isPrivacyEnabled() && forgetCachedWalletIdentity()) {
        privacyTimer_.Stop();
    }
}

// ---- standard commands

void MyApp::OnMyExitCommand(wxCommandEvent&) {
    if (pinpadOperationsInProgress() >= 1) {
        wxMessageBox(wxString::FromUTF8(tr(
                         "A PINpad operation is in progress. You must cancel the operation "
                         "directly on your PINpad reader (or remove your card) before restarting "
                         "the application.")),
                     "scrivo", wxOK | wxICON_INFORMATION);
        return;
    }
    const bool hadModal = endModalDialogs();
    infoDlg_.destroy();
    if (hadModal) {
        CallAfter(&MyApp::finishExit);
    } else {
        finishExit();
    }
}

bool MyApp::endModalDialogs() {
    bool any = false;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            any = true;
        }
    }
    return any;
}

void MyApp::finishExit() {
    // A flow whose dialog was ended may open another one while it unwinds; end that too, and wait
    // until every nested loop has returned before the frame goes.
    const bool modalLeft = endModalDialogs();
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (modalLeft || (active && active != GetMainLoop())) {
        // A timer, not a queued call: queued calls run in the same pass of the ended loop, so
        // it would never get the chance to return.
        exitTimer_.StartOnce(10);
        return;
    }
    infoDlg_.destroy();
    if (frame_) {
        frame_->Destroy();
        frame_ = nullptr;
    }
    ExitMainLoop();
}

void MyApp::OnAbout(wxCommandEvent&) {
    wxAboutDialogInfo info;
    info.SetName("scrivo");
    info.SetVersion(kProgramVersion);
    info.SetDescription(wxString::FromUTF8(tr("Platform: ") + platform::osDescription()));
    wxWindow* parent = frame_;
    infoDlg_.showCreated(
        [info, parent]() -> wxDialog* { return new wxGenericAboutDialog(info, parent); });
}

void MyApp::OnPreferences(wxCommandEvent&) {
    // The check can take the transport's whole time limit: the dialog shows at once and fills in
    // its update lines when the check ends; a result for a dialog closed meanwhile is dropped.
    wxWindow* parent = frame_;
    const std::uint64_t caller = parentWindow_;
    wxTimer* timer = &privacyTimer_;
    infoDlg_.showCreated([parent, caller, timer]() -> wxDialog* {
        auto* dialog = new SettingsDialog(parent, caller, timer, std::nullopt);
        dialog->ShowUpdateCheckRunning();
        runDialogWorker(dialog, checkForUpdates,
                        [](SettingsDialog& shown, std::optional<UpdateStatus> status) {
                            if (status) {
                                shown.ShowUpdateStatus(status);
                            } else {
                                shown.ShowUpdateCheckFailed(lastKnownUpdateStatus());
                            }
                        });
        return dialog;
    });
}

}  // namespace ovik::pcsign

#pragma once
// The GUI application object: starts everything in a fixed order, owns what lives as long as the
// process, turns the queued thread events into work on the GUI thread, and shuts down.
#include <cstdint>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/snglinst.h>
#include <wx/timer.h>

#include "app/info_dlg_wrapper.h"
#include "card/card_observer.h"
#include "card/ovik_certificate.h"
#include "core/errors.h"
#include "core/thread_keeper.h"
#include "flows/flow_context.h"
#include "ipc/sign_documents.h"

namespace ovik::pcsign {

class MyFrame;
class WxFlowUi;
class WxPrivacyTimer;

class MyApp : public wxApp, public CardObserver {
  public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;
    int OnExit() override;

    // A failed flow: shows the error dialog through InfoDlgWrapper, then ends the action as failed
    // with the exception's code. GUI thread only.
    void showErrorInt(const OvikException& error, std::int32_t actionContext);
    // The same for a failure from outside the exception family: INTERNAL_ERROR, detail 8888.
    void showErrorInt(const std::string& message);

    InfoDlgWrapper& infoDialog() { return infoDlg_; }
    MyFrame* frame() const { return frame_; }
    // The outside window the running action's dialogs belong to (0: none).
    std::uint64_t parentWindow() const { return parentWindow_; }
    wxTimer& privacyTimer() { return privacyTimer_; }

    // Card monitor notifications (notifier thread): the virtual-card upkeep is queued to the GUI
    // thread.
    void inserted(ReaderId) override {}
    void recognized(ReaderId, const CertPtr& certificate) override;
    void unreadable(ReaderId) override {}
    void removed(ReaderId) override {}
    void ejected(ReaderId, const CertPtr& certificate) override;

    // What the flows work with: the real dialogs, the card monitor, the cache, the privacy timer.
    FlowContext flowContext();

  protected:
    // Where the certificate retrieval, account information and signing flows plug in. Each runs
    // on the GUI thread inside its action and ends it with its own terminating event; a failure
    // thrown from here ends the action through the handler around it.
    virtual void runRetrieveFlow(bool fromPipe);
    virtual void runAccountFlow();
    virtual void runSigningFlow(const BulkSignData& work);

  private:
    bool doInit();
    void initLocale();
    void startListener();

    void OnStartRetrieveFlow(wxThreadEvent& event);
    void OnStartAccountFlow(wxThreadEvent& event);
    void OnStartSigningFlow(wxThreadEvent& event);
    void OnActionStarted(wxThreadEvent& event);
    void OnTransitionToIdle(wxThreadEvent& event);
    void OnStillBusy(wxThreadEvent& event);
    void OnPrivacyTimer(wxTimerEvent& event);
    void OnMyExitCommand(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);

    // Ends the action of a flow that threw, the way every flow handler does.
    template <class Flow>
    void runFlowGuarded(std::int32_t actionContext, Flow flow);
    // Ends every modal dialog still open; true if there was one.
    bool endModalDialogs();
    // Closes the frame and leaves the main loop once the ended modal loops have unwound.
    void finishExit();

    // Joins the workers that dialogs walked away from; lives from OnInit until OnExit, where it
    // ends before the HTTP client those workers use.
    std::unique_ptr<ThreadKeeper> threadKeeper_;
    std::unique_ptr<wxSingleInstanceChecker> checker_;
    InfoDlgWrapper infoDlg_;
    MyFrame* frame_ = nullptr;
    std::uint64_t parentWindow_ = 0;
    wxLocale locale_;
    wxTimer privacyTimer_;
    wxTimer exitTimer_;  // retries finishExit while ended dialogs unwind
    CertPtr actionIdentity_;
    CertPtr pendingCertificate_;
    std::unique_ptr<WxPrivacyTimer> privacyControl_;
    std::unique_ptr<WxFlowUi> flowUi_;  // from the frame's creation on
};

// The running application object; null before it exists or when wxTheApp is another class.
inline MyApp* myApp() {
    return dynamic_cast<MyApp*>(wxTheApp);
}

}  // namespace ovik::pcsign

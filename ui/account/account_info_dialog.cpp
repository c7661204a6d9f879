/*
 * Builds the account popup, which shows the user's identity, their signing certificate and a link
 * to save the signed subscriber agreement as a PDF. It also offers deactivation and, when no
 * certificate is held, retrieval of a remote one. The dialog owns the AccountInfoRequest in
 * request_, and every network step goes through callbacks taken from it. Retrieval and
 * deactivation run through runBusyDialogWorker: SetBusy(true) locks the controls first, and the
 * result comes back on the GUI thread to OnRetrieved or OnDeactivated, which unlock them. After a
 * retrieval the certificate section is rebuilt in place at the index recorded during construction.
 */
#include "ui/account/account_info_dialog.h"

#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/hyperlink.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <utility>

#include "core/errors.h"
#include "core/translate.h"
#include "platform/paths.h"
#include "ui/account/account_fonts.h"
#include "ui/account/cert_overview_fragment.h"
#include "ui/account/deactivate_account_dialog.h"
#include "ui/account/identity_overview_fragment.h"
#include "ui/framework/accessible_text.h"
#include "ui/framework/dialog_worker.h"
#include "ui/framework/layout.h"
#include "ui/framework/my_button.h"
#include "ui/framework/my_msg_dialog.h"
#include "ui/framework/plain_panel.h"
#include "ui/framework/resource_helper.h"
#include "ui/framework/widgets.h"

namespace ovik::pcsign {
namespace {

using account_fonts::own;

// The function-local static is one hook shared by every dialog in the process. When it is set,
// DownloadAgreement calls it instead of showing the chooser and takes its return value as the
// path. An empty return means the user cancelled.
std::function<wxString(wxFileDialog&)>& fileDialogRunner() {
    static std::function<wxString(wxFileDialog&)> run;
    return run;
}

// Black explicitly: the dialog's own texts do not follow the theme's text colour.
wxStaticText* text(wxWindow* parent, int id, const wxString& label, int points,
                   wxFontWeight weight = wxFONTWEIGHT_NORMAL) {
    auto* t = new wxStaticText(parent, id, label);
    t->SetFont(own(t, points, weight));
    t->SetForegroundColour(*wxBLACK);
    return t;
}

// A partly written file is removed: it would pass for the agreement. The toolkit's file keeps
// the chosen name as it is on every system; its own complaints would pop up a second box.
bool writeWhole(const wxString& path, const std::string& bytes) {
    // wxLogNull silences toolkit log messages for this scope, so on failure the user sees only the
    // caller's message box.
    wxLogNull quiet;
    wxFile file;
    // Create with overwrite true replaces an existing file; the chooser's overwrite prompt has
    // already asked the user.
    if (!file.Create(path, true)) {
        return false;
    }
    // A short write counts as a failure, the same as an error.
    const bool written = file.Write(bytes.data(), bytes.size()) == bytes.size();
    // Close is evaluated first, so the file is always closed before it may be removed. Both the
    // close and the full write must succeed for the save to count.
    if (file.Close() && written) {
        return true;
    }
    if (wxFileExists(path)) {  // a regular file only: never a device the user named
        wxRemoveFile(path);
    }
    return false;
}

}  // namespace

// Passing an empty function restores the real file chooser for later downloads.
void AccountInfoDialog::SetFileDialogRunner(std::function<wxString(wxFileDialog&)> run) {
    fileDialogRunner() = std::move(run);
}

// means_ is 2 when the request carries an identity and 1 otherwise. CreateCertificateSection uses
// it to decide whether to offer the retrieve button, and it is also passed to the certificate
// fragment.
AccountInfoDialog::AccountInfoDialog(wxWindow* parent, AccountInfoRequest request,
                                     std::uint64_t caller)
    : PopupDialog(parent, caller, wxSize(800, 720), wxS("scrivo")),
      request_(std::move(request)),
      means_(request_.identity ? 2 : 1) {
    wxWindow* content = GetContentPanel();
    auto* main = new wxBoxSizer(wxVERTICAL);

    auto* header = new PlainPanel(content, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxBORDER_NONE | wxTAB_TRAVERSAL);
    header->SetBackgroundColour(*wxWHITE);
    auto* title = text(header, kAccountTitleId, _("User account"), 20, wxFONTWEIGHT_SEMIBOLD);
    auto* deactivate =
        new my_wxButton(header, kAccountDeactivateId, _("Deactivate account and certificate"));
    deactivate->SetKind(Danger);
    deactivate->SetFont(own(deactivate, 12, wxFONTWEIGHT_SEMIBOLD));
    deactivate->SetCursor(wxCursor(wxCURSOR_HAND));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(title, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(20));
    row->AddStretchSpacer();
    row->Add(deactivate, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(20));
    deactivate->Unfocus();
    auto* headerSizer = new wxBoxSizer(wxVERTICAL);
    headerSizer->Add(row, 0, wxEXPAND | wxTOP, FromDIP(15));
    headerSizer->Add(
        text(header, wxID_ANY,
             _("You can find a summary of all the information linked to your user account."), 12),
        0, wxLEFT, FromDIP(20));
    headerSizer->AddSpacer(FromDIP(10));
    header->SetSizer(headerSizer);
    main->Add(header, 0, wxEXPAND);

    auto* separator =
        new PlainPanel(content, wxID_ANY, wxDefaultPosition, wxSize(-1, FromDIP(2)), wxBORDER_NONE);
    separator->SetBackgroundColour(wxColour(200, 200, 200));
    main->Add(separator, 0, wxEXPAND | wxBOTTOM, FromDIP(20));

    const int side = FromDIP(96);
    body_ = new wxBoxSizer(wxVERTICAL);
    body_->Add(text(content, wxID_ANY, _("My personal data"), 16, wxFONTWEIGHT_SEMIBOLD), 0,
               wxLEFT | wxRIGHT, side);
    body_->Add(text(content, wxID_ANY, _("Here you can find information about your identity"), 12),
               0, wxLEFT | wxRIGHT, side);
    body_->AddSpacer(FromDIP(10));
    body_->Add(
        new IdentityOverviewFragment(content, wxString::FromUTF8(request_.fullName),
                                     ShownNationalNumber(), kAccountNameId, kAccountNumberId),
        0, wxEXPAND | wxLEFT | wxRIGHT, side);
    body_->AddSpacer(FromDIP(15));
    body_->Add(text(content, wxID_ANY, _("My signing certificate"), 16, wxFONTWEIGHT_SEMIBOLD), 0,
               wxLEFT | wxRIGHT, side);
    // The index is taken before the section is added. OnRetrieved can then insert a replacement at
    // the same place, between the certificate heading and the spacer that follows it.
    certSectionIndex_ = body_->GetItemCount();
    certSection_ = CreateCertificateSection();
    body_->Add(certSection_, 0, wxEXPAND);
    body_->AddSpacer(FromDIP(15));
    body_->Add(text(content, wxID_ANY, _("My subscriber agreement"), 16, wxFONTWEIGHT_SEMIBOLD), 0,
               wxLEFT | wxRIGHT, side);
    body_->AddSpacer(FromDIP(10));

    auto* agreement = new RoundedPanel(content, wxID_ANY, wxTAB_TRAVERSAL, 4.0);
    agreement->SetBackgroundColour(content->GetBackgroundColour());
    agreement->SetBorderColour(wxColour(200, 200, 200));
    agreement->SetMinSize(wxSize(-1, FromDIP(70)));
    // A bundle's default size is in DIP already; the control scales it for the display.
    auto* pdfIcon =
        new wxStaticBitmap(agreement, wxID_ANY, LoadSvgBundleFromResource(1123, wxSize(20, 20)));
    pdfIcon->SetCursor(wxCursor(wxCURSOR_HAND));
    // A link, not a plain text: the keyboard reaches it (Tab, then Enter) and a screen reader
    // reads it with its action.
    auto* pdfLabel = new wxGenericHyperlinkCtrl(
        agreement, kAccountAgreementId, _("Subscriber agreement (pdf)"), wxEmptyString,
        wxDefaultPosition, wxDefaultSize, wxHL_ALIGN_LEFT | wxBORDER_NONE);
    // Drawn as the plain text it was: the link's own font is underlined.
    wxFont pdfFont = own(pdfLabel, 12, wxFONTWEIGHT_SEMIBOLD);
    pdfFont.SetUnderlined(false);
    pdfLabel->SetFont(pdfFont);
    // Calling through member pointers gives the normal, hover and visited states the same blue, so
    // the link never changes colour.
    for (auto setColour :
         {&wxGenericHyperlinkCtrl::SetNormalColour, &wxGenericHyperlinkCtrl::SetHoverColour,
          &wxGenericHyperlinkCtrl::SetVisitedColour}) {
        (pdfLabel->*setColour)(wxColour(15, 108, 189));
    }
    pdfLabel->SetBackgroundColour(agreement->GetBackgroundColour());
    // Resets the control's initial size after the font change, so it is sized for the new,
    // non-underlined font.
    pdfLabel->SetInitialSize(wxDefaultSize);
    DescribeLink(pdfLabel);
    auto* agreementRow = new wxBoxSizer(wxHORIZONTAL);
    agreementRow->Add(pdfIcon, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(20));
    agreementRow->AddSpacer(FromDIP(10));
    agreementRow->Add(pdfLabel, 0, wxALIGN_CENTER_VERTICAL);
    agreementRow->AddStretchSpacer();
    agreementRow->AddSpacer(FromDIP(20));
    agreement->SetSizer(agreementRow);
    body_->Add(agreement, 0, wxEXPAND | wxLEFT | wxRIGHT, side);
    body_->AddStretchSpacer();
    main->Add(body_, 1, wxEXPAND);
    content->SetSizer(main);
    Layout();

    // The icon responds to mouse clicks only; the keyboard reaches the same action through the
    // link.
    pdfIcon->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { DownloadAgreement(); });
    // Handled here: the link has no address for the browser.
    pdfLabel->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { DownloadAgreement(); });
    deactivate->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDeleteAccount(); });
    // The busy dialog waits for its worker's step; the close button is disabled then too, but a
    // window manager may still ask.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // A close that cannot be vetoed goes through even while a worker is running.
        if (busy_ && event.CanVeto()) {
            event.Veto();
            return;
        }
        // A modal dialog ends with wxID_CANCEL; a modeless one falls back to the default close
        // handling through Skip.
        if (IsModal()) {
            EndModal(wxID_CANCEL);
        } else {
            event.Skip();
        }
    });
}

// Picks the identity's number first, then the account's, and falls back to "N/A". For example,
// with no identity and an empty account number, the user sees "N/A".
wxString AccountInfoDialog::ShownNationalNumber() const {
    if (request_.identity && !request_.identity->nationalNumber.empty()) {
        return wxString::FromUTF8(request_.identity->nationalNumber);
    }
    if (!request_.accountNationalNumber.empty()) {
        return wxString::FromUTF8(request_.accountNationalNumber);
    }
    return _("N/A");
}

// Unlike the shown number, this one places the certificate's number between the identity's and the
// account's. It returns an empty string if all three are empty.
std::string AccountInfoDialog::CleanupNationalNumber() const {
    if (request_.identity && !request_.identity->nationalNumber.empty()) {
        return request_.identity->nationalNumber;
    }
    if (request_.certificate && !request_.certificate->nationalNumber.empty()) {
        return request_.certificate->nationalNumber;
    }
    return request_.accountNationalNumber;
}

// There are three outcomes: with a certificate, the overview is shown; without one but with means_
// 2, the retrieve button is created and kept in retrieve_; otherwise the sizer is empty. A fresh
// sizer is built on each call.
wxBoxSizer* AccountInfoDialog::CreateCertificateSection() {
    wxWindow* content = GetContentPanel();
    const int side = FromDIP(96);
    auto* section = new wxBoxSizer(wxVERTICAL);
    if (const CertPtr& cert = request_.certificate) {
        section->Add(
            text(content, wxID_ANY, _("This certificate is available for digital signature"), 12),
            0, wxLEFT | wxRIGHT, side);
        section->AddSpacer(FromDIP(10));
        section->Add(new CertOverviewFragment(content, wxString::FromUTF8(cert->displayName),
                                              wxString::FromUTF8(cert->nationalNumber),
                                              wxString::FromUTF8(cert->expiryText()), means_,
                                              kAccountCertNameId, kAccountCertNumberId,
                                              kAccountCertExpiryId, kAccountCertMeansId),
                     0, wxEXPAND | wxLEFT | wxRIGHT, side);
    } else if (means_ == 2) {
        retrieve_ =
            new my_wxButton(content, kAccountRetrieveId, _("Retrieve remote sign certificate"));
        retrieve_->SetKind(Primary);
        retrieve_->SetFont(own(retrieve_, 12, wxFONTWEIGHT_SEMIBOLD));
        retrieve_->SetCursor(wxCursor(wxCURSOR_HAND));
        retrieve_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRetrieveSignCertificate(); });
        section->AddSpacer(FromDIP(10));
        section->Add(retrieve_, 0, wxLEFT | wxRIGHT, side);
        retrieve_->Unfocus();
    }
    return section;
}

// busy_ is also read by the close handler and by each action's entry point. EnableControls greys
// out every control in the dialog while a worker runs.
void AccountInfoDialog::SetBusy(bool busy) {
    busy_ = busy;
    EnableControls(this, !busy);
    EnableCloseButton(!busy);
}

void AccountInfoDialog::OnRetrieveSignCertificate() {
    // Ignores clicks while busy, so a repeated click cannot start a second worker.
    if (busy_) {
        return;
    }
    SetBusy(true);
    // The worker sees only the retrieval; the certificate reaches the dialog on the GUI thread.
    runBusyDialogWorker(
        this,
        [retrieve = request_.retrieveCertificate]() noexcept {
            Retrieval result;
            try {
                result.certificate = retrieve();
            } catch (...) {
                result.error = std::current_exception();
            }
            return result;
        },
        [](AccountInfoDialog& dialog, Retrieval result) { dialog.OnRetrieved(std::move(result)); });
}

void AccountInfoDialog::OnRetrieved(Retrieval result) {
    // A result with neither a certificate nor an error is treated as an internal error.
    if (!result.error && !result.certificate) {
        result.error =
            std::make_exception_ptr(InternalErrorException(_("Unexpected error").utf8_string()));
    }
    if (result.error) {
        SetBusy(false);
        Code code = INTERNAL_ERROR;
        std::string message = _("Unexpected error").utf8_string();
        std::int32_t detail = kForeignErrorDetail;
        // Rethrowing recovers the code, message and detail from an OvikException. Any other
        // exception keeps the INTERNAL_ERROR defaults set just above.
        try {
            std::rethrow_exception(result.error);
        } catch (const OvikException& e) {
            code = e.code();
            message = e.getMessage();
            detail = e.detailCode();
        } catch (...) {
        }
        // The certificate section is left unchanged, so the retrieve button stays and the user can
        // try again.
        MyErrMsgDialog(nullptr, code, message, detail, 0).ShowModal();
        return;
    }

    request_.certificate = std::move(result.certificate);
    // The new section is built before the old one is removed. Since request_.certificate is now
    // set, it shows the certificate overview.
    wxBoxSizer* section = CreateCertificateSection();
    body_->Remove(certSection_);  // destroys the old section, not the button it held
    if (retrieve_) {
        retrieve_->Destroy();
        retrieve_ = nullptr;
    }
    certSection_ = section;
    // Inserting at the recorded index puts the section back in its original place in body_.
    body_->Insert(certSectionIndex_, section, 0, wxEXPAND);
    Layout();
    GetContentPanel()->Layout();
    SetBusy(false);
}

void AccountInfoDialog::OnDeleteAccount() {
    if (busy_) {
        return;
    }
    {
        // The confirmation dialog is scoped so it is destroyed before the worker starts. Any
        // answer other than OK cancels.
        DeactivateAccountDialog question(this, GetCallerWindow());
        if (question.ShowModal() != wxID_OK) {
            return;
        }
    }
    SetBusy(true);
    runBusyDialogWorker(
        this,
        [number = CleanupNationalNumber(),
         deactivate = request_.deactivate]() noexcept -> std::exception_ptr {
            try {
                deactivate(number);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        [](AccountInfoDialog& dialog, std::exception_ptr error) {
            dialog.OnDeactivated(std::move(error));
        });
}

void AccountInfoDialog::OnDeactivated(std::exception_ptr error) {
    // On success, the confirmation is shown first. The dialog then unlocks and ends with wxID_OK,
    // which tells its caller the account is gone.
    if (!error) {
        MyMsgDialog done(this, 0);
        done.SetMessage(wxString::Format(
            _("We have deactivated your account.\n\nYour account and associated data have been "
              "successfully deactivated. If you would like to use %s again, you need to create a "
              "new account."),
            wxString::FromUTF8(platform::paths::publicServiceName())));
        done.ShowModal();
        SetBusy(false);
        EndModal(wxID_OK);
        return;
    }
    SetBusy(false);
    try {
        std::rethrow_exception(error);
    } catch (const OvikException& e) {
        // An OvikException is shown with its own data in the account context. Anything else is
        // reported as INTERNAL_ERROR with kForeignErrorDetail.
        MyErrMsgDialog(nullptr, e, kAccountContext, 0).ShowModal();
    } catch (...) {
        MyErrMsgDialog(nullptr, INTERNAL_ERROR, _("Unexpected exception").utf8_string(),
                       kForeignErrorDetail, kAccountContext)
            .ShowModal();
    }
}

void AccountInfoDialog::DownloadAgreement() {
    if (busy_) {
        return;
    }
    try {
        // The agreement is fetched once, before the loop. If the fetch or anything later in the
        // try block throws, the same server-error box is shown.
        const std::string document = request_.signedAgreement();
        // After a failed save the chooser is offered again with the same bytes. The loop ends only
        // on a successful write or on cancel.
        for (;;) {
            wxFileDialog chooser(nullptr, _("Save PDF file"), wxEmptyString,
                                 wxS("SignedUserAgreement.pdf"), _("PDF files (*.pdf)|*.pdf"),
                                 wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition,
                                 wxDefaultSize, wxS("filedlg"));
            // When the hook is set, it replaces ShowModal, and its returned path is used as is.
            const auto& run = fileDialogRunner();
            const wxString path = run                              ? run(chooser)
                                  : chooser.ShowModal() == wxID_OK ? chooser.GetPath()
                                                                   : wxString();
            // An empty path from the hook or the chooser ends the download with no message.
            if (path.empty()) {
                return;
            }
            if (writeWhole(path, document)) {
                return;
            }
            wxMessageBox(_("Failed saving the file"), _("Error"), wxOK | wxCENTRE);
        }
    } catch (...) {
        wxMessageBox(_("The subscriber agreement not available at moment. Please retry later"),
                     _("Server Error"), wxOK | wxICON_ERROR);
    }
}

}  // namespace ovik::pcsign

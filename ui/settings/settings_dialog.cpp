/*
 * Builds and runs the settings dialog. Five white section cards cover signing-tool visibility, the
 * default authentication means, privacy mode, the proxy and the About details, and a bottom bar
 * holds a Done button. Controls start from the stored Settings. Save gathers their state into
 * SettingsDialogValues and passes it, with a wrapper around the privacy timer, to savePreferences.
 * Save runs on Done, on closing, and in the destructor if neither has run. The About card's update
 * lines can be rebuilt at any time by the ShowUpdate methods, each of which clears the old lines
 * first and relays out the page.
 */
#include "ui/settings/settings_dialog.h"

#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/utils.h>

#include <chrono>

#include "config/file_logger.h"
#include "config/settings.h"
#include "core/translate.h"
#include "core/version.h"
#include "flows/preferences.h"
#include "platform/accessibility.h"
#include "platform/shell.h"
#include "ui/framework/my_button.h"
#include "ui/framework/plain_panel.h"
#include "ui/framework/widgets.h"

namespace ovik::pcsign {
namespace {

const wxColour kPageBackground(250, 250, 250);
const wxColour kCardBorder(215, 225, 238);
const wxColour kStrongText(20, 20, 20);
const wxColour kSoftText(70, 70, 70);

// Looks up the English text in the translation catalogue and turns the UTF-8 result into a
// wxString.
wxString trw(const char* english) {
    return wxString::FromUTF8(tr(english));
}

// The catalogue's templates carry "%s", or "% s" where the blank is only a quirk of the source
// text; either takes the value, and nothing else of the text is read as a format.
wxString fillIn(const wxString& templ, const wxString& value) {
    // Only the first mark found is replaced, trying "% s" before "%s". A template with neither
    // mark comes back unchanged. For example, "Version %s is available." filled with "2.1" gives
    // "Version 2.1 is available.".
    wxString out = templ;
    for (const char* mark : {"% s", "%s"}) {
        const size_t at = out.find(mark);
        if (at != wxString::npos) {
            return out.replace(at, wxStrlen(mark), value);
        }
    }
    return out;
}

// The control's own font at the size and weight given, and its text colour.
void style(wxWindow* window, int points, int weight, const wxColour& colour) {
    // Starts from the control's current font, so the face is kept and only the size and weight
    // change.
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetNumericWeight(weight);
    window->SetFont(font);
    window->SetForegroundColour(colour);
}

wxStaticText* text(wxWindow* parent, int id, const wxString& label, int points, int weight,
                   const wxColour& colour, int wrapDip = 0) {
    auto* t = new wxStaticText(parent, id, label);
    style(t, points, weight, colour);
    if (wrapDip > 0) {
        // The wrap width is given in DIP and converted for the parent's display: 700 DIP becomes
        // 1400 pixels at 200% scaling.
        t->Wrap(parent->FromDIP(wrapDip));
    }
    return t;
}

// The application's timer as the save sequence drives it.
class TimerControl : public PrivacyTimerControl {
  public:
    // A null timer makes both stop and startOnce do nothing.
    explicit TimerControl(wxTimer* timer) : timer_(timer) {}
    void stop() override {
        if (timer_) {
            timer_->Stop();
        }
    }
    void startOnce(std::chrono::milliseconds interval) override {
        if (timer_) {
            // The millisecond count is narrowed to int for wxTimer; the timer fires once.
            timer_->StartOnce(static_cast<int>(interval.count()));
        }
    }

  private:
    wxTimer* timer_;
};

// Items are translated in order. Their positions are the indices that MeansItemFor and
// ProxyItemFor return and that Save reads back, so each list and those constants must stay in
// step.
wxArrayString choiceItems(std::initializer_list<const char*> english) {
    wxArrayString items;
    for (const char* e : english) {
        items.Add(trw(e));
    }
    return items;
}

}  // namespace

int SettingsDialog::MeansItemFor(int storedMethod) {
    // Any stored value other than Eid or Wallet, including one outside the enum, selects Ask every
    // time.
    switch (static_cast<AuthenticationMethod>(storedMethod)) {
        case AuthenticationMethod::Eid:
            return kMeansAlwaysEid;
        case AuthenticationMethod::Wallet:
            return kMeansAlwaysWallet;
        default:
            return kMeansAsk;
    }
}

int SettingsDialog::ProxyItemFor(int storedConfig) {
    // Any stored value other than NoProxy or ManualProxy selects the system proxy item.
    switch (static_cast<ProxyConfig>(storedConfig)) {
        case ProxyConfig::NoProxy:
            return kProxyNone;
        case ProxyConfig::ManualProxy:
            return kProxyManual;
        default:
            return kProxySystem;
    }
}

RoundedPanel* SettingsDialog::CreateSection(wxWindow* parent, const wxString& heading,
                                            wxBoxSizer*& inner) {
    // inner is handed back through the reference so the caller can fill the section under its
    // heading. The heading sits 18 DIP from the top and sides, with 12 DIP below it, and inner
    // keeps 18 DIP from the sides and bottom.
    auto* card = new RoundedPanel(parent, wxID_ANY, wxTAB_TRAVERSAL, 10.0);
    card->SetBackgroundColour(*wxWHITE);
    card->SetBorderColour(kCardBorder);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text(card, wxID_ANY, heading, 16, 600, kStrongText), 0, wxTOP | wxLEFT | wxRIGHT,
               card->FromDIP(18));
    sizer->AddSpacer(card->FromDIP(12));
    inner = new wxBoxSizer(wxVERTICAL);
    sizer->Add(inner, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, card->FromDIP(18));
    card->SetSizer(sizer);
    return card;
}

wxBoxSizer* SettingsDialog::CreateCheckboxRow(wxWindow* parent, const wxString& label,
                                              wxCheckBox*& box, int boxId, int labelId) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The box is created without a label; its caption is a separate text beside it.
    box = new wxCheckBox(parent, boxId, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                         wxDefaultValidator, "check");
    row->Add(box, 0, wxTOP | wxRIGHT, parent->FromDIP(2));
    auto* caption = text(parent, labelId, label, 12, 400, kSoftText, 700);
    row->Add(caption, 1, wxEXPAND);
    // The box is drawn without a label of its own; a screen reader names it by its caption.
    platform::setAccessibleName(box, wxControl::RemoveMnemonics(label));
    // A plain toggle: the box's own event is not produced.
    caption->Bind(wxEVT_LEFT_UP, [target = box](wxMouseEvent& event) {
        // The value is flipped directly. Skip lets the caption's own handling of the click
        // continue.
        target->SetValue(!target->GetValue());
        event.Skip();
    });
    return row;
}

SettingsDialog::SettingsDialog(wxWindow* parent, std::uint64_t caller, wxTimer* privacyTimer,
                               const std::optional<UpdateStatus>& updateStatus)
    : PopupDialog(parent, caller, wxSize(920, 760), "scrivo"), privacyTimer_(privacyTimer) {
    SetBackgroundColour(kPageBackground);
    panel_->SetBackgroundColour(kPageBackground);
    BuildContent(updateStatus);
    // The bottom bar goes into the dialog's own sizer, not the page's.
    GetSizer()->Add(BuildBottomBar(), 0, wxEXPAND);
    Layout();

    // These bindings need done_ and proxyChoice_, which exist only after BuildContent and
    // BuildBottomBar have run.
    done_->Bind(wxEVT_BUTTON, &SettingsDialog::OnDone, this);
    Bind(wxEVT_CLOSE_WINDOW, &SettingsDialog::OnClose, this);
    proxyChoice_->Bind(wxEVT_CHOICE, &SettingsDialog::OnProxyChoice, this);
}

SettingsDialog::~SettingsDialog() {
    // Saves when the dialog is destroyed without Done or a close having saved, so changes are kept
    // either way.
    if (!saved_) {
        Save();
    }
}

void SettingsDialog::BuildContent(const std::optional<UpdateStatus>& updateStatus) {
    wxWindow* page = panel_;
    Settings& settings = Settings::get();
    auto* main = new wxBoxSizer(wxVERTICAL);
    main->AddSpacer(FromDIP(14));
    main->Add(text(page, kSettingsTitleId, trw("Settings"), 22, 600, kStrongText), 0,
              wxLEFT | wxRIGHT, FromDIP(28));
    main->AddSpacer(FromDIP(20));
    // Adds a card with 28 DIP side margins and a 7 DIP gap after it, except after the last card.
    const auto addCard = [&](wxWindow* card, bool last) {
        main->Add(card, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(28));
        if (!last) {
            main->AddSpacer(FromDIP(7));
        }
    };

    // Reused by each section; CreateSection points it at that section's inner sizer.
    wxBoxSizer* inner = nullptr;
    {
        RoundedPanel* card = CreateSection(page, trw("Signing tools integration"), inner);
        inner->Add(CreateCheckboxRow(card,
                                     trw("Don't show scrivo automatically when signing from "
                                         "signing tools (e.g. Adobe Acrobat)."),
                                     hideUiBox_, kSettingsHideUiBoxId, kSettingsHideUiLabelId),
                   0, wxEXPAND);
        // The stored value is set only after the row exists, because CreateCheckboxRow is what
        // creates hideUiBox_.
        hideUiBox_->SetValue(settings.getHideUiForCertificateRetrieval());
        addCard(card, false);
    }
    {
        RoundedPanel* card = CreateSection(page, trw("Authentication method"), inner);
        inner->Add(text(card, wxID_ANY, trw("Choose how the app should authenticate by default."),
                        12, 400, kSoftText, 720),
                   0, wxEXPAND | wxBOTTOM, FromDIP(12));
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(
            text(card, wxID_ANY, trw("How do you want to authenticate?"), 12, 600, kStrongText), 0,
            wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(16));
        meansChoice_ =
            new wxChoice(card, kSettingsChoiceId, wxDefaultPosition, wxDefaultSize,
                         choiceItems({"Ask every time", "Always use eID", "Always use Walleto"}));
        // The stored enum goes through int into MeansItemFor, which picks the list position to
        // select.
        meansChoice_->SetSelection(
            MeansItemFor(static_cast<int>(settings.getAuthenticationMethod())));
        meansChoice_->SetMinSize(wxSize(FromDIP(260), -1));
        platform::setAccessibleName(meansChoice_, trw("How do you want to authenticate?"));
        style(meansChoice_, 11, 400, kStrongText);
        row->Add(meansChoice_, 0, wxALIGN_CENTER_VERTICAL);
        inner->Add(row, 0, wxEXPAND);
        addCard(card, false);
    }
    {
        RoundedPanel* card = CreateSection(page, trw("Privacy"), inner);
        inner->Add(CreateCheckboxRow(card,
                                     trw("Enable privacy mode: cached Walleto sessions and related "
                                         "signing certificates will be removed after a successful "
                                         "signature or after 15 minutes."),
                                     privacyBox_, kSettingsPrivacyBoxId, kSettingsPrivacyLabelId),
                   0, wxEXPAND);
        privacyBox_->SetValue(settings.isPrivacyEnabled());
        addCard(card, false);
    }
    {
        RoundedPanel* card = CreateSection(page, trw("Proxy"), inner);
        const ProxyConfig stored = settings.getProxyConfig();
        auto* choiceRow = new wxBoxSizer(wxHORIZONTAL);
        proxyChoice_ = new wxChoice(card, kSettingsChoiceId, wxDefaultPosition, wxDefaultSize,
                                    choiceItems({"Use system proxy", "No proxy", "Manual proxy"}));
        proxyChoice_->SetSelection(ProxyItemFor(static_cast<int>(stored)));
        proxyChoice_->SetMinSize(wxSize(FromDIP(260), -1));
        platform::setAccessibleName(proxyChoice_, trw("Proxy"));
        style(proxyChoice_, 11, 400, kStrongText);
        choiceRow->Add(proxyChoice_, 0, wxALIGN_CENTER_VERTICAL);
        inner->Add(choiceRow, 0, wxEXPAND);
        inner->AddSpacer(FromDIP(7));

        auto* fieldRow = new wxBoxSizer(wxHORIZONTAL);
        proxyField_ =
            new wxTextCtrl(card, kSettingsProxyFieldId, wxString::FromUTF8(settings.getProxy()),
                           wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text");
        style(proxyField_, 11, 400, kStrongText);
        // The field is editable only when the stored choice is Manual proxy; OnProxyChoice keeps
        // this in step as the choice changes.
        proxyField_->Enable(stored == ProxyConfig::ManualProxy);
        // No label of its own: the section's title names it.
        platform::setAccessibleName(proxyField_, trw("Proxy"));
        // The field and the example text take 10 parts each with a 1-part gap between them, so
        // each gets about half the row.
        fieldRow->Add(proxyField_, 10, wxEXPAND);
        fieldRow->AddStretchSpacer(1);
        fieldRow->Add(text(card, wxID_ANY, trw("(e.g. http://proxy.example.com:6767)"), 12, 400,
                           kSoftText, 700),
                      10, wxEXPAND);
        inner->Add(fieldRow, 0, wxEXPAND);
        addCard(card, false);
    }
    {
        aboutCard_ = CreateSection(page, trw("About"), inner);
        inner->Add(text(aboutCard_, kSettingsProgramNameId, "scrivo", 14, 600, kStrongText), 0,
                   wxBOTTOM, FromDIP(6));
        inner->Add(text(aboutCard_, kSettingsVersionId,
                        fillIn(trw("Current version: % s"), kProgramVersion), 12, 400, kSoftText),
                   0, wxBOTTOM, FromDIP(4));
        // A sizer of its own, so the update lines can be cleared and rebuilt without touching the
        // program name and version above them.
        updateLines_ = new wxBoxSizer(wxVERTICAL);
        inner->Add(updateLines_, 0, wxEXPAND);
        // Fills the update lines from the status known when the dialog was built.
        ShowUpdateStatus(updateStatus);
        addCard(aboutCard_, true);
    }
    main->AddStretchSpacer();
    page->SetSizer(main);
}

wxPanel* SettingsDialog::BuildBottomBar() {
    auto* bar = new PlainPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxBORDER_NONE | wxTAB_TRAVERSAL);
    bar->SetBackgroundColour(kPageBackground);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(FromDIP(14));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    done_ = new my_wxButton(bar, kSettingsDoneId, trw("Done"));
    // Minimum size of 120 by 42 DIP.
    done_->SetMinSize(FromDIP(wxSize(120, 42)));
    style(done_, 11, 600, *wxWHITE);
    row->Add(done_, 0);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(28));
    sizer->AddSpacer(FromDIP(14));
    bar->SetSizer(sizer);
    return bar;
}

void SettingsDialog::ClearUpdateLines() {
    // Only the windows of the update lines live in this sizer; Clear(true) destroys them.
    updateLines_->Clear(true);
    // The download button was one of those windows, so its pointer and its link are reset with
    // them.
    download_ = nullptr;
    downloadLink_.clear();
}

wxStaticText* SettingsDialog::AddUpdateLine(const wxString& label, int id, int gapAbove) {
    wxStaticText* line = text(aboutCard_, id, label, 12, 400, kSoftText, 720);
    updateLines_->Add(line, 0, wxEXPAND | wxTOP, FromDIP(gapAbove));
    return line;
}

void SettingsDialog::RelayoutAbout() {
    // The About card, the page and then the dialog are laid out in turn, so added or removed lines
    // resize everything. FitInside updates the page's virtual size to its new content.
    aboutCard_->Layout();
    panel_->Layout();
    panel_->FitInside();
    Layout();
}

void SettingsDialog::ShowUpdateCheckRunning() {
    ClearUpdateLines();
    AddUpdateLine(trw("Checking for updates..."), kSettingsUpdateTextId, 4);
    RelayoutAbout();
}

void SettingsDialog::ShowUpdateCheckFailed(const std::optional<UpdateStatus>& lastKnown) {
    ClearUpdateLines();
    if (lastKnown) {
        // What an earlier check found still holds; only the new answer is missing.
        AddUpdateStatusLines(*lastKnown);
        // This line gets no id of its own, because AddUpdateStatusLines already gives
        // kSettingsUpdateTextId to its first line in each of the four listed states.
        AddUpdateLine(trw("Couldn't check for updates."), wxID_ANY, 4);
        AddDownloadButton(*lastKnown);
    } else {
        AddUpdateLine(trw("Couldn't check for updates."), kSettingsUpdateTextId, 4);
    }
    RelayoutAbout();
}

void SettingsDialog::ShowUpdateStatus(const std::optional<UpdateStatus>& updateStatus) {
    ClearUpdateLines();
    // With no status, the About card shows no update lines at all.
    if (updateStatus) {
        AddUpdateStatusLines(*updateStatus);
        AddDownloadButton(*updateStatus);
    }
    RelayoutAbout();
}

void SettingsDialog::AddUpdateStatusLines(const UpdateStatus& updateStatus) {
    // Converted once. Unsupported names both the running version and this one; UpToDate names
    // neither.
    const wxString newVersion = wxString::FromUTF8(updateStatus.version);
    switch (updateStatus.status) {
        case UpdateState::Unsupported:
            AddUpdateLine(fillIn(trw("Version %s is no longer supported."), kProgramVersion),
                          kSettingsUpdateTextId, 4);
            AddUpdateLine(
                fillIn(trw("Please install version %s to continue using scrivo."), newVersion),
                wxID_ANY, 2);
            break;
        case UpdateState::Important:
            AddUpdateLine(
                fillIn(trw("Version %s is available with important updates."), newVersion),
                kSettingsUpdateTextId, 4);
            break;
        case UpdateState::Available:
            AddUpdateLine(fillIn(trw("Version %s is available."), newVersion),
                          kSettingsUpdateTextId, 4);
            break;
        case UpdateState::UpToDate:
            AddUpdateLine(trw("scrivo middleware is up to date."), kSettingsUpdateTextId, 4);
            break;
    }
}

void SettingsDialog::AddDownloadButton(const UpdateStatus& updateStatus) {
    // No button when the status is up to date or there is no link. download_ then stays null and
    // downloadLink_ empty, as ClearUpdateLines left them.
    if (updateStatus.status == UpdateState::UpToDate || updateStatus.link.empty()) {
        return;
    }
    downloadLink_ = wxString::FromUTF8(updateStatus.link);
    download_ = new my_wxButton(aboutCard_, kSettingsDownloadId, trw("Download Update"));
    download_->SetMinSize(wxSize(-1, FromDIP(42)));
    style(download_, 11, 600, *wxWHITE);
    // Bound on each new button, since every rebuild creates a fresh one.
    download_->Bind(wxEVT_BUTTON, &SettingsDialog::OnDownload, this);
    updateLines_->Add(download_, 0, wxTOP, FromDIP(12));
}

void SettingsDialog::Save() {
    SettingsDialogValues values;
    values.hideUiForCertificateRetrieval = hideUiBox_->GetValue();
    values.privacyEnabled = privacyBox_->GetValue();
    // The selections go as positions in the lists, not as stored enum values.
    values.meansChoice = meansChoice_->GetSelection();
    values.proxyChoice = proxyChoice_->GetSelection();
    values.proxy = proxyField_->GetValue().utf8_string();
    // TimerControl lives only for this call and does nothing if get() yields null.
    TimerControl timer(privacyTimer_.get());
    savePreferences(values, timer);
    // Marks the values saved so the destructor does not save them a second time.
    saved_ = true;
}

void SettingsDialog::OnProxyChoice(wxCommandEvent& event) {
    // Only the field's state changes here; nothing is stored until Save runs.
    proxyField_->Enable(event.GetSelection() == kProxyManual);
}

void SettingsDialog::OnDone(wxCommandEvent&) {
    Save();
    // A modal dialog ends with wxID_OK. A modeless one gets Close(false), which raises the close
    // event, so OnClose saves again and destroys the window.
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        Close(false);
    }
}

void SettingsDialog::OnClose(wxCloseEvent&) {
    Save();
    // A modal close still returns wxID_CANCEL, even though the values have already been saved.
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        // The toolkit's default only hides a modeless dialog; this one is finished.
        Destroy();
    }
}

void SettingsDialog::OnDownload(wxCommandEvent&) {
    // Empty when no download button was made.
    if (downloadLink_.empty()) {
        return;
    }
    bool opened = false;
    {
        // The busy cursor lasts only while the browser is being opened.
        wxBusyCursor busy;
        opened = platform::openInBrowser(downloadLink_.utf8_string());
    }
    if (!opened) {
        // On failure the link is logged as a warning and shown in a message box, so it can still
        // be reached by hand.
        logMessage("Couldn't open the download link in the web browser", Warning);
        wxMessageBox(fillIn(trw("Couldn't open the web browser. The update can be downloaded "
                                "from %s"),
                            downloadLink_),
                     "scrivo", wxOK | wxICON_WARNING, this);
    }
}

}  // namespace ovik::pcsign

/*
 * Lets the user pick one of several eID card certificates, each shown as a card with its name,
 * national number, validity dates and a Select button. The cards sit in a scrolling list above a
 * bar with a Refresh button and, optionally, a Continue bar. The constructor builds the list by
 * calling BuildCard for each entry of cards_; OnRefresh asks the currentCards callback for a fresh
 * vector, deletes all the cards and rebuilds them the same way. Each Select button carries its
 * card's index as client data, which OnSelect reads back to set selected_ and end with wxID_OK;
 * Continue and closing end with wxID_CANCEL.
 */
#include "ui/home/reader_selection_dialog.h"

#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "platform/accessibility.h"
#include "ui/framework/my_button.h"
#include "ui/framework/plain_panel.h"
#include "ui/framework/resource_helper.h"
#include "ui/framework/widgets.h"
#include "ui/home/scaled_png.h"

namespace ovik::pcsign {
namespace {

wxString localDate(std::int64_t seconds) {
    // The certificate's times are true UTC seconds: one conversion to local time, no other offset.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Where time_t is narrower than 64 bits, the round-trip check catches second counts that do
    // not fit. Those, and any localtime_r failure, give the "Invalid date" text.
    if (static_cast<std::int64_t>(t) != seconds || !localtime_r(&t, &local)) {
        return _("Invalid date");
    }
    // The order is day/month/year. tm_mon counts from 0 and tm_year from 1900, hence the +1 and
    // +1900; day and month are padded to two digits.
    return wxString::Format(wxS("%02d/%02d/%d"), local.tm_mday, local.tm_mon + 1,
                            local.tm_year + 1900);
}

wxPanel* separator(wxWindow* parent) {
    auto* line = new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    // The line is one device-independent pixel high and is stretched across by its sizer.
    line->SetMinSize(wxSize(-1, parent->FromDIP(1)));
    line->SetBackgroundColour(wxColour(220, 220, 220));
    return line;
}

}  // namespace

wxString ValidityText(std::int64_t notBefore, std::int64_t notAfter) {
    // Both ends are formatted separately, so one invalid time still leaves the other date
    // readable.
    return wxString::Format(wxS("%s - %s"), localDate(notBefore), localDate(notAfter));
}

ReaderSelectionDialog::ReaderSelectionDialog(wxWindow* parent, std::vector<CertPtr> cards,
                                             std::uint64_t caller, std::int32_t showContinue,
                                             std::function<std::vector<CertPtr>()> currentCards)
    : PopupDialog(parent, caller, wxSize(980, 650), wxS("scrivo")),
      cards_(std::move(cards)),
      currentCards_(std::move(currentCards)),
      showContinue_(showContinue) {
    wxWindow* p = panel_;

    auto* title = new wxStaticText(p, kReaderTitleId, _("Select connected eID to login with"));
    title->SetFont(PlainFont(26, wxFONTWEIGHT_MEDIUM));
    // The title and explanation are wrapped once here and do not re-wrap on resize.
    title->Wrap(FromDIP(930));
    auto* explanation = new wxStaticText(p, kReaderExplanationId,
                                         _("You have multiple card readers connected, choose the "
                                           "personal eID card that you want to log in."));
    explanation->SetFont(PlainFont(13, wxFONTWEIGHT_NORMAL));
    explanation->Wrap(FromDIP(920));

    list_ = new PlainScrolledWindow(p, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxVSCROLL | wxBORDER_NONE, wxS("panel"));
    list_->SetBackgroundColour(*wxWHITE);
    // The list scrolls vertically only, at 20 pixels per scroll unit.
    list_->SetScrollRate(0, 20);
    listSizer_ = new wxBoxSizer(wxVERTICAL);
    list_->SetSizer(listSizer_);
    for (std::size_t k = 0; k < cards_.size(); ++k) {
        BuildCard(k);
    }
    listSizer_->Layout();
    // FitInside sets the scrollable area to what the cards need; it is repeated after the outer
    // layout below, once the list's real width is known.
    list_->FitInside();

    auto* infoBar = new PlainPanel(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    infoBar->SetBackgroundColour(wxColour(240, 240, 240));
    auto* infoRow = new wxBoxSizer(wxHORIZONTAL);
    infoRow->Add(
        new wxStaticBitmap(infoBar, wxID_ANY, LoadPngImage(1119, wxS("resources/information.png"))),
        0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(10));
    auto* infoTexts = new wxBoxSizer(wxVERTICAL);
    auto* notShowing =
        new wxStaticText(infoBar, kReaderNotShowingId, _("Are some cards not showing?"));
    notShowing->SetFont(PlainFont(10, wxFONTWEIGHT_BOLD));
    auto* refreshText = new wxStaticText(
        infoBar, kReaderRefreshTextId,
        _("Refresh this view to receive the latest selection of cards connected to your device"));
    refreshText->SetFont(PlainFont(10, wxFONTWEIGHT_NORMAL));
    infoTexts->Add(notShowing, 0, wxBOTTOM, FromDIP(3));
    infoTexts->Add(refreshText);
    infoRow->Add(infoTexts, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
    infoRow->AddStretchSpacer();
    auto* refresh = new my_wxButton(infoBar, kReaderRefreshId, _("Refresh view"));
    refresh->SetKind(Secondary);
    refresh->SetFont(PlainFont(12, wxFONTWEIGHT_BOLD));
    refresh->SetCursor(wxCursor(wxCURSOR_HAND));
    infoRow->Add(refresh, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(10));
    infoBar->SetSizer(infoRow);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(title, 0, wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(20));
    sizer->Add(explanation, 0, wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(20));
    sizer->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(20));
    // A one-pixel grey rule separates the list from the info bar; another one is added above the
    // Continue bar.
    sizer->Add(separator(p), 0, wxEXPAND);
    sizer->Add(infoBar, 0, wxEXPAND);

    // Any non-zero value shows the Continue bar.
    if (showContinue_ != 0) {
        auto* continueBar =
            new PlainPanel(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        continueBar->SetBackgroundColour(wxColour(240, 240, 240));
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto* text = new wxStaticText(continueBar, kReaderContinueTextId,
                                      _("If you don't need a remote signing Certificate now"));
        text->SetFont(PlainFont(11, wxFONTWEIGHT_BOLD));
        row->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(10));
        row->AddStretchSpacer();
        auto* cont = new my_wxButton(continueBar, kReaderContinueId, _("Continue"));
        cont->SetKind(Secondary);
        cont->SetFont(PlainFont(12, wxFONTWEIGHT_BOLD));
        cont->SetCursor(wxCursor(wxCURSOR_HAND));
        row->Add(cont, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, FromDIP(10));
        continueBar->SetSizer(row);
        sizer->Add(separator(p), 0, wxEXPAND);
        sizer->Add(continueBar, 0, wxEXPAND);
        // Continue ends like closing does, with wxID_CANCEL and no selected certificate.
        cont->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    }
    p->SetSizer(sizer);
    Layout();
    list_->FitInside();

    refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRefresh(); });
    // Closing while not modal only hides the dialog, so it can be shown again with the same list.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        if (IsModal()) {
            EndModal(wxID_CANCEL);
        } else {
            Hide();
        }
    });
}

void ReaderSelectionDialog::BuildCard(std::size_t k) {
    const OvikCertificate& cert = *cards_[k];
    // Each card reserves ten control ids from its index. For example, card 2 starts at
    // kReaderCardBaseId + 20, with the name at +21, the number at +22, the validity at +23 and the
    // button at +24.
    const int base = kReaderCardBaseId + 10 * static_cast<int>(k);
    auto* card = new RoundedPanel(list_, base, wxBORDER_NONE, 8.0);
    // The card is at least 600 device-independent pixels wide, and the list sizer stretches it
    // further.
    card->SetMinSize(wxSize(FromDIP(600), -1));
    card->SetBackgroundColour(*wxWHITE);
    card->SetBorderColour(wxColour(220, 220, 220));
    // Every card's button reads "Select certificate"; the card around it says whose it is.
    platform::describeAccessible(card, platform::AccessibleRole::Group,
                                 wxString::FromUTF8(cert.displayName));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(card, wxID_ANY, LoadPngImage(119, wxS("resources/card.png"))), 0,
             wxALL, FromDIP(16));
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto* name = new wxStaticText(card, base + 1, wxString::FromUTF8(cert.displayName));
    name->SetFont(PlainFont(16, wxFONTWEIGHT_SEMIBOLD));
    column->Add(name, 0, wxBOTTOM, FromDIP(8));

    auto* numberRow = new wxBoxSizer(wxHORIZONTAL);
    auto* numberLabel = new wxStaticText(card, wxID_ANY, _("National number") + wxS(": "));
    numberLabel->SetFont(PlainFont(12, wxFONTWEIGHT_NORMAL));
    auto* number = new wxStaticText(card, base + 2, wxString::FromUTF8(cert.nationalNumber));
    number->SetFont(PlainFont(12, wxFONTWEIGHT_NORMAL));
    numberRow->Add(numberLabel, 0, wxALIGN_CENTER_VERTICAL);
    numberRow->Add(number, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(numberRow, 0, wxBOTTOM, FromDIP(8));

    auto* dateRow = new wxBoxSizer(wxHORIZONTAL);
    dateRow->Add(
        new wxStaticBitmap(card, wxID_ANY,
                           LoadScaledPngPixels(120, wxS("resources/calendar.png"), wxSize(16, 16))),
        0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));
    auto* validity = new wxStaticText(card, base + 3, ValidityText(cert.notBefore, cert.notAfter));
    validity->SetFont(PlainFont(12, wxFONTWEIGHT_NORMAL));
    dateRow->Add(validity, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(dateRow, 0, wxBOTTOM, FromDIP(12));

    auto* line = new PlainPanel(card, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    line->SetMinSize(wxSize(-1, FromDIP(1)));
    line->SetBackgroundColour(wxColour(220, 220, 220));
    column->Add(line, 0, wxEXPAND | wxBOTTOM, FromDIP(12));

    auto* select = new my_wxButton(card, base + 4, _("Select certificate"));
    select->SetFont(PlainFont(12, wxFONTWEIGHT_BOLD));
    select->SetCursor(wxCursor(wxCURSOR_HAND));
    // The index is stored as decimal text, such as "2", and read back by OnSelect; it stays valid
    // because a refresh rebuilds every button from the new vector.
    select->SetClientObject(new wxStringClientData(wxString::Format(wxS("%zu"), k)));
    select->Bind(wxEVT_BUTTON, &ReaderSelectionDialog::OnSelect, this);
    column->Add(select, 0, wxALIGN_LEFT);

    row->Add(column, 1, wxEXPAND | wxALL, FromDIP(16));
    card->SetSizer(row);
    listSizer_->Add(card, 0, wxEXPAND | wxBOTTOM, FromDIP(16));
}

void ReaderSelectionDialog::OnSelect(wxCommandEvent& event) {
    // The index comes from the clicked button rather than from a captured value, so one handler
    // serves all the cards.
    auto* button = dynamic_cast<wxWindow*>(event.GetEventObject());
    auto* data = button ? dynamic_cast<wxStringClientData*>(button->GetClientObject()) : nullptr;
    unsigned long k = 0;
    // Missing or unparseable data, or an index past the current list, leaves the dialog open with
    // nothing selected.
    if (!data || !data->GetData().ToULong(&k) || k >= cards_.size()) {
        return;
    }
    selected_ = cards_[k];
    button->SetClientObject(nullptr);
    EndModal(wxID_OK);
}

void ReaderSelectionDialog::OnRefresh() {
    if (currentCards_) {
        // Without a callback, the same certificates are simply rebuilt.
        cards_ = currentCards_();
    }
    // Clear(true) deletes the old card windows along with their sizer items, so no stale button
    // survives.
    listSizer_->Clear(true);
    for (std::size_t k = 0; k < cards_.size(); ++k) {
        BuildCard(k);
    }
    listSizer_->Layout();
    list_->FitInside();
    // The dialog's own Layout follows because the list's content size has changed.
    Layout();
}

}  // namespace ovik::pcsign

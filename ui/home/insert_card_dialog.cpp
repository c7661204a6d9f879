/*
 * Shows a card asking for an eID card, a help link to the card reader page and, on request, a Skip
 * row, then waits for events from a CardEventFeed. Listen routes each feed event through CallAfter
 * to OnCardEvent on the GUI thread, which dispatches it to one hook per event kind. The hooks
 * share reading_, the set of readers with a card being read; while it is non-empty, the controls
 * and the close button are disabled. A recognized card is stored and ends the modal loop with
 * wxID_OK, while Skip and closing end it with wxID_CANCEL. ShowModal and the destructor both stop
 * listening.
 */
#include "ui/home/insert_card_dialog.h"

#include <wx/hyperlink.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "platform/paths.h"
#include "platform/shell.h"
#include "ui/framework/accessible_text.h"
#include "ui/framework/layout.h"
#include "ui/framework/my_button.h"
#include "ui/framework/plain_panel.h"
#include "ui/framework/resource_helper.h"
#include "ui/framework/widgets.h"
#include "ui/home/scaled_png.h"

namespace ovik::pcsign {

wxString CardReaderHelpUrl() {
    // The scheme and the page path are fixed; only the host comes from the platform paths.
    return wxS("https://") + wxString::FromUTF8(platform::paths::eidInfoHost()) +
           wxS("/en/question-and-answer");
}

InsertCardDialog::InsertCardDialog(wxWindow* parent, std::uint64_t caller, bool showSkip)
    : PopupDialog(parent, caller, wxSize(800, 800), wxS("scrivo")), showSkip_(showSkip) {
    // This starting height is 120 pixels taller when the Skip row exists; the client size is set
    // again below from the laid-out content.
    SetSize(wxSize(800, showSkip ? 920 : 800));
    wxWindow* p = panel_;

    auto* card = new RoundedPanel(p, wxID_ANY, wxTAB_TRAVERSAL, 8.0);
    card->SetBackgroundColour(*wxWHITE);
    card->SetBorderColour(wxColour(220, 220, 220));
    auto* image = new wxStaticBitmap(card, wxID_ANY, LoadPngImage(109, wxS("Enter-eID.png")));
    auto* title = new wxStaticText(card, kInsertTitleId, _("Please insert your eID card."),
                                   wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    title->SetFont(PlainFont(16, wxFONTWEIGHT_BOLD));
    auto* text = new wxStaticText(card, kInsertTextId,
                                  _("Insert your eID card into the card reader to sign digitally."),
                                  wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    text->SetFont(PlainFont(12, wxFONTWEIGHT_NORMAL));
    auto* cardSizer = new wxBoxSizer(wxVERTICAL);
    cardSizer->AddSpacer(10);
    cardSizer->Add(image, 0, wxALIGN_CENTER | wxTOP | wxBOTTOM, 20);
    cardSizer->Add(title, 0, wxALIGN_CENTER);
    cardSizer->Add(text, 0, wxALIGN_CENTER | wxALL, 15);
    cardSizer->AddSpacer(15);
    card->SetSizer(cardSizer);

    auto* moreInfo = new wxStaticText(p, kInsertMoreInfoId,
                                      _("More info about connecting your card reader and eID"),
                                      wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    moreInfo->SetFont(PlainFont(12, wxFONTWEIGHT_BOLD));
    const wxString url = CardReaderHelpUrl();
    auto* link = new wxGenericHyperlinkCtrl(p, kInsertLinkId, _("eID Card reader website"), url);
    link->SetNormalColour(wxColour(0, 102, 204));
    link->SetVisitedColour(wxColour(0, 102, 204));
    link->SetHoverColour(wxColour(0, 51, 153));
    DescribeLink(link);
    auto* linkImage = new wxStaticBitmap(p, wxID_ANY, LoadPngImage(1110, wxS("link.png")));
    // Clicking the icon opens the same address as the link, showing a busy cursor while the
    // browser is launched.
    linkImage->Bind(wxEVT_LEFT_DOWN, [url](wxMouseEvent&) {
        wxBusyCursor busy;
        platform::openInBrowser(url.utf8_string());
    });

    auto* main = new wxBoxSizer(wxVERTICAL);
    main->Add(card, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 20);
    main->AddSpacer(20);
    main->Add(moreInfo, 0, wxALIGN_CENTER | wxTOP | wxLEFT | wxRIGHT, 5);
    auto* linkRow = new wxBoxSizer(wxHORIZONTAL);
    linkRow->Add(link, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    linkRow->Add(linkImage, 0, wxALIGN_CENTER_VERTICAL);
    main->Add(linkRow, 0, wxALIGN_CENTER | wxTOP, 5);

    if (showSkip) {
        auto* line = new PlainPanel(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        line->SetMinSize(wxSize(-1, FromDIP(1)));
        line->SetBackgroundColour(wxColour(220, 220, 220));
        auto* skipPanel =
            new PlainPanel(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        auto* skipText = new wxStaticText(skipPanel, kInsertSkipTextId,
                                          _("If you don't need a remote signing Certificate now"));
        skipText->SetFont(PlainFont(12, wxFONTWEIGHT_BOLD));
        auto* skip = new my_wxButton(skipPanel, kInsertSkipId, _("Skip"));
        skip->SetKind(Secondary);
        skip->SetFont(PlainFont(12, wxFONTWEIGHT_BOLD));
        skip->SetMinSize(FromDIP(wxSize(240, 40)));
        skip->SetCursor(wxCursor(wxCURSOR_HAND));
        auto* skipRow = new wxBoxSizer(wxHORIZONTAL);
        skipRow->Add(skipText, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(10));
        skipRow->AddStretchSpacer();
        skipRow->Add(skip, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(10));
        skipPanel->SetSizer(skipRow);
        main->AddStretchSpacer();
        main->Add(line, 0, wxEXPAND | wxTOP, FromDIP(16));
        main->AddSpacer(20);
        main->Add(skipPanel, 0, wxEXPAND | wxBOTTOM, FromDIP(16));
        // Skip ends with the same code as closing the window, so the caller sees no difference
        // between the two.
        skip->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    }

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(main, 1, wxEXPAND | wxALL, 20);
    p->SetSizer(outer);
    // Fitted to the content (the scrolled panel itself asks for no size), within the display.
    SetClientSize(outer->GetMinSize());
    FitToDisplay();
    Layout();

    // Mouse events do not travel up to the parent window, so dragging is bound on both the dialog
    // and its panel to let the whole surface move it.
    Bind(wxEVT_LEFT_DOWN, &InsertCardDialog::OnMouseDown, this);
    Bind(wxEVT_MOTION, &InsertCardDialog::OnMouseMotion, this);
    Bind(wxEVT_LEFT_UP, &InsertCardDialog::OnMouseUp, this);
    panel_->Bind(wxEVT_LEFT_DOWN, &InsertCardDialog::OnMouseDown, this);
    panel_->Bind(wxEVT_MOTION, &InsertCardDialog::OnMouseMotion, this);
    panel_->Bind(wxEVT_LEFT_UP, &InsertCardDialog::OnMouseUp, this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        if (IsModal()) {
            EndModal(wxID_CANCEL);
        } else {
            Hide();
        }
    });
}

void InsertCardDialog::OnMouseDown(wxMouseEvent& event) {
    dragging_ = true;
    dragStart_ = event.GetPosition();
    // The event is skipped so that the child controls and default handling still see the click.
    event.Skip();
}

void InsertCardDialog::OnMouseMotion(wxMouseEvent& event) {
    if (dragging_ && event.Dragging()) {
        // The window moves by the pointer's offset from where it was pressed, and as the window
        // follows, the pointer stays at that spot inside it. For example, a press at (40,10)
        // followed by a motion to (45,12) shifts the window by (5,2).
        Move(GetPosition() + event.GetPosition() - dragStart_);
    }
    event.Skip();
}

void InsertCardDialog::OnMouseUp(wxMouseEvent& event) {
    dragging_ = false;
    event.Skip();
}

void InsertCardDialog::SetBusy(bool busy) {
    EnableControls(this, !busy);
    EnableCloseButton(!busy);
}

InsertCardDialog::~InsertCardDialog() {
    StopListening();
}

void InsertCardDialog::Listen(CardEventFeed& feed) {
    // Detaches from any earlier feed first, so at most one feed posts to this dialog.
    StopListening();
    feed_ = &feed;
    // The event is copied into the posted call: it keeps its certificate until the hook ran.
    feed.listen(
        [this](const CardEvent& event) { CallAfter([this, event] { OnCardEvent(event); }); });
}

void InsertCardDialog::StopListening() {
    if (feed_) {
        feed_->stopListening();
        feed_ = nullptr;
    }
}

int InsertCardDialog::ShowModal() {
    const int result = PopupDialog::ShowModal();
    // Once the modal loop has returned, no further card event is posted to the dialog.
    StopListening();
    return result;
}

void InsertCardDialog::OnCardEvent(const CardEvent& event) {
    switch (event.kind) {
        case CardEvent::Kind::Inserted:
            OnCardInserted(event.reader);
            break;
        case CardEvent::Kind::Recognized:
            OnCardRecognized(event.reader, event.certificate);
            break;
        case CardEvent::Kind::Unreadable:
            OnCardReadFailed(event.reader);
            break;
        case CardEvent::Kind::Removed:
            OnCardRemoved(event.reader);
            break;
        case CardEvent::Kind::Ejected:
            OnCardEjected(event.reader, event.certificate);
            break;
    }
}

void InsertCardDialog::OnCardInserted(ReaderId readerId) {
    // Several readers may be read at once; the dialog stays busy until each read has ended or a
    // card is recognized.
    reading_.insert(readerId);
    SetBusy(true);
}

void InsertCardDialog::OnCardRecognized(ReaderId, CertPtr certificate) {
    card_ = std::move(certificate);
    // A recognized card ends every read in progress, not just the one on its own reader.
    reading_.clear();
    SetBusy(false);
    // Outside a modal loop, the card is only kept for GetCard.
    if (IsModal()) {
        EndModal(wxID_OK);
    }
}

// A card that is no eID card, failed to be read or left before it was read: the dialog waits for
// another, and the user can leave it again.
void InsertCardDialog::ReadEnded(ReaderId readerId) {
    // erase returns 0 for a reader that was not being read, and nothing then changes. With {A, B}
    // being read, A failing leaves {B} and the dialog busy; B then being removed empties the set
    // and re-enables the controls.
    if (reading_.erase(readerId) != 0 && reading_.empty()) {
        SetBusy(false);
    }
}

void InsertCardDialog::OnCardReadFailed(ReaderId readerId) {
    ReadEnded(readerId);
}

void InsertCardDialog::OnCardRemoved(ReaderId readerId) {
    ReadEnded(readerId);
}

// The ejected card's certificate is not used; only the read on its reader ends.
void InsertCardDialog::OnCardEjected(ReaderId readerId, CertPtr) {
    ReadEnded(readerId);
}

}  // namespace ovik::pcsign

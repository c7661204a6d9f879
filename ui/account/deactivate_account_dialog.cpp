/*
 * Builds the confirmation shown before an account is deactivated. It has a large question, an
 * intro naming the public service, and a white card listing what deactivation means, followed by
 * "Are you sure?" and two buttons. Long texts are split by WrapToLabels into one label per wrapped
 * line, so each line is placed in the sizers on its own. The modal run ends with wxID_CANCEL from
 * the keep button, Escape or the close box, and with wxID_OK only from the confirm button.
 */
#include "ui/account/deactivate_account_dialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "platform/paths.h"
#include "ui/account/account_fonts.h"
#include "ui/framework/layout.h"
#include "ui/framework/my_button.h"
#include "ui/framework/widgets.h"

namespace ovik::pcsign {
namespace {

using account_fonts::plain;

// Both card buttons share this look. Their minimum size is at least 240 by 44 DIP, so the pair
// stays the same height.
my_wxButton* choiceButton(wxWindow* parent, int id, const wxString& label, ButtonKind kind) {
    auto* button = new my_wxButton(parent, id, label);
    button->SetKind(kind);
    button->SetFont(plain(12, wxFONTWEIGHT_BOLD));
    button->SetCursor(wxCursor(wxCURSOR_HAND));
    // Wider for a longer label (or larger text).
    const wxSize least = parent->FromDIP(wxSize(240, 44));
    // The best size is recomputed after the bold font is set; otherwise it would still measure the
    // label in the old font. For example, at 100% scaling a label whose best width is 300 gets a
    // minimum width of 300, while one of 180 keeps 240.
    button->InvalidateBestSize();
    button->SetMinSize(wxSize(std::max(least.x, button->GetBestSize().x), least.y));
    return button;
}

// The first line carries the bullet sign; the further lines line up behind it.
void addBullet(wxWindow* panel, wxBoxSizer* sizer, const wxString& text) {
    // Bullet text wraps at 620 DIP, narrower than the other texts, which leaves room for the
    // bullet and the indents.
    std::vector<wxStaticText*> lines;
    WrapToLabels(text, panel->FromDIP(620), 12, false, panel, lines);
    const int gap = panel->FromDIP(16);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The bullet and a blank are added after wrapping, so the first line ends up wider than
        // 620 DIP by that prefix.
        if (i == 0) {
            lines[i]->SetLabel(wxString(wxUniChar(0x2022)) + wxS(" ") + lines[i]->GetLabel());
            sizer->Add(lines[i], 0, wxLEFT | wxRIGHT, gap);
        } else {
            // Each continuation line gets an extra spacer of one gap inside its own row. As a
            // result it starts 16 DIP further in than the bullet line.
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->AddSpacer(gap);
            row->Add(lines[i], 0, wxRIGHT, gap);
            sizer->Add(row, 0, wxLEFT | wxRIGHT, gap);
        }
        // Lines within one bullet are 4 DIP apart. After the last line a full gap is added, which
        // also separates one bullet from the next; a one-line bullet gets only the gap.
        sizer->AddSpacer(i + 1 < lines.size() ? panel->FromDIP(4) : gap);
    }
}

}  // namespace

DeactivateAccountDialog::DeactivateAccountDialog(wxWindow* parent, std::uint64_t caller)
    : PopupDialog(parent, caller, wxSize(780, 510), wxS("scrivo")) {
    wxWindow* content = GetContentPanel();
    // The service name arrives as UTF-8 and is converted before it is formatted into the intro
    // sentence.
    const wxString host = wxString::FromUTF8(platform::paths::publicServiceName());

    auto* question =
        new wxStaticText(content, kDeactivateQuestionId,
                         _("Are you sure you want to deactivate your account and certificate?"));
    question->SetFont(plain(22, wxFONTWEIGHT_SEMIBOLD));
    // Unlike the intro, the question stays one label that wraps itself at 730 DIP.
    question->Wrap(FromDIP(730));

    std::vector<wxStaticText*> intro;
    WrapToLabels(wxString::Format(_("When you deactivate your account, the current session will be "
                                    "terminated and you will no longer be able to sign documents "
                                    "using %s"),
                                  host),
                 FromDIP(710), 12, false, content, intro);

    auto* card = new RoundedPanel(content, wxID_ANY, wxTAB_TRAVERSAL, 8.0);
    card->SetBackgroundColour(*wxWHITE);
    card->SetBorderColour(wxColour(220, 220, 220));
    auto* means = new wxStaticText(card, kDeactivateMeansId, _("This means:"));
    means->SetFont(plain(14, wxFONTWEIGHT_BOLD));

    auto* cardSizer = new wxBoxSizer(wxVERTICAL);
    cardSizer->Add(means, 0, wxALL, FromDIP(16));
    addBullet(card, cardSizer,
              _("You can no longer use this account and signing certificate for signing."));
    addBullet(card, cardSizer,
              _("Your user account will be deactivated and archived. It is not possible to "
                "reactivate this account."));
    addBullet(card, cardSizer, _("Your personal data and logs will be archived."));

    std::vector<wxStaticText*> sure;
    WrapToLabels(_("Are you sure?"), FromDIP(670), 12, true, card, sure);
    // Lines are 4 DIP apart and the last one is followed by 16 DIP before the buttons, so a
    // wrapped "Are you sure?" keeps the same spacing as a single line.
    for (std::size_t i = 0; i < sure.size(); ++i) {
        cardSizer->Add(sure[i], 0, wxLEFT | wxRIGHT | wxBOTTOM,
                       FromDIP(i + 1 < sure.size() ? 4 : 16));
    }

    auto* keep = choiceButton(card, kDeactivateKeepId, _("No, keep account"), Secondary);
    auto* confirm = choiceButton(card, kDeactivateConfirmId, _("Deactivate account"), Danger);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(keep, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(12));
    buttons->Add(confirm, 0, wxALIGN_CENTER_VERTICAL);
    cardSizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(16));
    card->SetSizer(cardSizer);

    auto* main = new wxBoxSizer(wxVERTICAL);
    main->AddSpacer(FromDIP(24));
    main->Add(question, 0, wxLEFT | wxRIGHT, FromDIP(24));
    main->AddSpacer(FromDIP(8));
    for (wxStaticText* line : intro) {
        main->Add(line, 0, wxLEFT | wxRIGHT, FromDIP(24));
    }
    main->AddSpacer(FromDIP(16));
    // With proportion 1 and wxEXPAND, the card takes the dialog's spare height and width inside 48
    // DIP side margins.
    main->Add(card, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(48));
    main->AddSpacer(FromDIP(16));
    content->SetSizer(main);

    // The Escape hook below only acts while this escape id is the keep button's id; changing the
    // escape id turns that shortcut off.
    SetEscapeId(kDeactivateKeepId);
    keep->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    confirm->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
    // In a modal run, closing cancels the dialog just as the keep button does. Shown modeless, the
    // dialog is only hidden, not destroyed.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        if (IsModal()) {
            EndModal(wxID_CANCEL);
        } else {
            Hide();
        }
    });
    // Our buttons are not the toolkit's, which its own Escape handling looks for.
    Bind(wxEVT_CHAR_HOOK, [this, keep](wxKeyEvent& event) {
        // Only an unmodified Escape, and only while the keep button is enabled, is turned into a
        // click on that button. The keep button's own handler then ends the dialog with
        // wxID_CANCEL.
        if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE &&
            GetEscapeId() == keep->GetId() && keep->IsEnabled()) {
            wxCommandEvent click(wxEVT_BUTTON, keep->GetId());
            click.SetEventObject(keep);
            keep->GetEventHandler()->ProcessEvent(click);
            return;
        }
        // Any other key, or Escape with a modifier or with the keep button disabled, goes on to
        // the default handling.
        event.Skip();
    });
}

}  // namespace ovik::pcsign

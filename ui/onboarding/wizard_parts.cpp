#include "ui/onboarding/wizard_parts.h"

#include <wx/dcclient.h>
#include <wx/hyperlink.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/wrapsizer.h>

#include <utility>

#include "platform/accessibility.h"
#include "ui/framework/accessible_text.h"
#include "ui/framework/layout.h"
#include "ui/framework/my_msg_dialog.h"
#include "ui/framework/plain_panel.h"

namespace ovik::pcsign {

const wxColour& WizardGrey() {
    static const wxColour grey(128, 128, 128);
    return grey;
}

const wxColour& WizardBorder() {
    static const wxColour border(200, 200, 200);
    return border;
}

const wxColour& WizardLink() {
    static const wxColour link(15, 108, 189);
    return link;
}

wxFont WizardFont(wxWindow* window, int points, bool semiBold) {
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetWeight(semiBold ? wxFONTWEIGHT_SEMIBOLD : wxFONTWEIGHT_NORMAL);
    return font;
}

namespace {

void fitToText(wxStaticText* text) {
    wxClientDC dc(text);
    dc.SetFont(text->GetFont());
    text->SetMinSize(dc.GetMultiLineTextExtent(text->GetLabelText()));
}

}  // namespace

wxStaticText* CreateWizardText(wxWindow* parent, int id, const wxString& text, int points,
                               bool semiBold, int wrapWidth) {
    auto* label = new wxStaticText(parent, id, text);
    label->SetFont(WizardFont(label, points, semiBold));
    label->SetForegroundColour(*wxBLACK);
    if (wrapWidth > 0) {
        label->Wrap(wrapWidth);
    }
    fitToText(label);
    return label;
}

wxPanel* CreateWizardLinkLine(wxWindow* parent, const wxString& markup, const wxString& address) {
    auto* panel = new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxBORDER_NONE);
    panel->SetBackgroundColour(*wxWHITE);
    auto* sizer =
        new wxWrapSizer(wxHORIZONTAL, wxEXTEND_LAST_ON_EACH_LINE | wxREMOVE_LEADING_SPACES);
    const std::vector<TextSegment> segments = ParseLinkMarkup(markup);
    for (const TextSegment& segment : segments) {
        wxWindow* piece = nullptr;
        if (segment.isLink) {
            auto* link = new wxGenericHyperlinkCtrl(
                panel, wxID_ANY, segment.text, address, wxDefaultPosition, wxDefaultSize,
                wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU | wxBORDER_NONE, wxS("hyperlink"));
            link->SetFont(WizardFont(link, 12, false));
            link->SetNormalColour(WizardLink());
            link->SetHoverColour(WizardLink());
            link->SetVisitedColour(WizardLink());
            link->SetBackgroundColour(*wxWHITE);
            link->SetInitialSize(wxDefaultSize);
            DescribeLink(link);
            piece = link;
        } else {
            // A translation may hold "&", which a label would take for a mnemonic.
            wxStaticText* text = CreateWizardText(
                panel, wxID_ANY, wxControl::EscapeMnemonics(segment.text), 12, false);
            text->SetBackgroundColour(*wxWHITE);
            piece = text;
        }
        sizer->Add(piece, 0, wxALIGN_CENTER_VERTICAL);
    }
    panel->SetSizer(sizer);
    DescribeSentence(panel, SegmentsSentence(segments));
    return panel;
}

std::vector<wxStaticText*> WrapWizardText(wxWindow* parent, const wxString& text, int maxWidth,
                                          int points, bool semiBold) {
    std::vector<wxStaticText*> out;
    WrapToLabels(text, maxWidth, points, semiBold, parent, out);
    // A GTK label's best width can fall short of its text once its font is changed; each line
    // is as wide as its text in the font it is drawn with.
    for (wxStaticText* label : out) {
        fitToText(label);
    }
    return out;
}

wxPanel* CreateWizardLine(wxWindow* parent) {
    auto* line = new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    line->SetMinSize(wxSize(-1, parent->FromDIP(1)));
    line->SetMaxSize(wxSize(-1, parent->FromDIP(1)));
    line->SetBackgroundColour(WizardBorder());
    return line;
}

RoundedPanel* CreateWizardCard(wxWindow* parent) {
    auto* card = new RoundedPanel(parent, wxID_ANY, wxTAB_TRAVERSAL, 8.0);
    card->SetBackgroundColour(*wxWHITE);
    card->SetBorderColour(WizardBorder());
    return card;
}

my_wxButton* CreateWizardButton(wxWindow* parent, int id, const wxString& label, ButtonKind kind) {
    auto* button = new my_wxButton(parent, id, wxControl::EscapeMnemonics(label));
    if (kind != Primary) {
        button->SetKind(kind);
    }
    button->SetFont(WizardFont(button, 12, true));
    button->SetCursor(wxCursor(wxCURSOR_HAND));
    // At least 120 x 42 DIP, wider for a longer label.
    button->InvalidateBestSize();
    const wxSize best = button->GetBestSize();
    const wxSize least = parent->FromDIP(wxSize(120, 42));
    button->SetMinSize(wxSize(std::max(best.x, least.x), std::max(best.y, least.y)));
    return button;
}

WizardHead CreateWizardHead(wxDialog* dialog, wxWindow* parent, const wxString& caption,
                            std::int32_t step) {
    WizardHead head;
    auto* panel = new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    panel->SetBackgroundColour(*wxWHITE);

    const int d20 = panel->FromDIP(20);
    head.stop = CreateWizardText(panel, kWizardStopId, _("Stop activation"), 14, false);
    // With larger text (or a longer translation) the title wraps rather than pushing "Stop
    // activation" out of the dialog.
    const int titleWidth = dialog->GetClientSize().x - 3 * d20 - head.stop->GetMinSize().x;
    auto* title = CreateWizardText(panel, wxID_ANY, _("Create your signing certificate"), 20, true,
                                   titleWidth);
    head.stop->SetCursor(wxCursor(wxCURSOR_HAND));
    auto* captionText = CreateWizardText(panel, wxID_ANY, caption, 12, false);

    head.progress = new CustomProgressBar(panel);
    head.progress->SetId(kWizardProgressId);
    head.progress->height = 8;
    head.progress->SetMinSize(wxSize(-1, panel->FromDIP(8)));
    head.progress->stepCount = 3;
    head.progress->currentStep = step;
    head.progress->value = step >= 3 ? 1.0 : static_cast<double>(step) / 3.0;
    head.progress->SetBackgroundColour(*wxWHITE);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(title, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, d20);
    row->AddStretchSpacer();
    row->Add(head.stop, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, d20);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(d20);
    column->Add(row, 0, wxEXPAND);
    column->AddSpacer(panel->FromDIP(6));
    column->Add(captionText, 0, wxLEFT, d20);
    column->AddSpacer(panel->FromDIP(8));
    column->Add(head.progress, 0, wxEXPAND | wxLEFT | wxRIGHT, d20);
    column->AddSpacer(panel->FromDIP(8));
    panel->SetSizer(column);

    head.stop->Bind(wxEVT_LEFT_UP, [dialog, stop = head.stop](wxMouseEvent&) {
        if (stop->IsEnabled() && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        }
    });
    // "Stop activation" is a text, out of the keyboard's reach: Escape stops as it does.
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog, stop = head.stop](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
            if (stop->IsEnabled() && dialog->IsModal()) {
                dialog->EndModal(wxID_CANCEL);
            }
            return;
        }
        event.Skip();
    });
    // A screen reader announces a new window by its name: the step, not the program's name.
    platform::setAccessibleName(dialog, caption);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 0, wxEXPAND);
    sizer->Add(CreateWizardLine(parent), 0, wxEXPAND);
    sizer->AddSpacer(d20);
    head.sizer = sizer;
    return head;
}

ConsentBox::ConsentBox(wxCheckBox* box, std::vector<wxStaticText*> lines, my_wxButton* confirm,
                       Toggle toggle)
    : box_(box), lines_(std::move(lines)), confirm_(confirm) {
    box_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Sync(); });
    // The box has no label of its own: it reads as its text beside it, unwrapped.
    wxString text;
    for (const wxStaticText* line : lines_) {
        text += (text.empty() ? wxString() : wxString(wxS(" "))) + line->GetLabelText();
    }
    text.Replace(wxS("\n"), wxS(" "));
    platform::setAccessibleName(box_, text);
    const wxEventTypeTag<wxMouseEvent> type =
        toggle == Toggle::OnPress ? wxEVT_LEFT_DOWN : wxEVT_LEFT_UP;
    for (wxStaticText* line : lines_) {
        line->SetCursor(wxCursor(wxCURSOR_HAND));
        line->Bind(type, &ConsentBox::OnText, this);
        if (toggle == Toggle::OnPress) {
            // The toolkit turns the second press of a quick pair into a double click alone; each
            // press still toggles, as on the box itself.
            line->Bind(wxEVT_LEFT_DCLICK, &ConsentBox::OnText, this);
        }
    }
    Sync();
}

void ConsentBox::OnText(wxMouseEvent&) {
    // A busy step has its box disabled: the text then changes nothing.
    if (!box_->IsEnabled()) {
        return;
    }
    box_->SetValue(!box_->GetValue());
    Sync();
}

void ConsentBox::Sync() {
    const bool ticked = box_->GetValue();
    for (wxStaticText* line : lines_) {
        line->SetForegroundColour(ticked ? *wxBLACK : WizardGrey());
        line->Refresh();
    }
    confirm_->Enable(ticked);
}

wxCheckBox* CreateConsentCheckBox(wxWindow* parent, int id) {
    auto* box =
        new wxCheckBox(parent, id, wxString(), wxDefaultPosition, parent->FromDIP(wxSize(20, 20)));
    box->SetCursor(wxCursor(wxCURSOR_HAND));
    return box;
}

bool ShowStepFailure(wxWindow* dialog, const StepFailure& failure, const wxString& what) {
    if (failure.error) {
        try {
            std::rethrow_exception(failure.error);
        } catch (const OvikException& e) {
            MyErrMsgDialog box(dialog, e, kOnboardingContext, -1);
            box.ShowModal();
            return failure.endsWizard;
        } catch (...) {
            // Only the program's exceptions are kept whole; nothing else arrives here.
        }
    }
    wxMessageBox(what + wxS(": ") + wxString::FromUTF8(failure.text), _("Error"),
                 wxOK | wxICON_ERROR, dialog);
    return false;
}

namespace {

// Hiding the close button is only a hint to the window manager, which may still send a close;
// while the step works it is refused, as the account dialog does. The step's own ending (a
// requested close) does not pass here.
void refuseCloseWhileBusy(wxCloseEvent& event) {
    if (event.CanVeto()) {
        event.Veto();
    } else {
        event.Skip();
    }
}

}  // namespace

void SetWizardBusy(wxDialog* dialog, bool busy) {
    EnableControls(dialog, !busy);
    dialog->EnableCloseButton(!busy);
    dialog->Unbind(wxEVT_CLOSE_WINDOW, &refuseCloseWhileBusy);
    if (busy) {
        dialog->Bind(wxEVT_CLOSE_WINDOW, &refuseCloseWhileBusy);
    }
}

}  // namespace ovik::pcsign

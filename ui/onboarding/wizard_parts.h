#pragma once
// What the three steps of the onboarding wizard share: the head with "Stop activation" and the
// progress bar, the card and line pieces, the consent box whose label follows its state, and the
// way a failed service call is shown.
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/errors.h"
#include "flows/wizard_steps.h"
#include "ui/framework/my_button.h"
#include "ui/framework/widgets.h"

namespace ovik::pcsign {

// Identifiers of the shared pieces, for the dialogs' own lookups and for tests.
inline constexpr int kWizardStopId = 7090;
inline constexpr int kWizardProgressId = 7091;
inline constexpr int kWizardConsentLineId = 7092;  // every line of a wrapped consent text

const wxColour& WizardGrey();    // (128, 128, 128): an unticked consent
const wxColour& WizardBorder();  // (200, 200, 200): cards and lines
const wxColour& WizardLink();    // (15, 108, 189): links, also while hovered

// The window's font at that size; semi-bold is weight 600.
wxFont WizardFont(wxWindow* window, int points, bool semiBold);

// A static text in the window font at that size, sized to its text as that font draws it (a
// static text's own best size does not follow a font set after its creation on GTK). With a
// positive wrap width (pixels) the text is word-wrapped to it.
wxStaticText* CreateWizardText(wxWindow* parent, int id, const wxString& text, int points,
                               bool semiBold, int wrapWidth = -1);
// WrapToLabels, with each line's label sized to its text.
std::vector<wxStaticText*> WrapWizardText(wxWindow* parent, const wxString& text, int maxWidth,
                                          int points, bool semiBold);

// A white line of plain text and one link from ParseLinkMarkup's markup ("Read the [[privacy
// statement]]."): the plain words black, the link in the link colour, both 12 points, each piece
// directly after the previous one, wrapped when too long. Every link segment opens `address`.
wxPanel* CreateWizardLinkLine(wxWindow* parent, const wxString& markup, const wxString& address);

// A borderless panel 1 DIP high in the border colour, to be expanded horizontally.
wxPanel* CreateWizardLine(wxWindow* parent);
// A white rounded card (radius 8, tab traversal).
RoundedPanel* CreateWizardCard(wxWindow* parent);
// A Primary (or other kind) button with the hand cursor and a semi-bold 12-point font.
my_wxButton* CreateWizardButton(wxWindow* parent, int id, const wxString& label,
                                ButtonKind kind = Primary);

// The head of a step: title and "Stop activation", the step caption and the progress bar, then a
// line and 20 DIP of space. A release of the left button on "Stop activation" (while it is
// enabled), or Escape, ends the dialog's modal loop with wxID_CANCEL. The dialog's accessible
// name becomes the caption, which a screen reader announces when the step shows.
struct WizardHead {
    wxSizer* sizer = nullptr;
    wxStaticText* stop = nullptr;
    CustomProgressBar* progress = nullptr;
};
WizardHead CreateWizardHead(wxDialog* dialog, wxWindow* parent, const wxString& caption,
                            std::int32_t step);

// A label-less check box and its text, which is also the box's accessible name. Ticking colours the
// text black and enables the confirm button, unticking colours it grey and disables the button. A
// press (or a release) of the left button on the text toggles the box while the box is enabled.
class ConsentBox {
  public:
    enum class Toggle { OnPress, OnRelease };
    // `lines` are the text's controls (one label, or the lines of WrapToLabels).
    ConsentBox(wxCheckBox* box, std::vector<wxStaticText*> lines, my_wxButton* confirm,
               Toggle toggle);

    bool IsTicked() const { return box_->GetValue(); }
    // Colours and the button's state from the box.
    void Sync();

  private:
    void OnText(wxMouseEvent& event);

    wxCheckBox* box_;
    std::vector<wxStaticText*> lines_;
    my_wxButton* confirm_;
};

// The check box of a consent: no label, 20 x 20 DIP, hand cursor.
wxCheckBox* CreateConsentCheckBox(wxWindow* parent, int id);

// Shows the failure on `dialog`: an OvikException in the error dialog with the wizard's context
// (1100), any other in a message box "<what>: <text>". Returns true when the dialog must end with
// wxID_CANCEL, which is after a server error (failure.endsWizard).
bool ShowStepFailure(wxWindow* dialog, const StepFailure& failure, const wxString& what);

// The wizard's way to leave busy: every control and the close box enabled or disabled.
void SetWizardBusy(wxDialog* dialog, bool busy);

}  // namespace ovik::pcsign

#pragma once
// What a screen reader learns about the controls we draw ourselves. A drawn control is a plain
// window to the toolkit, so the accessibility bus would see it without a role, a name or an
// action; these calls give it what a native control of that kind would report. Only the GUI
// thread calls them.
#include <functional>

class wxString;
class wxWindow;

namespace ovik::pcsign::platform {

// Group: a panel of controls that belong together, named after what they are about.
enum class AccessibleRole { PushButton, Link, CheckBox, RadioButton, Image, Label, Group };

// The role and the name (the control's visible text) of a control.
void describeAccessible(wxWindow* window, AccessibleRole role, const wxString& name);

// Renames a control, e.g. after its visible text changed.
void setAccessibleName(wxWindow* window, const wxString& name);

// The one action ("click") that assistive technology may invoke on the control. `press` runs
// later on the GUI thread, as a click would, and never after the window is gone: the bus waits
// for the action's answer, and a press may open a modal dialog.
void setAccessibleAction(wxWindow* window, std::function<void()> press);

// The window reads as the one text `text` (a sentence built from a label per word): of its
// children only those with an action (its links) stay visible to assistive technology.
void readAsOneText(wxWindow* window, const wxString& text);

}  // namespace ovik::pcsign::platform

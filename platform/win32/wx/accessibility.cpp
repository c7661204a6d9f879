#include "platform/accessibility.h"

#include <wx/access.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/window.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A drawn control is a plain window to Windows: the standard accessible that the system makes for
// it (a "client" without a name) is what a screen reader would read. The window's accessible
// becomes this one, which answers what it was told (role, name, action, a sentence read as one
// text) and hands everything else (location, navigation, a native control's own role and state)
// to that standard accessible. The window owns it and deletes it with itself; a screen reader that
// still holds it afterwards gets failures, not a dangling window.
namespace ovik::pcsign::platform {
namespace {

wxAccRole msaaRole(AccessibleRole role) {
    switch (role) {
        case AccessibleRole::PushButton:
            return wxROLE_SYSTEM_PUSHBUTTON;
        case AccessibleRole::Link:
            return wxROLE_SYSTEM_LINK;
        case AccessibleRole::CheckBox:
            return wxROLE_SYSTEM_CHECKBUTTON;
        case AccessibleRole::RadioButton:
            return wxROLE_SYSTEM_RADIOBUTTON;
        case AccessibleRole::Image:
            return wxROLE_SYSTEM_GRAPHIC;
        case AccessibleRole::Label:
            return wxROLE_SYSTEM_STATICTEXT;
        case AccessibleRole::Group:
            return wxROLE_SYSTEM_GROUPING;
    }
    return wxROLE_SYSTEM_CLIENT;
}

class DrawnAccessible : public wxAccessible {
  public:
    explicit DrawnAccessible(wxWindow* window) : wxAccessible(window) {}

    std::optional<AccessibleRole> role;
    std::optional<wxString> name;
    std::function<void()> press;
    bool oneText = false;

    wxAccStatus GetRole(int childId, wxAccRole* out) override {
        if (childId != wxACC_SELF || !role) {
            return wxACC_NOT_IMPLEMENTED;
        }
        *out = msaaRole(*role);
        return wxACC_OK;
    }

    wxAccStatus GetName(int childId, wxString* out) override {
        if (childId != wxACC_SELF || !name) {
            return wxACC_NOT_IMPLEMENTED;
        }
        *out = *name;
        return wxACC_OK;
    }

    // A control only renamed (a native one) keeps the state the system reads from it.
    wxAccStatus GetState(int childId, long* out) override {
        wxWindow* window = GetWindow();
        if (childId != wxACC_SELF || !role || !window) {
            return wxACC_NOT_IMPLEMENTED;
        }
        long state = 0;
        if (!window->IsEnabled()) {
            state |= wxACC_STATE_SYSTEM_UNAVAILABLE;
        } else if (window->AcceptsFocus()) {
            state |= wxACC_STATE_SYSTEM_FOCUSABLE;
        }
        if (window->HasFocus()) {
            state |= wxACC_STATE_SYSTEM_FOCUSED;
        }
        if (!window->IsShownOnScreen()) {
            state |= wxACC_STATE_SYSTEM_INVISIBLE;
        }
        if (checked(*window)) {
            state |= wxACC_STATE_SYSTEM_CHECKED;
        }
        *out = state;
        return wxACC_OK;
    }

    wxAccStatus GetDefaultAction(int childId, wxString* out) override {
        if (childId != wxACC_SELF) {
            return wxACC_NOT_IMPLEMENTED;
        }
        if (!press) {
            return role ? wxACC_NOT_SUPPORTED : wxACC_NOT_IMPLEMENTED;
        }
        *out = actionName();
        return wxACC_OK;
    }

    // The press runs later, as a click would: the caller (a screen reader in another process)
    // waits for this answer, and a press may open a modal dialog. Calls queued to a window are
    // discarded with it, and one that comes due while it is being destroyed does nothing.
    wxAccStatus DoDefaultAction(int childId) override {
        wxWindow* window = GetWindow();
        if (childId != wxACC_SELF) {
            return wxACC_NOT_IMPLEMENTED;
        }
        if (!press) {
            return role ? wxACC_NOT_SUPPORTED : wxACC_NOT_IMPLEMENTED;
        }
        if (!window || !window->IsEnabled()) {
            return wxACC_FAIL;
        }
        window->CallAfter([window, press = press] {
            if (!window->IsBeingDeleted() && window->IsEnabled()) {
                press();
            }
        });
        return wxACC_OK;
    }

    // A sentence's children are its links; its word labels are no objects of their own.
    wxAccStatus GetChildCount(int* count) override {
        if (!oneText) {
            return wxACC_NOT_IMPLEMENTED;
        }
        *count = static_cast<int>(keptChildren().size());
        return wxACC_OK;
    }

    wxAccStatus GetChild(int childId, wxAccessible** child) override {
        if (!oneText) {
            return wxACC_NOT_IMPLEMENTED;
        }
        if (childId == wxACC_SELF) {
            *child = this;
            return wxACC_OK;
        }
        const std::vector<wxWindow*> kept = keptChildren();
        if (childId < 0 || static_cast<std::size_t>(childId) > kept.size()) {
            return wxACC_INVALID_ARG;
        }
        *child = kept[static_cast<std::size_t>(childId - 1)]->GetAccessible();
        return wxACC_OK;
    }

    // A link of a sentence names the sentence as its parent, where the system would name its own
    // window.
    wxAccStatus GetParent(wxAccessible** parent) override {
        wxWindow* window = GetWindow();
        wxWindow* up = window ? window->GetParent() : nullptr;
        auto* sentence = up ? dynamic_cast<DrawnAccessible*>(up->GetAccessible()) : nullptr;
        if (!sentence || !sentence->oneText) {
            return wxACC_NOT_IMPLEMENTED;
        }
        *parent = sentence;
        return wxACC_OK;
    }

    // Over a sentence the pointer finds one of its links or the sentence, never a single word.
    wxAccStatus HitTest(const wxPoint& point, int* childId, wxAccessible** child) override {
        wxWindow* window = GetWindow();
        if (!oneText || !window) {
            return wxACC_NOT_IMPLEMENTED;
        }
        for (wxWindow* kept : keptChildren()) {
            if (kept->GetScreenRect().Contains(point)) {
                *child = kept->GetAccessible();
                return wxACC_OK;
            }
        }
        if (window->GetScreenRect().Contains(point)) {
            *childId = wxACC_SELF;
            *child = this;
            return wxACC_OK;
        }
        *childId = wxACC_SELF;
        *child = nullptr;
        return wxACC_FALSE;
    }

  private:
    std::vector<wxWindow*> keptChildren() {
        std::vector<wxWindow*> kept;
        if (wxWindow* window = GetWindow()) {
            for (wxWindow* child : window->GetChildren()) {
                auto* a = dynamic_cast<DrawnAccessible*>(child->GetAccessible());
                if (a && a->press) {
                    kept.push_back(child);
                }
            }
        }
        return kept;
    }

    // What Windows' own controls of the kind call their action.
    wxString actionName() {
        switch (role.value_or(AccessibleRole::PushButton)) {
            case AccessibleRole::Link:
                return _("Jump");
            case AccessibleRole::CheckBox:
                return checked(*GetWindow()) ? _("Uncheck") : _("Check");
            case AccessibleRole::RadioButton:
                return _("Check");
            default:
                return _("Press");
        }
    }

    bool checked(const wxWindow& window) const {
        if (role == AccessibleRole::CheckBox) {
            const auto* box = dynamic_cast<const wxCheckBox*>(&window);
            return box && box->IsChecked();
        }
        if (role == AccessibleRole::RadioButton) {
            const auto* radio = dynamic_cast<const wxRadioButton*>(&window);
            return radio && radio->GetValue();
        }
        return false;
    }
};

// The window's accessible of our kind, made with its first addition. A window that already has
// an accessible of the toolkit's keeps it.
DrawnAccessible* accessibleFor(wxWindow* window) {
    if (!window) {
        return nullptr;
    }
    wxAccessible* current = window->GetAccessible();
    if (auto* ours = dynamic_cast<DrawnAccessible*>(current)) {
        return ours;
    }
    if (current) {
        wxLogDebug("%s has an accessible of its own", window->GetName());
        return nullptr;
    }
    auto created = std::make_unique<DrawnAccessible>(window);
    DrawnAccessible* ours = created.get();
    window->SetAccessible(created.release());  // the window deletes it
    return ours;
}

// A screen reader keeps the objects it read; it reads a name again when told that it changed (the
// system tells it so for a native control's text, not for what we draw or name ourselves).
void rename(wxWindow* window, DrawnAccessible& accessible, const wxString& name) {
    if (accessible.name == name) {
        return;
    }
    const bool named = accessible.name.has_value();
    accessible.name = name;
    if (wxTheApp && (named || window->IsShownOnScreen())) {
        wxAccessible::NotifyEvent(wxACC_EVENT_OBJECT_NAMECHANGE, window, wxOBJID_CLIENT,
                                  wxACC_SELF);
    }
}

}  // namespace

void describeAccessible(wxWindow* window, AccessibleRole role, const wxString& name) {
    if (DrawnAccessible* a = accessibleFor(window)) {
        a->role = role;
        rename(window, *a, name);
    }
}

void setAccessibleName(wxWindow* window, const wxString& name) {
    if (DrawnAccessible* a = accessibleFor(window)) {
        rename(window, *a, name);
    }
}

void setAccessibleAction(wxWindow* window, std::function<void()> press) {
    if (DrawnAccessible* a = accessibleFor(window)) {
        a->press = std::move(press);
    }
}

void readAsOneText(wxWindow* window, const wxString& text) {
    if (DrawnAccessible* a = accessibleFor(window)) {
        a->oneText = true;
    }
    describeAccessible(window, AccessibleRole::Label, text);
}

}  // namespace ovik::pcsign::platform

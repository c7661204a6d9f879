#include "platform/accessibility.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <wx/log.h>
#include <wx/window.h>

#include <memory>
#include <vector>

// The accessible of every generic wx window (a GtkFixed subclass, whose accessible GTK makes a
// plain container) becomes this subclass, which adds what GTK's own buttons report and a drawn
// control lacks: an action and, for a sentence of word labels, children limited to its links.
// What a window adds is kept on its widget; a window without additions reads as before.
extern "C" {
struct ScrivoAccessible {
    GtkContainerAccessible parent;
};
struct ScrivoAccessibleClass {
    GtkContainerAccessibleClass parent_class;
};
}

namespace {

struct Additions {
    wxWindow* window = nullptr;
    std::function<void()> press;
    bool oneText = false;
};

GQuark additionsQuark() {
    static const GQuark quark = g_quark_from_static_string("scrivo-accessible-additions");
    return quark;
}

Additions* additionsOf(GtkWidget* widget) {
    return widget ? static_cast<Additions*>(g_object_get_qdata(G_OBJECT(widget), additionsQuark()))
                  : nullptr;
}

Additions* additionsOf(AtkObject* accessible) {
    return additionsOf(gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)));
}

}  // namespace

static void scrivo_accessible_action_init(AtkActionIface* iface);
G_DEFINE_TYPE_WITH_CODE(ScrivoAccessible, scrivo_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, scrivo_accessible_action_init))

namespace {

// The children assistive technology sees: for a sentence only those with an action.
std::vector<GtkWidget*> visibleChildren(AtkObject* accessible) {
    std::vector<GtkWidget*> kept;
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    if (!widget || !GTK_IS_CONTAINER(widget)) {
        return kept;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it; it = it->next) {
        auto* child = static_cast<GtkWidget*>(it->data);
        if (const Additions* a = additionsOf(child); a && a->press) {
            kept.push_back(child);
        }
    }
    g_list_free(children);
    return kept;
}

gint nChildren(AtkObject* accessible) {
    const Additions* a = additionsOf(accessible);
    if (!a || !a->oneText) {
        return ATK_OBJECT_CLASS(scrivo_accessible_parent_class)->get_n_children(accessible);
    }
    return static_cast<gint>(visibleChildren(accessible).size());
}

AtkObject* refChild(AtkObject* accessible, gint i) {
    const Additions* a = additionsOf(accessible);
    if (!a || !a->oneText) {
        return ATK_OBJECT_CLASS(scrivo_accessible_parent_class)->ref_child(accessible, i);
    }
    const std::vector<GtkWidget*> kept = visibleChildren(accessible);
    if (i < 0 || static_cast<std::size_t>(i) >= kept.size()) {
        return nullptr;
    }
    return ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(kept[static_cast<std::size_t>(i)])));
}

gint nActions(AtkAction* action) {
    const Additions* a = additionsOf(ATK_OBJECT(action));
    return a && a->press ? 1 : 0;
}

const gchar* actionName(AtkAction* action, gint i) {
    return i == 0 && nActions(action) == 1 ? "click" : nullptr;
}

gboolean doAction(AtkAction* action, gint i) {
    const Additions* a = additionsOf(ATK_OBJECT(action));
    if (i != 0 || !a || !a->press || !a->window || !a->window->IsEnabled()) {
        return FALSE;
    }
    // Pending calls of a window die with it.
    a->window->CallAfter(a->press);
    return TRUE;
}

}  // namespace

static void scrivo_accessible_class_init(ScrivoAccessibleClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = nChildren;
    atk->ref_child = refChild;
}

static void scrivo_accessible_init(ScrivoAccessible*) {}

static void scrivo_accessible_action_init(AtkActionIface* iface) {
    iface->get_n_actions = nActions;
    iface->get_name = actionName;
    iface->do_action = doAction;
}

namespace ovik::pcsign::platform {
namespace {

GtkWidget* widgetOf(wxWindow* window) {
    return window ? static_cast<GtkWidget*>(window->GetHandle()) : nullptr;
}

// The window's accessible, of our kind when the window is a generic one; nullptr without a widget.
AtkObject* accessibleOf(wxWindow* window) {
    GtkWidget* widget = widgetOf(window);
    if (!widget) {
        return nullptr;
    }
    if (GTK_IS_FIXED(widget)) {
        // Each call repeats what the first did; GTK only checks that ours derives from its type.
        gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(widget),
                                             scrivo_accessible_get_type());
    }
    return gtk_widget_get_accessible(widget);
}

// What the window adds; created with its first addition, freed with its widget.
Additions* additionsFor(wxWindow* window) {
    GtkWidget* widget = widgetOf(window);
    if (!widget) {
        return nullptr;
    }
    if (Additions* a = additionsOf(widget)) {
        return a;
    }
    auto created = std::make_unique<Additions>();
    created->window = window;
    Additions* a = created.get();
    g_object_set_qdata_full(G_OBJECT(widget), additionsQuark(), created.release(), [](gpointer p) {
        std::unique_ptr<Additions>(static_cast<Additions*>(p));
    });
    AtkObject* accessible = accessibleOf(window);
    if (accessible && !G_TYPE_CHECK_INSTANCE_TYPE(accessible, scrivo_accessible_get_type())) {
        wxLogDebug("accessible of %s made before its additions", window->GetName());
    }
    return a;
}

void findToggleButton(GtkWidget* widget, gpointer found) {
    auto** button = static_cast<GtkWidget**>(found);
    if (*button) {
        return;
    }
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
        *button = widget;
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), findToggleButton, found);
    }
}

// The button inside a choice list (a GtkComboBox), which takes the keyboard focus for the list.
// GTK's accessible of the list does not list it, and it reads as a toggle button without a name:
// a screen reader announced nothing when the list got the focus. Null for other widgets.
GtkWidget* choiceButton(GtkWidget* widget) {
    GtkWidget* button = nullptr;
    if (widget && GTK_IS_COMBO_BOX(widget)) {
        // forall: the button is one of the list's own internal children.
        gtk_container_forall(GTK_CONTAINER(widget), findToggleButton, &button);
    }
    return button;
}

AtkRole atkRole(AccessibleRole role) {
    switch (role) {
        case AccessibleRole::PushButton:
            return ATK_ROLE_PUSH_BUTTON;
        case AccessibleRole::Link:
            return ATK_ROLE_LINK;
        case AccessibleRole::CheckBox:
            return ATK_ROLE_CHECK_BOX;
        case AccessibleRole::RadioButton:
            return ATK_ROLE_RADIO_BUTTON;
        case AccessibleRole::Image:
            return ATK_ROLE_IMAGE;
        case AccessibleRole::Label:
            return ATK_ROLE_LABEL;
        case AccessibleRole::Group:
            return ATK_ROLE_PANEL;
    }
    return ATK_ROLE_UNKNOWN;
}

}  // namespace

void describeAccessible(wxWindow* window, AccessibleRole role, const wxString& name) {
    additionsFor(window);
    if (AtkObject* accessible = accessibleOf(window)) {
        atk_object_set_role(accessible, atkRole(role));
        atk_object_set_name(accessible, name.utf8_str());
    }
}

void setAccessibleName(wxWindow* window, const wxString& name) {
    if (AtkObject* accessible = accessibleOf(window)) {
        atk_object_set_name(accessible, name.utf8_str());
    }
    // A choice list reads as the list where GTK puts the keyboard focus in it too.
    if (GtkWidget* button = choiceButton(widgetOf(window))) {
        AtkObject* inner = gtk_widget_get_accessible(button);
        atk_object_set_role(inner, ATK_ROLE_COMBO_BOX);
        atk_object_set_name(inner, name.utf8_str());
    }
}

void setAccessibleAction(wxWindow* window, std::function<void()> press) {
    if (Additions* a = additionsFor(window)) {
        a->press = std::move(press);
    }
}

void readAsOneText(wxWindow* window, const wxString& text) {
    if (Additions* a = additionsFor(window)) {
        a->oneText = true;
    }
    describeAccessible(window, AccessibleRole::Label, text);
}

}  // namespace ovik::pcsign::platform

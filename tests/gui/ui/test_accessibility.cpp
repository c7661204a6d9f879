// What assistive technology reads of the controls we draw: the ATK objects that GTK hands the
// accessibility bus, read in the process (role, name, action, focusability, children), and the
// keys that press a drawn control.
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>

#include <functional>
#include <string>

#include "fixture.h"
#include "platform/accessibility.h"
#include "ui/framework/accessible_text.h"
#include "ui/framework/layout.h"
#include "ui/framework/my_button.h"
#include "ui/framework/widgets.h"
#include "ui/home/choice_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

// Under wxGTK, GetHandle is the window's GtkWidget, and GTK hands back that widget's ATK object.
// The widget keeps its own reference, so callers here never unref the result.
AtkObject* accessibleOf(wxWindow* window) {
    return gtk_widget_get_accessible(static_cast<GtkWidget*>(window->GetHandle()));
}

// atk_object_get_name returns null when no name is set. Mapping null to an empty wxString turns an
// unnamed control into a plain mismatch against the expected name, rather than a crash.
wxString nameOf(AtkObject* accessible) {
    const char* name = atk_object_get_name(accessible);
    return name ? wxString::FromUTF8(name) : wxString();
}

// Objects that do not implement AtkAction (labels, for example) count as zero actions. This keeps
// ATK_ACTION from ever being applied to a non-action.
int actionsOf(AtkObject* accessible) {
    return ATK_IS_ACTION(accessible) ? atk_action_get_n_actions(ATK_ACTION(accessible)) : 0;
}

bool hasState(AtkObject* accessible, AtkStateType state) {
    // The state set comes back with a new reference. It is released after the one lookup,
    // otherwise every call would leak a set.
    AtkStateSet* states = atk_object_ref_state_set(accessible);
    const bool has = atk_state_set_contains_state(states, state);
    g_object_unref(states);
    return has;
}

// Every colour is fixed, so callers vary only the title and the suffix. With an empty suffix the
// accessible name is the title alone; otherwise the two are joined by one space, as in "Use eID"
// versus the suffixed card in the table below.
ChoiceCardPanel* makeCard(wxWindow* parent, const wxString& title, const wxString& suffix) {
    return new ChoiceCardPanel(parent, wxID_ANY, wxBitmap(), title, suffix, wxColour(15, 108, 189),
                               wxColour(12, 96, 168), wxColour(9, 80, 145), *wxWHITE,
                               wxColour(220, 53, 69));
}

// presses is shared by every control passed to count. Tests reset it before each measurement.
// Binding the same control twice would count each press twice.
class AccessibleTest : public WidgetFrame {
  protected:
    int presses = 0;
    void count(wxWindow* control) {
        control->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++presses; });
    }
};

// One row per kind of drawn control: a factory that builds it into the given parent, and what ATK
// must report for it.
struct DrawnControl {
    std::string what;
    std::function<wxWindow*(wxWindow*)> make;
    AtkRole role;
    wxString name;
    bool pressable;  // one "click" action, and a place for the keyboard
};

TEST_F(AccessibleTest, EachDrawnControlReadsAsItsKindWithItsVisibleText) {
    // The link line's factory captures this vector by reference, so it is declared before the
    // table and outlives every call to make.
    const std::vector<TextSegment> terms = ParseLinkMarkup(
        "By continuing, you agree to our [[terms and conditions]] and [[privacy statement]]");
    const DrawnControl controls[] = {
        {"filled button", [](wxWindow* p) { return new my_wxButton(p, wxID_ANY, "Continue"); },
         ATK_ROLE_PUSH_BUTTON, "Continue", true},
        {"outlined button with a mnemonic",
         [](wxWindow* p) {
             // The '&' marks a mnemonic and must not reach the accessible name, which is expected
             // as "Skip".
             auto* b = new my_wxButton(p, wxID_ANY, "&Skip");
             b->SetKind(Secondary);
             return b;
         },
         ATK_ROLE_PUSH_BUTTON, "Skip", true},
        {"choice card", [](wxWindow* p) { return makeCard(p, "Use eID", ""); },
         ATK_ROLE_PUSH_BUTTON, "Use eID", true},
        {"choice card with its suffix",
         [](wxWindow* p) { return makeCard(p, "Use Walleto", "(temporarily unavailable)"); },
         ATK_ROLE_PUSH_BUTTON, "Use Walleto (temporarily unavailable)", true},
        {"hyperlink",
         [](wxWindow* p) {
             // DescribeLink is applied before the control is returned, and the expected role is a
             // link rather than the generic control's default.
             auto* link = new wxGenericHyperlinkCtrl(p, wxID_ANY, "eID Card reader website",
                                                     "https://example.org/");
             DescribeLink(link);
             return link;
         },
         ATK_ROLE_LINK, "eID Card reader website", true},
        {"step badge", [](wxWindow* p) { return new StepBadge(p, 2, false); }, ATK_ROLE_LABEL, "2",
         false},
        {"link line",
         [&terms](wxWindow* p) {
             return CreateLinkLine(p, terms, {"https://a.example/", "https://b.example/"}, 200);
         },
         ATK_ROLE_LABEL,
         "By continuing, you agree to our terms and conditions and privacy statement", false},
        {"emphasis line",
         [](wxWindow* p) {
             // The format has two spaces before "in", while the expected name has one. Runs of
             // spaces collapse because the name is rebuilt from words joined by single spaces.
             return CreateEmphasisLine(p, "Use the %s button  in the bottom left", "Settings", 150);
         },
         ATK_ROLE_LABEL, "Use the Settings button in the bottom left", false},
    };
    // Controls are built on the frame without showing it, so each check reads the ATK object as
    // created. All of them stay in the frame for the rest of the test.
    for (const DrawnControl& c : controls) {
        SCOPED_TRACE(c.what);
        wxWindow* control = c.make(frame);
        AtkObject* accessible = accessibleOf(control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(atk_object_get_role(accessible), c.role);
        EXPECT_EQ(nameOf(accessible), c.name);
        EXPECT_EQ(actionsOf(accessible), c.pressable ? 1 : 0);
        if (c.pressable) {
            EXPECT_STREQ(atk_action_get_name(ATK_ACTION(accessible), 0), "click");
        }
        // Focusability must match pressability in both the ATK state and wx. The link line itself
        // is not a stop; only its link children are.
        EXPECT_EQ(hasState(accessible, ATK_STATE_FOCUSABLE), c.pressable)
            << "only what can be pressed is a stop for the keyboard";
        EXPECT_EQ(control->AcceptsFocus(), c.pressable) << "(itself; a sentence's links do)";
    }
}

TEST_F(AccessibleTest, ASentenceShowsOnlyItsLinksInside) {
    wxPanel* line = CreateLinkLine(
        frame,
        ParseLinkMarkup("By continuing, you agree to our [[terms and conditions]] and [[privacy "
                        "statement]]"),
        {"https://a.example/", "https://b.example/"}, 200);
    show();
    // The wx children are one label per word, more than five here, yet ATK must expose only the
    // two links.
    EXPECT_GT(line->GetChildren().size(), 5u) << "laid out as a label per word";
    AtkObject* accessible = accessibleOf(line);
    ASSERT_EQ(atk_object_get_n_accessible_children(accessible), 2);
    const wxString names[] = {"terms and conditions", "privacy statement"};
    for (int i = 0; i < 2; ++i) {
        // ref_accessible_child returns a new reference, released once the child has been checked.
        AtkObject* child = atk_object_ref_accessible_child(accessible, i);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(atk_object_get_role(child), ATK_ROLE_LINK);
        EXPECT_EQ(nameOf(child), names[i]);
        g_object_unref(child);
    }
    // An index past the last link yields null, so the sentence has no hidden third child.
    EXPECT_EQ(atk_object_ref_accessible_child(accessible, 2), nullptr);
}

// GTK puts the keyboard focus of a choice list on a button inside it, which a screen reader
// announces when the list takes the focus: it reads as the list, by the list's name.
TEST_F(AccessibleTest, AChoiceListReadsByItsNameWhereItTakesTheFocus) {
    const wxString items[] = {"Use system proxy", "No proxy", "Manual proxy"};
    auto* choice = new wxChoice(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, items);
    choice->SetSelection(1);
    // The name is set through the platform helper, and the test checks that it reaches both the
    // focus button inside the list and the list itself.
    platform::setAccessibleName(choice, "Proxy");
    show();
    choice->SetFocus();
    GtkWidget* focused = nullptr;
    // Focus arrives asynchronously, so the loop polls up to 100 settle rounds. It stops only once
    // GTK's window focus is a descendant of the list's own widget; focus anywhere else keeps it
    // polling.
    for (int i = 0; i < 100 && !focused; ++i) {
        settle();
        GtkWidget* top = gtk_widget_get_toplevel(static_cast<GtkWidget*>(choice->GetHandle()));
        GtkWidget* inWindow = gtk_window_get_focus(GTK_WINDOW(top));
        if (inWindow &&
            gtk_widget_is_ancestor(inWindow, static_cast<GtkWidget*>(choice->GetHandle()))) {
            focused = inWindow;
        }
    }
    ASSERT_NE(focused, nullptr) << "the list's focus is not inside it";
    AtkObject* accessible = gtk_widget_get_accessible(focused);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_COMBO_BOX);
    EXPECT_EQ(nameOf(accessible), "Proxy");
    EXPECT_EQ(nameOf(accessibleOf(choice)), "Proxy");
}

TEST_F(AccessibleTest, RenamingFollowsTheVisibleText) {
    auto* button = new my_wxButton(frame, wxID_ANY, "Refresh");
    ChoiceCardPanel* card = makeCard(frame, "Use Walleto", "");
    // Both renames happen after creation, with nothing shown, so the names below must be
    // recomputed from the new visible text.
    button->SetLabel("Refresh the code");
    card->SetSuffix("(temporarily unavailable)");
    EXPECT_EQ(nameOf(accessibleOf(button)), "Refresh the code");
    EXPECT_EQ(nameOf(accessibleOf(card)), "Use Walleto (temporarily unavailable)");
}

TEST_F(AccessibleTest, TheActionPressesLikeAClickOnlyWhileEnabledAndAlive) {
    auto* button = new my_wxButton(frame, wxID_ANY, "Continue");
    ChoiceCardPanel* card = makeCard(frame, "Use eID", "");
    show();
    for (wxWindow* control : {static_cast<wxWindow*>(button), static_cast<wxWindow*>(card)}) {
        presses = 0;
        count(control);
        AtkAction* action = ATK_ACTION(accessibleOf(control));
        // A true result only means the press was accepted. The wxEVT_BUTTON is delivered later
        // from the event loop, hence pumpUntil.
        ASSERT_TRUE(atk_action_do_action(action, 0));
        EXPECT_TRUE(pumpUntil([&] { return presses == 1; }));

        control->Enable(false);
        EXPECT_FALSE(atk_action_do_action(action, 0)) << "a disabled control refuses";
        // Index 1 is out of range for a control with a single action, so it is refused even while
        // enabled.
        EXPECT_FALSE(atk_action_do_action(action, 1)) << "there is one action";
        control->Enable(true);
        ASSERT_TRUE(atk_action_do_action(action, 0));
        EXPECT_TRUE(pumpUntil([&] { return presses == 2; }));
    }

    // Pressed, then gone before the press ran: the press goes with it.
    auto* doomed = new my_wxButton(frame, wxID_ANY, "Doomed");
    int doomedPresses = 0;
    doomed->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++doomedPresses; });
    // The action is accepted and its press queued, but the loop is not pumped before the button is
    // deleted.
    ASSERT_TRUE(atk_action_do_action(ATK_ACTION(accessibleOf(doomed)), 0));
    delete doomed;
    bool later = false;
    // This call serves as a marker that the event loop has had turns after the deletion. Once it
    // has run, a press that would still fire has had its chance.
    frame->CallAfter([&] { later = true; });
    ASSERT_TRUE(pumpUntil([&] { return later; }));
    EXPECT_EQ(doomedPresses, 0);
}

TEST_F(AccessibleTest, SpaceAndEnterPressTheFocusedControlOtherKeysDoNot) {
    auto* button = new my_wxButton(frame, wxID_ANY, "Continue");
    ChoiceCardPanel* card = makeCard(frame, "Use eID", "");
    ChoiceCardPanel* unavailable = makeCard(frame, "Use Walleto", "(temporarily unavailable)");
    unavailable->Enable(false);
    show();
    struct Key {
        int code;
        int presses;
    };
    // Space, Return and keypad Enter each press once; a letter and Tab never do. Disabled controls
    // expect zero for every key.
    const Key keys[] = {
        {WXK_SPACE, 1}, {WXK_RETURN, 1}, {WXK_NUMPAD_ENTER, 1}, {'A', 0}, {WXK_TAB, 0}};
    for (wxWindow* control : {static_cast<wxWindow*>(button), static_cast<wxWindow*>(card),
                              static_cast<wxWindow*>(unavailable)}) {
        count(control);
        for (const Key& key : keys) {
            SCOPED_TRACE(key.code);
            presses = 0;
            wxKeyEvent down(wxEVT_KEY_DOWN);
            down.m_keyCode = key.code;
            down.SetEventObject(control);
            // The key event goes straight to the control's handler, so the result does not depend
            // on where the keyboard focus is.
            control->GetEventHandler()->ProcessEvent(down);
            EXPECT_EQ(presses, control->IsEnabled() ? key.presses : 0);
        }
    }
    // The disabled card is also left out of keyboard navigation, not just deaf to keys.
    EXPECT_FALSE(unavailable->AcceptsFocusFromKeyboard()) << "an unavailable card is no stop";
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

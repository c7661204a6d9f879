// What a Windows screen reader reads of the controls we draw: each one's IAccessible as oleacc
// hands it out for the control's window (AccessibleObjectFromWindow, the screen reader's own call),
// its role, name, state and default action, the action pressing the control, a sentence of word
// labels read as one text with its links inside, and the keys that press or leave a drawn control.
// Runs under wine, in the process that owns the windows.
#include <windows.h>
// (after windows.h)
#include <oleacc.h>
#include <wrl/client.h>
#include <wx/evtloop.h>
#include <wx/hyperlink.h>
#include <wx/wx.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility.h"
#include "ui/framework/accessible_text.h"
#include "ui/framework/layout.h"
#include "ui/framework/my_button.h"
#include "ui/framework/widgets.h"
#include "ui/home/choice_dialog.h"

namespace ovik::pcsign {
namespace {

using Microsoft::WRL::ComPtr;

// Every IAccessible call here uses this VT_I4 CHILDID_SELF variant to ask about the object itself
// rather than one of its children; it owns nothing, so callers never need to clear it.
VARIANT self() {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = CHILDID_SELF;
    return v;
}

// Takes ownership of the BSTR: it copies by the stored length, so embedded nulls survive, then
// frees the string. A null BSTR, as a failed getter leaves it, reads as an empty string.
std::wstring take(BSTR text) {
    std::wstring out = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    return out;
}

// The control's accessible, as a screen reader asks for it.
ComPtr<IAccessible> accessibleOf(wxWindow* window) {
    ComPtr<IAccessible> accessible;
    // OBJID_CLIENT asks for the window's client object, the one a screen reader reads for a
    // control. A failure is only an expectation, so the test goes on with a null pointer, and each
    // caller then stops on its own ASSERT_TRUE.
    const HRESULT hr = ::AccessibleObjectFromWindow(
        static_cast<HWND>(window->GetHWND()), OBJID_CLIENT, IID_IAccessible,
        reinterpret_cast<void**>(accessible.GetAddressOf()));
    EXPECT_EQ(hr, S_OK) << window->GetName();
    return accessible;
}

// Returns -1 when the call fails or the role is not an integer, for example a string role. -1 can
// never equal a ROLE_SYSTEM constant, so such a failure shows up as a plain mismatch.
long roleOf(IAccessible* accessible) {
    VARIANT role;
    ::VariantInit(&role);
    // The variant is cleared only on this path: a VT_I4 result owns nothing, but any other type
    // may hold a string that must be freed.
    if (accessible->get_accRole(self(), &role) != S_OK || role.vt != VT_I4) {
        ::VariantClear(&role);
        return -1;
    }
    return role.lVal;
}

std::wstring nameOf(IAccessible* accessible) {
    BSTR name = nullptr;
    // The HRESULT is ignored on purpose: a failed call leaves name null, which take turns into an
    // empty name that the tests compare against.
    accessible->get_accName(self(), &name);
    return take(name);
}

// Uses the same -1 sentinel as roleOf. Tests that rely on the whole mask check for -1 before they
// test any bits.
long stateOf(IAccessible* accessible) {
    VARIANT state;
    ::VariantInit(&state);
    if (accessible->get_accState(self(), &state) != S_OK || state.vt != VT_I4) {
        ::VariantClear(&state);
        return -1;
    }
    return state.lVal;
}

std::wstring actionOf(IAccessible* accessible) {
    BSTR action = nullptr;
    accessible->get_accDefaultAction(self(), &action);
    return take(action);
}

// The objects a screen reader finds inside, as AccessibleChildren hands them out.
std::vector<ComPtr<IAccessible>> childrenOf(IAccessible* accessible) {
    long count = 0;
    std::vector<ComPtr<IAccessible>> out;
    // When the object has no children, or their count cannot be read, the result is empty and
    // AccessibleChildren is never called.
    if (accessible->get_accChildCount(&count) != S_OK || count <= 0) {
        return out;
    }
    std::vector<VARIANT> children(static_cast<std::size_t>(count));
    long got = 0;
    if (FAILED(::AccessibleChildren(accessible, 0, count, children.data(), &got))) {
        return out;
    }
    // Only the got entries that AccessibleChildren filled are read. A child handed out as a plain
    // VT_I4 id, rather than an object, stays a null entry, so the positions still follow the order
    // of the children.
    for (long i = 0; i < got; ++i) {
        VARIANT& child = children[static_cast<std::size_t>(i)];
        ComPtr<IAccessible> object;
        if (child.vt == VT_DISPATCH && child.pdispVal) {
            child.pdispVal->QueryInterface(IID_IAccessible,
                                           reinterpret_cast<void**>(object.GetAddressOf()));
        }
        // QueryInterface has added its own reference to object, so clearing the variant below
        // drops only the reference that AccessibleChildren handed over.
        out.push_back(object);
        ::VariantClear(&child);
    }
    return out;
}

// Runs the toolkit's queue (posted input included) until `done`; false after a generous wait.
bool pumpUntil(const std::function<bool()>& done) {
    // The 30-second deadline keeps a condition that never comes true from hanging the whole run;
    // callers wrap the result in ASSERT or EXPECT.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // Yield(true) dispatches the waiting window messages, including posted keys and
        // cross-process COM calls. ProcessPendingEvents then runs the toolkit's own queue, where
        // CallAfter work waits.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        // Waits at most 10 ms, or less if input arrives, so the loop does not spin. The wait is
        // skipped once the condition already holds.
        if (!done()) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    return true;
}

// Runs what is queued now, up to a call posted after it.
void settle() {
    // CallAfter queues behind everything posted so far, so once reached is true, every earlier
    // deferred action (a press, a Destroy) has run. The ASSERT returns only from settle, but gtest
    // still records the failure.
    bool reached = false;
    wxTheApp->CallAfter([&] { reached = true; });
    ASSERT_TRUE(pumpUntil([&] { return reached; }));
}

// The id defaults to wxID_ANY; the cross-process test passes a fixed id so the probe can name the
// card on its command line.
ChoiceCardPanel* makeCard(wxWindow* parent, const wxString& title, const wxString& suffix,
                          wxWindowID id = wxID_ANY) {
    return new ChoiceCardPanel(parent, id, wxBitmap(), title, suffix, wxColour(15, 108, 189),
                               wxColour(12, 96, 168), wxColour(9, 80, 145), *wxWHITE,
                               wxColour(220, 53, 69));
}

wxGenericHyperlinkCtrl* makeLink(wxWindow* parent, const wxString& label) {
    // The URL is never opened. Presses are counted through the control's events, not by browsing.
    auto* link = new wxGenericHyperlinkCtrl(parent, wxID_ANY, label, "https://example.org/");
    DescribeLink(link);
    return link;
}

// Runs the probe (a Windows program of its own) with `args` and returns what it printed, while
// this thread serves its calls: they reach our objects through this thread's message queue.
std::string runProbe(const std::wstring& args) {
    // Under wine the Z: drive maps the Unix root, so the build-time path of the probe becomes a
    // Windows path once its slashes are turned into backslashes.
    std::wstring probe = L"Z:" + wxString(SCRIVO_WINE_PROBE).ToStdWstring();
    for (wchar_t& c : probe) {
        c = c == L'/' ? L'\\' : c;
    }
    // The pipe handles are inheritable, so the child can write its stdout and stderr into
    // writeEnd.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return "no pipe";
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring line = L"\"" + probe + L"\" " + args;
    PROCESS_INFORMATION process{};
    // bInheritHandles is TRUE so writeEnd reaches the child. The command line must be a writable
    // buffer, which line.data() provides.
    const bool started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    std::string out;
    auto drain = [&] {
        DWORD available = 0;
        // PeekNamedPipe checks for bytes before ReadFile is called, so ReadFile never blocks. This
        // thread must keep pumping messages, because the probe's calls into our objects are served
        // through its queue, and a blocked read would deadlock the two processes.
        while (::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available) {
            char buffer[4096];
            DWORD got = 0;
            if (!::ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) || got == 0) {
                break;
            }
            for (DWORD i = 0; i < got; ++i) {
                if (buffer[i] != '\r') {  // the probe's text mode ends lines with CR LF
                    out.push_back(buffer[i]);
                }
            }
        }
    };
    if (started) {
        ::CloseHandle(process.hThread);
        // Each turn drains the output and polls whether the probe has exited with a zero timeout,
        // while pumpUntil serves the messages in between.
        pumpUntil([&] {
            drain();
            return ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        });
        // A last drain collects what the probe wrote just before it exited.
        drain();
        // Starts at 1 so that a failed GetExitCodeProcess reads as a failure.
        DWORD status = 1;
        ::GetExitCodeProcess(process.hProcess, &status);
        // The exit code goes on the last line of the output. For example, a probe that prints
        // nothing and returns 0 yields exactly "exit 0\n", which the act call expects.
        out += "exit " + std::to_string(status) + "\n";
        ::CloseHandle(process.hProcess);
    } else {
        out = "the probe did not start";
    }
    ::CloseHandle(readEnd);
    return out;
}

class MsaaTest : public ::testing::Test {
  protected:
    // Each test builds a fresh 700x500 frame whose panel stacks the controls vertically through
    // the sizer.
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(700, 500));
        panel = new wxPanel(frame, wxID_ANY);
        sizer = new wxBoxSizer(wxVERTICAL);
        panel->SetSizer(sizer);
    }
    void TearDown() override {
        // Destroy is deferred by the toolkit, so settle lets it run before the next test creates
        // its own frame.
        frame->Destroy();
        settle();
    }

    template <class Control>
    Control* add(Control* control) {
        // Proportion 0 keeps each control at its own best height, with a 4-pixel border on all
        // sides.
        sizer->Add(control, 0, wxALL, 4);
        return control;
    }

    void show() {
        // Layout runs before Show and settle, so by the time the tests read states or hit-test
        // screen points, the controls have their final positions.
        panel->Layout();
        frame->Show();
        settle();
    }

    // Counts the presses (wxEVT_BUTTON or the link's event) that reach the control's handlers.
    int& pressesOf(wxWindow* control) {
        // The counter is shared by both handlers and by counters, so the returned reference stays
        // valid even after the control and its handlers are deleted. The doomed-card test relies
        // on this.
        auto counter = std::make_shared<int>(0);
        control->Bind(wxEVT_BUTTON, [counter](wxCommandEvent&) { ++*counter; });
        control->Bind(wxEVT_HYPERLINK, [counter](wxHyperlinkEvent&) { ++*counter; });
        counters.push_back(counter);
        return *counter;
    }

    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    wxBoxSizer* sizer = nullptr;
    std::vector<std::shared_ptr<int>> counters;
};

struct DrawnControl {
    std::string what;
    std::function<wxWindow*(wxWindow*)> make;
    long role;
    std::wstring name;
    // Besides the expected default action, this field decides whether the control must be
    // focusable, which the loop below checks.
    std::wstring action;  // empty: none, and no stop for the keyboard
};

TEST_F(MsaaTest, EachDrawnControlReadsAsItsKindWithItsVisibleText) {
    // ParseLinkMarkup takes the [[...]] spans as links. The expected name below is the sentence
    // with the brackets dropped.
    const std::vector<TextSegment> terms = ParseLinkMarkup(
        "By continuing, you agree to our [[terms & conditions]] and [[privacy statement]]");
    const DrawnControl controls[] = {
        {"choice card", [](wxWindow* p) { return makeCard(p, "Use eID", ""); },
         ROLE_SYSTEM_PUSHBUTTON, L"Use eID", L"Press"},
        {"choice card with its suffix",
         [](wxWindow* p) { return makeCard(p, "Use Walleto", "(temporarily unavailable)"); },
         ROLE_SYSTEM_PUSHBUTTON, L"Use Walleto (temporarily unavailable)", L"Press"},
        {"hyperlink", [](wxWindow* p) { return makeLink(p, "eID Card reader website"); },
         ROLE_SYSTEM_LINK, L"eID Card reader website", L"Jump"},
        {"step badge", [](wxWindow* p) { return new StepBadge(p, 2, false); },
         ROLE_SYSTEM_STATICTEXT, L"2", L""},
        {"link line",
         [&terms](wxWindow* p) {
             return CreateLinkLine(p, terms, {"https://a.example/", "https://b.example/"}, 200);
         },
         ROLE_SYSTEM_STATICTEXT,
         L"By continuing, you agree to our terms & conditions and privacy statement", L""},
        {"emphasis line",
         [](wxWindow* p) {
             // The expected name shows %s replaced by "Settings" and the doubled space before "in"
             // read as one.
             return CreateEmphasisLine(p, "Use the %s button  in the bottom left", "Settings", 150);
         },
         ROLE_SYSTEM_STATICTEXT, L"Use the Settings button in the bottom left", L""},
        {"reader card",
         [](wxWindow* p) {
             auto* card = new RoundedPanel(p, wxID_ANY, wxBORDER_NONE, 8.0);
             platform::describeAccessible(card, platform::AccessibleRole::Group, "Anna Veldan");
             return card;
         },
         ROLE_SYSTEM_GROUPING, L"Anna Veldan", L""},
        {"QR code",
         [](wxWindow* p) {
             auto* picture = new wxStaticBitmap(p, wxID_ANY, wxBitmap(40, 40));
             platform::describeAccessible(picture, platform::AccessibleRole::Image,
                                          "QR code to scan with the Walleto app");
             return picture;
         },
         ROLE_SYSTEM_GRAPHIC, L"QR code to scan with the Walleto app", L""},
    };
    std::vector<wxWindow*> made;
    for (const DrawnControl& c : controls) {
        // The controls are created in array order, so made[i] is the window for controls[i].
        made.push_back(add(c.make(panel)));
    }
    show();
    for (std::size_t i = 0; i < made.size(); ++i) {
        const DrawnControl& c = controls[i];
        SCOPED_TRACE(c.what);
        ComPtr<IAccessible> accessible = accessibleOf(made[i]);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(roleOf(accessible.Get()), c.role);
        EXPECT_EQ(nameOf(accessible.Get()), c.name);
        EXPECT_EQ(actionOf(accessible.Get()), c.action);
        const long state = stateOf(accessible.Get());
        ASSERT_NE(state, -1);
        // A control that has a default action must be focusable, and one that has none must not.
        EXPECT_EQ((state & STATE_SYSTEM_FOCUSABLE) != 0, !c.action.empty())
            << "only what can be pressed is a stop for the keyboard";
        EXPECT_EQ(state & (STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE), 0);
        // The focused bit must agree with the toolkit's own focus, whichever control happens to
        // hold it after show.
        EXPECT_EQ((state & STATE_SYSTEM_FOCUSED) != 0, made[i]->HasFocus());
    }
}

TEST_F(MsaaTest, StateFollowsFocusAvailabilityAndVisibility) {
    ChoiceCardPanel* card = add(makeCard(panel, "Use eID", ""));
    wxGenericHyperlinkCtrl* link = add(makeLink(panel, "eID Card reader website"));
    show();
    ComPtr<IAccessible> cardAccessible = accessibleOf(card);
    ComPtr<IAccessible> linkAccessible = accessibleOf(link);
    ASSERT_TRUE(cardAccessible && linkAccessible);

    card->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return card->HasFocus(); }));
    EXPECT_NE(stateOf(cardAccessible.Get()) & STATE_SYSTEM_FOCUSED, 0);
    EXPECT_EQ(stateOf(linkAccessible.Get()) & STATE_SYSTEM_FOCUSED, 0);
    link->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return link->HasFocus(); }));
    EXPECT_EQ(stateOf(cardAccessible.Get()) & STATE_SYSTEM_FOCUSED, 0);
    EXPECT_NE(stateOf(linkAccessible.Get()) & STATE_SYSTEM_FOCUSED, 0);

    // The state is read right after Enable, without pumping, so the accessible must report the
    // live window state rather than a cached one.
    card->Enable(false);
    const long disabled = stateOf(cardAccessible.Get());
    EXPECT_NE(disabled & STATE_SYSTEM_UNAVAILABLE, 0);
    EXPECT_EQ(disabled & STATE_SYSTEM_FOCUSABLE, 0) << "an unavailable card is no stop";
    card->Enable(true);
    EXPECT_EQ(stateOf(cardAccessible.Get()) & STATE_SYSTEM_UNAVAILABLE, 0);

    card->Hide();
    EXPECT_NE(stateOf(cardAccessible.Get()) & STATE_SYSTEM_INVISIBLE, 0);
}

TEST_F(MsaaTest, ACheckBoxReadsItsCheckAndItsActionSaysWhatItWillDo) {
    auto* box = add(new wxCheckBox(panel, wxID_ANY, ""));
    platform::describeAccessible(box, platform::AccessibleRole::CheckBox,
                                 "I agree to the terms of use");
    // This is the action that accDoDefaultAction triggers. It only flips the value, so the
    // accessible must work out Check or Uncheck from the current value.
    platform::setAccessibleAction(box, [box] { box->SetValue(!box->GetValue()); });
    show();
    ComPtr<IAccessible> accessible = accessibleOf(box);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(roleOf(accessible.Get()), ROLE_SYSTEM_CHECKBUTTON);
    EXPECT_EQ(nameOf(accessible.Get()), L"I agree to the terms of use");
    EXPECT_EQ(stateOf(accessible.Get()) & STATE_SYSTEM_CHECKED, 0);
    EXPECT_EQ(actionOf(accessible.Get()), L"Check");
    ASSERT_EQ(accessible->accDoDefaultAction(self()), S_OK);
    // The action runs later, not inside accDoDefaultAction, so the test pumps until the box is
    // checked before reading the state again.
    ASSERT_TRUE(pumpUntil([&] { return box->GetValue(); }));
    EXPECT_NE(stateOf(accessible.Get()) & STATE_SYSTEM_CHECKED, 0);
    EXPECT_EQ(actionOf(accessible.Get()), L"Uncheck");
}

TEST_F(MsaaTest, ASentenceShowsOnlyItsLinksInside) {
    wxPanel* line = add(CreateLinkLine(
        panel,
        ParseLinkMarkup("By continuing, you agree to our [[terms and conditions]] and [[privacy "
                        "statement]]"),
        {"https://a.example/", "https://b.example/"}, 200));
    show();
    // The sentence is made of more than five child windows, yet only its two links may show up as
    // accessible children.
    ASSERT_GT(line->GetChildren().size(), 5u) << "laid out as a label per word";
    ComPtr<IAccessible> accessible = accessibleOf(line);
    ASSERT_TRUE(accessible);
    const std::vector<ComPtr<IAccessible>> children = childrenOf(accessible.Get());
    ASSERT_EQ(children.size(), 2u);
    const std::wstring names[] = {L"terms and conditions", L"privacy statement"};
    std::vector<wxWindow*> links;
    // Collects the link windows in child order so that links[i] pairs with children[i] and
    // names[i].
    for (wxWindow* child : line->GetChildren()) {
        if (dynamic_cast<wxGenericHyperlinkCtrl*>(child)) {
            links.push_back(child);
        }
    }
    ASSERT_EQ(links.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(children[i]);
        EXPECT_EQ(roleOf(children[i].Get()), ROLE_SYSTEM_LINK);
        EXPECT_EQ(nameOf(children[i].Get()), names[i]);
        ComPtr<IDispatch> parent;
        ASSERT_EQ(children[i]->get_accParent(&parent), S_OK);
        ComPtr<IAccessible> parentAccessible;
        ASSERT_EQ(parent.As(&parentAccessible), S_OK);
        // The two parent objects are compared by name, as a screen reader walking up the tree
        // would read them.
        EXPECT_EQ(nameOf(parentAccessible.Get()), nameOf(accessible.Get()))
            << "a link's parent is its sentence";

        // The pointer over a link finds the link.
        const wxPoint centre = links[i]->GetScreenRect().GetPosition() +
                               wxSize(links[i]->GetSize().x / 2, links[i]->GetSize().y / 2);
        VARIANT hit;
        ::VariantInit(&hit);
        // accHitTest takes screen coordinates. The point is the link's top-left corner on screen
        // plus half its width and height, which is its centre.
        ASSERT_EQ(accessible->accHitTest(centre.x, centre.y, &hit), S_OK);
        ASSERT_EQ(hit.vt, VT_DISPATCH);
        ComPtr<IAccessible> found;
        hit.pdispVal->QueryInterface(IID_IAccessible,
                                     reinterpret_cast<void**>(found.GetAddressOf()));
        ::VariantClear(&hit);
        ASSERT_TRUE(found);
        EXPECT_EQ(nameOf(found.Get()), names[i]);
    }
    // Over the first word, the sentence itself.
    wxWindow* word = line->GetChildren().front();
    ASSERT_EQ(dynamic_cast<wxGenericHyperlinkCtrl*>(word), nullptr);
    const wxPoint centre =
        word->GetScreenRect().GetPosition() + wxSize(word->GetSize().x / 2, word->GetSize().y / 2);
    VARIANT hit;
    ::VariantInit(&hit);
    ASSERT_EQ(accessible->accHitTest(centre.x, centre.y, &hit), S_OK);
    // VT_I4 with CHILDID_SELF means the point belongs to the sentence itself, not to any child.
    EXPECT_EQ(hit.vt, VT_I4);
    EXPECT_EQ(hit.lVal, CHILDID_SELF);
    ::VariantClear(&hit);
}

// The name-change events of this process's windows, as a screen reader hears them.
class NameChanges {
  public:
    // The callback is static and has no way to reach this instance, so the events gather in one
    // shared list. It is emptied here so that each hook starts clean.
    NameChanges() {
        seen().clear();
        // Out-of-context events are delivered through the hooking thread's message queue, which is
        // why tests pump while they wait. The process id limits them to this process's windows.
        hook_ = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                  &NameChanges::heard, ::GetCurrentProcessId(), 0,
                                  WINEVENT_OUTOFCONTEXT);
    }
    ~NameChanges() {
        if (hook_) {
            ::UnhookWinEvent(hook_);
        }
    }
    NameChanges(const NameChanges&) = delete;
    NameChanges& operator=(const NameChanges&) = delete;

    bool hooked() const { return hook_ != nullptr; }
    // Compares each recorded window against the control's HWND. Any announcement for that window
    // counts, however often it happened.
    bool of(wxWindow* window) const {
        for (HWND hwnd : seen()) {
            if (hwnd == static_cast<HWND>(window->GetHWND())) {
                return true;
            }
        }
        return false;
    }

  private:
    static std::vector<HWND>& seen() {
        // This list is shared by every NameChanges object and lives until the program ends.
        static std::vector<HWND> windows;
        return windows;
    }
    static void CALLBACK heard(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD,
                               DWORD) {
        // Only changes to a window's own client object are kept, because that is the object
        // accessibleOf reads.
        if (object == OBJID_CLIENT && child == CHILDID_SELF) {
            seen().push_back(hwnd);
        }
    }

    HWINEVENTHOOK hook_ = nullptr;
};

TEST_F(MsaaTest, RenamingFollowsTheVisibleTextAndIsAnnounced) {
    ChoiceCardPanel* card = add(makeCard(panel, "Use Walleto", ""));
    ChoiceCardPanel* other = add(makeCard(panel, "Use eID", ""));
    show();
    NameChanges changes;
    ASSERT_TRUE(changes.hooked());
    // Changing only the suffix must both rename the card and announce the change for its window.
    card->SetSuffix("(temporarily unavailable)");
    EXPECT_TRUE(pumpUntil([&] { return changes.of(card); }));
    // This is checked after the card's event has arrived, so an announcement for the other card,
    // had one been queued, would have come through the same queue.
    EXPECT_FALSE(changes.of(other));
    ComPtr<IAccessible> accessible = accessibleOf(card);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(nameOf(accessible.Get()), L"Use Walleto (temporarily unavailable)");
}

TEST_F(MsaaTest, TheDefaultActionPressesLaterOnlyWhileEnabledAndAlive) {
    ChoiceCardPanel* card = add(makeCard(panel, "Use eID", ""));
    wxGenericHyperlinkCtrl* link = add(makeLink(panel, "eID Card reader website"));
    show();
    for (wxWindow* control : {static_cast<wxWindow*>(card), static_cast<wxWindow*>(link)}) {
        SCOPED_TRACE(control->GetLabel());
        int& presses = pressesOf(control);
        ComPtr<IAccessible> accessible = accessibleOf(control);
        ASSERT_TRUE(accessible);
        ASSERT_EQ(accessible->accDoDefaultAction(self()), S_OK);
        // The press is deferred, so accDoDefaultAction returns before any handler has run.
        EXPECT_EQ(presses, 0) << "the caller gets its answer before the press runs";
        EXPECT_TRUE(pumpUntil([&] { return presses == 1; }));

        control->Enable(false);
        // A disabled control is refused at once, and no press is queued.
        EXPECT_NE(accessible->accDoDefaultAction(self()), S_OK) << "a disabled control refuses";
        control->Enable(true);
        ASSERT_EQ(accessible->accDoDefaultAction(self()), S_OK);
        EXPECT_TRUE(pumpUntil([&] { return presses == 2; }));

        // Pressed, then disabled before the press ran.
        ASSERT_EQ(accessible->accDoDefaultAction(self()), S_OK);
        // The press is already queued but has not run. Disabling the control now must cancel it,
        // which settle shows by running the queue.
        control->Enable(false);
        settle();
        EXPECT_EQ(presses, 2);
        control->Enable(true);
    }

    // Pressed, then gone before the press ran: the press goes with it, and the object the
    // screen reader still holds answers with failures.
    ChoiceCardPanel* doomed = add(makeCard(panel, "Doomed", ""));
    // doomedPresses stays valid after the delete, because counters still owns the int.
    int& doomedPresses = pressesOf(doomed);
    ComPtr<IAccessible> held = accessibleOf(doomed);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->accDoDefaultAction(self()), S_OK);
    delete doomed;
    settle();
    EXPECT_EQ(doomedPresses, 0);
    // The object the screen reader still holds must now fail its calls instead of reaching the
    // deleted window.
    EXPECT_NE(held->accDoDefaultAction(self()), S_OK);
    BSTR name = nullptr;
    EXPECT_NE(held->get_accName(self(), &name), S_OK);
    ::SysFreeString(name);
}

// A screen reader runs in a process of its own: it reads the drawn controls and presses one through
// the objects that oleacc carries across.
TEST_F(MsaaTest, AScreenReaderInAnotherProcessReadsAndPresses) {
    // Fixed ids let the probe pick out each control by id in its own output and in the act
    // command.
    ChoiceCardPanel* card = add(makeCard(panel, "Use eID", "", 7002));
    add(makeLink(panel, "eID Card reader website"))->SetId(7003);
    show();
    int& presses = pressesOf(card);
    // The panel's HWND is passed as a decimal number on the probe's command line. The probe reads
    // the panel and its children from there.
    const std::wstring window = std::to_wstring(reinterpret_cast<INT_PTR>(panel->GetHWND()));
    const std::string read = runProbe(L"msaa " + window);
    // The probe's full output is printed so the log shows what the other process read.
    std::printf("%s", read.c_str());
    // 43 and 30 are the numeric values of ROLE_SYSTEM_PUSHBUTTON and ROLE_SYSTEM_LINK, as the
    // probe prints them.
    EXPECT_NE(read.find("accessible 7002 43 "), std::string::npos) << "a push button";
    EXPECT_NE(read.find(" Press|Use eID\n"), std::string::npos);
    EXPECT_NE(read.find("accessible 7003 30 "), std::string::npos) << "a link";
    EXPECT_NE(read.find(" Jump|eID Card reader website\n"), std::string::npos);
    EXPECT_NE(read.find("exit 0"), std::string::npos);

    // The act command must print nothing but its exit line. The press it triggers is queued in
    // this process, so the test pumps until it runs.
    EXPECT_EQ(runProbe(L"act " + window + L" 7002"), "exit 0\n");
    EXPECT_TRUE(pumpUntil([&] { return presses == 1; }));
}

TEST_F(MsaaTest, NotDrawnControlsKeepWhatTheSystemSays) {
    auto* button = add(new my_wxButton(panel, wxID_ANY, "&Continue"));
    auto* text = add(new wxStaticText(panel, wxID_ANY, "This code is valid for 04:59 minutes."));
    show();
    ComPtr<IAccessible> buttonAccessible = accessibleOf(button);
    ComPtr<IAccessible> textAccessible = accessibleOf(text);
    ASSERT_TRUE(buttonAccessible && textAccessible);
    // The native button's role and name are printed, not asserted, because they come from the
    // system's own implementation.
    const long buttonRole = roleOf(buttonAccessible.Get());
    const std::wstring buttonName = nameOf(buttonAccessible.Get());
    std::printf("native button under this oleacc: role %ld, name \"%ls\", action \"%ls\"\n",
                buttonRole, buttonName.c_str(), actionOf(buttonAccessible.Get()).c_str());
    EXPECT_EQ(button->GetAccessible(), nullptr) << "a native button describes itself";

    // A label renamed (the countdown, renamed once a minute) keeps the system's role.
    const long textRole = roleOf(textAccessible.Get());
    // This is a renamed label, as with a countdown, while its role must stay the one the system
    // gave it.
    platform::setAccessibleName(text, "This code is valid for 04 minutes.");
    // The object is fetched again, as a screen reader would after a name-change event, to read the
    // new name.
    textAccessible = accessibleOf(text);  // read again, as after the name-change event
    ASSERT_TRUE(textAccessible);
    EXPECT_EQ(nameOf(textAccessible.Get()), L"This code is valid for 04 minutes.");
    EXPECT_EQ(roleOf(textAccessible.Get()), textRole);
    // A later SetLabel must not change the name we set. Only another explicit rename would.
    text->SetLabel("This code is valid for 04:58 minutes.");
    EXPECT_EQ(nameOf(textAccessible.Get()), L"This code is valid for 04 minutes.")
        << "the name changes when we say so, not at every tick";
}

// A native field named after its label (the proxy's address, say) keeps the system's role, state
// and value: only the name is ours.
TEST_F(MsaaTest, ANamedFieldKeepsItsRoleStateAndValue) {
    auto* field = add(new wxTextCtrl(panel, wxID_ANY, "proxy.example:3128"));
    show();
    ComPtr<IAccessible> before = accessibleOf(field);
    ASSERT_TRUE(before);
    BSTR value = nullptr;
    // The status of the value call is stored along with the value, so the comparison after the
    // rename holds whether or not the system supports a value.
    const HRESULT valueStatus = before->get_accValue(self(), &value);
    const std::wstring systemValue = take(value);
    const long systemRole = roleOf(before.Get());
    const long systemState = stateOf(before.Get());
    std::printf("native field under this oleacc: role %ld, state %lx, value \"%ls\" (%lx)\n",
                systemRole, static_cast<unsigned long>(systemState), systemValue.c_str(),
                static_cast<unsigned long>(valueStatus));

    platform::setAccessibleName(field, "Proxy");
    ComPtr<IAccessible> after = accessibleOf(field);
    ASSERT_TRUE(after);
    EXPECT_EQ(nameOf(after.Get()), L"Proxy");
    EXPECT_EQ(roleOf(after.Get()), systemRole);
    // The whole state mask must match the system's, not just chosen bits.
    EXPECT_EQ(stateOf(after.Get()), systemState);
    value = nullptr;
    EXPECT_EQ(after->get_accValue(self(), &value), valueStatus);
    EXPECT_EQ(take(value), systemValue);
}

// Keys reach a drawn control through the toolkit's dialog navigation (posted, as the system posts
// them): Space and Enter press the focused card, also where the window has a default button that
// Enter would otherwise press; Tab moves on in reading order.
TEST_F(MsaaTest, KeysPressTheFocusedCardAndTabMovesOn) {
    ChoiceCardPanel* wallet = add(makeCard(panel, "Use Walleto", ""));
    ChoiceCardPanel* eid = add(makeCard(panel, "Use eID", ""));
    wxGenericHyperlinkCtrl* link = add(makeLink(panel, "eID Card reader website"));
    auto* cancel = add(new my_wxButton(panel, wxID_CANCEL, "Cancel"));
    auto* done = add(new my_wxButton(panel, wxID_OK, "Done"));
    frame->SetDefaultItem(done);
    show();
    int& cancelPresses = pressesOf(cancel);
    int& walletPresses = pressesOf(wallet);
    int& eidPresses = pressesOf(eid);
    int& linkPresses = pressesOf(link);
    int& donePresses = pressesOf(done);
    // Posts a full key press. The lParam has a repeat count of 1 and the scan code in bits 16 to
    // 23, and the key-up also sets bits 30 and 31 for previous state and release. Posting sends
    // the keys through the active loop's pre-processing, where dialog navigation runs.
    auto key = [](wxWindow* target, WPARAM vk) {
        const HWND hwnd = static_cast<HWND>(target->GetHWND());
        const UINT scan = ::MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC);
        ::PostMessageW(hwnd, WM_KEYDOWN, vk, 1 | (static_cast<LPARAM>(scan) << 16));
        ::PostMessageW(hwnd, WM_KEYUP, vk,
                       1 | (static_cast<LPARAM>(scan) << 16) | (LPARAM(3) << 30));
    };

    wallet->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wallet->HasFocus(); }));
    // Besides holding the focus, the card must draw its focus mark.
    EXPECT_TRUE(wallet->IsFocusedLook()) << "the focus mark is drawn";
    key(wallet, VK_SPACE);
    EXPECT_TRUE(pumpUntil([&] { return walletPresses == 1; }));
    key(wallet, VK_RETURN);
    EXPECT_TRUE(pumpUntil([&] { return walletPresses == 2; }));
    // settle runs anything Enter might still have queued, so a press that strayed to the default
    // button would show up in the count.
    settle();
    EXPECT_EQ(donePresses, 0) << "Enter on a card is the card's";

    key(wallet, VK_TAB);
    ASSERT_TRUE(pumpUntil([&] { return eid->HasFocus(); }));
    EXPECT_FALSE(wallet->IsFocusedLook());
    EXPECT_TRUE(eid->IsFocusedLook());
    key(eid, VK_RETURN);
    EXPECT_TRUE(pumpUntil([&] { return eidPresses == 1; }));

    key(eid, VK_TAB);
    ASSERT_TRUE(pumpUntil([&] { return link->HasFocus(); }));
    key(link, VK_SPACE);
    EXPECT_TRUE(pumpUntil([&] { return linkPresses == 1; }));

    // The native buttons: Enter presses the focused one, also when it is not the default.
    key(link, VK_TAB);
    ASSERT_TRUE(pumpUntil([&] { return cancel->HasFocus(); }));
    EXPECT_TRUE(cancel->IsFocusedLook());
    key(cancel, VK_RETURN);
    EXPECT_TRUE(pumpUntil([&] { return cancelPresses == 1; }));
    key(cancel, VK_TAB);
    ASSERT_TRUE(pumpUntil([&] { return done->HasFocus(); }));
    key(done, VK_SPACE);
    EXPECT_TRUE(pumpUntil([&] { return donePresses == 1; }));
    settle();
    // The total is 2 for the wallet card, plus 1 each for the eID card, the link, Cancel and Done,
    // which makes 6. Any extra press routed to the wrong control would break this sum.
    EXPECT_EQ(walletPresses + eidPresses + linkPresses + cancelPresses + donePresses, 6);
}

}  // namespace
}  // namespace ovik::pcsign

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The app object is created before wxEntryStart so the toolkit starts with it. wxEntryCleanup
    // deletes it later, so it is released from the unique_ptr here.
    wxApp::SetInstance(std::make_unique<wxApp>().release());  // wxEntryCleanup deletes it
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    // The queue is read through an active loop, whose pre-processing carries the dialog keys.
    wxGUIEventLoop loop;
    // While this activator lives, the loop counts as the running loop, so Yield and the dialog-key
    // handling used by the tests work outside a normal MainLoop.
    wxEventLoopActivator active(&loop);
    const int result = RUN_ALL_TESTS();
    // OnExit runs before wxEntryCleanup, the order MainLoop would have used at shutdown.
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

// The dialog base: fitting into the work area, closing from another thread, and what happens when
// it is shown.
#include <wx/display.h>

#include <thread>

#include "fixture.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

// Gives these tests their own fixture name; it adds nothing to WidgetFrame.
class PopupTest : public WidgetFrame {};

TEST_F(PopupTest, FitToDisplayShrinksAndMovesIntoTheWorkArea) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    // right and bottom are the last pixel column and row inside the area. In the right-edge case
    // the dialog starts at right - 100, so 300 of its 400 pixels hang outside. It is expected back
    // at right - 400, which makes its last column right - 1, one pixel short of the area's edge.
    const int right = area.x + area.width - 1;
    const int bottom = area.y + area.height - 1;
    struct Case {
        const char* what;
        wxRect before;
        wxRect after;
    } cases[] = {
        {"inside: untouched", {100, 100, 400, 300}, {100, 100, 400, 300}},
        {"half off the left edge", {-200, 100, 400, 300}, {area.x, 100, 400, 300}},
        {"off the top", {50, -40, 400, 300}, {50, area.y, 400, 300}},
        {"off the right: one pixel short",
         {right - 100, 50, 400, 300},
         {right - 400, 50, 400, 300}},
        {"off the bottom: one pixel short",
         {10, bottom - 10, 400, 300},
         {10, bottom - 300, 400, 300}},
        {"larger than the area",
         {100, 100, area.width + 500, area.height + 300},
         {area.x, area.y, area.width, area.height}},
    };
    // One dialog serves every case: each case sets the starting rectangle itself before
    // FitToDisplay, so earlier cases leave nothing behind.
    PopupDialog dialog(frame, 0, wxSize(400, 300), "fit");
    for (const Case& c : cases) {
        dialog.SetSize(c.before);
        dialog.FitToDisplay();
        EXPECT_EQ(dialog.GetRect(), c.after) << c.what;
        // The containment check also runs for the untouched case, so the inside example must
        // really lie in the work area.
        EXPECT_TRUE(area.Contains(dialog.GetRect())) << c.what;
    }
}

TEST_F(PopupTest, ConstructionBuildsTheContentPanelAndFitsTheDialog) {
    // The requested 4000-pixel width goes past the display, so construction itself has to fit the
    // dialog into the client area.
    PopupDialog dialog(frame, 0, wxSize(4000, 300), "title");
    EXPECT_EQ(dialog.GetName(), "dialog");
    EXPECT_TRUE(dialog.HasFlag(wxSTAY_ON_TOP));
    EXPECT_EQ(dialog.GetBackgroundColour(), wxColour(250, 250, 250));
    EXPECT_LE(dialog.GetSize().x, wxDisplay(0u).GetClientArea().width);
    ASSERT_NE(dialog.GetContentPanel(), nullptr);
    EXPECT_EQ(dialog.GetContentPanel()->GetName(), "panel");
    ASSERT_EQ(dialog.GetSizer()->GetItemCount(), 1u);
    // The content panel is the only item in the dialog's sizer, so anything else added to it must
    // go into that panel.
    EXPECT_EQ(dialog.GetSizer()->GetItem(size_t(0))->GetWindow(), dialog.GetContentPanel());
    EXPECT_TRUE(dialog.GetIcons().GetIconCount() > 0) << "window icon from the resource";
}

TEST_F(PopupTest, ShowingFocusesTheFirstEntryAndDropsStayOnTopAfterAQuarterSecond) {
    PopupDialog dialog(frame, 0, wxSize(500, 300), "show");
    // The entry sits inside a nested panel, after a label that takes no focus, so focusing the
    // first entry means searching descendants and not just taking the first child.
    auto* nested = new wxPanel(dialog.GetContentPanel());
    auto* label = new wxStaticText(dialog.GetContentPanel(), wxID_ANY, "PIN");
    auto* entry = new wxTextCtrl(nested, wxID_ANY, "");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(label, 0, wxALL, 10);
    sizer->Add(nested, 0, wxALL, 10);
    dialog.GetContentPanel()->SetSizer(sizer);
    dialog.Show();
    EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == entry; }, 1000));
    EXPECT_TRUE(dialog.HasFlag(wxSTAY_ON_TOP));
    // Stay-on-top holds at first and is dropped later by the dialog; the 2000 ms limit leaves room
    // for a slow event loop.
    EXPECT_TRUE(pumpUntil([&] { return !dialog.HasFlag(wxSTAY_ON_TOP); }, 2000));
    screenshot(&dialog, "popup_dialog_shown");
    dialog.Hide();
}

TEST_F(PopupTest, RequestCloseFromAnotherThreadEndsTheModalLoopWith5109) {
    PopupDialog dialog(frame, 0, wxSize(300, 200), "close");
    // The thread is joined inside the callback, so RequestClose has returned from another thread
    // before the modal loop handles it.
    afterModalStarts([&dialog] { std::thread([&dialog] { dialog.RequestClose(); }).join(); });
    EXPECT_EQ(dialog.ShowModal(), 5109);
}

TEST_F(PopupTest, RequestCloseOutsideTheModalLoopDoesNothing) {
    PopupDialog dialog(frame, 0, wxSize(300, 200), "modeless");
    dialog.Show();
    waitUntilShown(&dialog);
    // The dialog is shown modeless here. settle() lets anything the request queued run, and the
    // dialog must still be shown afterwards.
    dialog.RequestClose();
    settle();
    EXPECT_TRUE(dialog.IsShown());
    // The dialog can still be used modally afterwards.
    afterModalStarts([&] { dialog.EndModal(wxID_CANCEL); });
    dialog.Hide();
    // ShowModal returns the EndModal code, not the one RequestClose produces, so the earlier
    // request left no close waiting.
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

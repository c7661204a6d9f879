// Rounded panel, progress bar, choice card and step badges, read back from the screen.
#include <wx/sizer.h>

#include "fixture.h"
#include "ui/framework/layout.h"
#include "ui/framework/resource_helper.h"
#include "ui/framework/widgets.h"

namespace ovik::pcsign::gui_test {
namespace {

using WidgetTest = WidgetFrame;

TEST_F(WidgetTest, ProgressBarFillsByValue) {
    struct Case {
        double value;
        const char* name;
        // The expected share is a percentage of the inner width; -1 means the fill colour must not
        // appear anywhere.
        int expectFilledFrom;  // percent of the width that must be fill colour, -1: none at all
    } cases[] = {
        {1.0, "progress_full", 100}, {0.5, "progress_half", 50}, {0.001, "progress_tiny", -1}};
    // All bars are made before show(), so one show paints them all; the 30-pixel steps keep the
    // 12-pixel-high bars apart.
    std::vector<CustomProgressBar*> bars;
    int y = 10;
    for (const Case& c : cases) {
        auto* bar = new CustomProgressBar(frame);
        bar->SetSize(wxRect(10, y, 300, 12));
        bar->value = c.value;
        bars.push_back(bar);
        y += 30;
    }
    show();
    for (size_t i = 0; i < bars.size(); ++i) {
        const wxImage shot = screenshot(bars[i], cases[i].name);
        // Sampling only the middle row keeps the border out of the count.
        const int mid = shot.GetHeight() / 2;
        const wxColour fill(15, 108, 189);
        const int filled = countPixels(shot, fill, wxRect(0, mid, shot.GetWidth(), 1));
        if (cases[i].expectFilledFrom < 0) {
            EXPECT_EQ(countPixels(shot, fill), 0) << cases[i].name;
            // 0.001 of the inner width is less than one pixel, so nothing is filled and the track
            // colour shows at x = 5.
            EXPECT_EQ(pixelAt(shot, 5, mid), wxColour(240, 240, 240));
        } else {
            // The bar is inset by one pixel on each side.
            const int expected = (shot.GetWidth() - 2) * cases[i].expectFilledFrom / 100;
            // For a 300-pixel-wide shot at half value, (300 - 2) × 50 / 100 = 149 fill pixels are
            // expected, give or take 3.
            EXPECT_NEAR(filled, expected, 3) << cases[i].name;
        }
    }
}

TEST_F(WidgetTest, RoundedPanelShowsItsFillInsideAndTheParentAtTheCorners) {
    auto* panel = new RoundedPanel(frame, wxID_ANY, wxTAB_TRAVERSAL, 8.0);
    panel->SetBackgroundColour(*wxWHITE);
    panel->SetSize(wxRect(20, 20, 200, 100));
    show();
    const wxImage shot = screenshot(panel, "rounded_panel");
    EXPECT_EQ(pixelAt(shot, 100, 50), wxColour(255, 255, 255));
    // The corner pixel must show the frame's background, not the panel's white. One pixel in from
    // the left edge, the 200-grey border appears.
    EXPECT_EQ(pixelAt(shot, 0, 0), wxColour(250, 250, 250)) << "corner shows the parent";
    EXPECT_EQ(pixelAt(shot, 1, 50), wxColour(200, 200, 200)) << "border";
}

TEST_F(WidgetTest, ChoiceCardDrawsTheSuffixInRedAndGreysOutWhenDisabled) {
    const wxBitmap icon = LoadPngFromResource(1121);
    // The last colour passed, pure green, must never be drawn.
    auto* wallet = new ChoiceCardPanel(
        frame, 7001, icon, "Use Walleto", "(temporarily unavailable)", wxColour(15, 108, 189),
        wxColour(12, 96, 168), wxColour(9, 80, 145), *wxWHITE, wxColour(0, 255, 0));
    auto* eid =
        new ChoiceCardPanel(frame, 7002, icon, "Use eID", "", *wxWHITE, wxColour(245, 248, 255),
                            wxColour(190, 205, 225), wxColour(15, 108, 189), wxColour(0, 255, 0));
    wallet->SetSize(wxRect(10, 10, 520, wallet->FromDIP(64)));
    eid->SetSize(wxRect(10, 100, 520, eid->FromDIP(64)));
    show();
    wxImage shot = screenshot(wallet, "choice_card_suffix");
    // The red checked for is not among the colours passed in, so the suffix colour is set inside
    // the widget.
    EXPECT_GT(countPixels(shot, wxColour(220, 53, 69)), 20) << "suffix colour is fixed";
    EXPECT_EQ(countPixels(shot, wxColour(0, 255, 0)), 0);
    // The pixel 10 in from the right and 10 down shows the card's background. It is the first
    // colour when idle, the second when hovered and a fixed light grey when disabled.
    EXPECT_EQ(pixelAt(shot, shot.GetWidth() - 10, 10), wxColour(15, 108, 189));

    wallet->SetHovered(true);
    // Refresh makes the card repaint with the hover state before the screenshot.
    wallet->Refresh();
    shot = screenshot(wallet, "choice_card_hovered");
    EXPECT_EQ(pixelAt(shot, shot.GetWidth() - 10, 10), wxColour(12, 96, 168));

    eid->Enable(false);
    shot = screenshot(eid, "choice_card_disabled");
    EXPECT_EQ(pixelAt(shot, shot.GetWidth() - 10, 10), wxColour(245, 245, 245));
    EXPECT_GT(countPixels(shot, wxColour(165, 165, 165)), 10) << "greyed title";
}

TEST_F(WidgetTest, StepHeaderShowsACheckForADoneStepAndANumberOtherwise) {
    auto* panel = new wxPanel(frame);
    panel->SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The two headers together must produce four badges.
    sizer->Add(CreateStepHeader(panel, "Connect card reader", "Enter PIN code", true), 0, wxALL,
               20);
    sizer->Add(CreateStepHeader(panel, "Scan", "Confirm", false), 0, wxALL, 20);
    panel->SetSizer(sizer);
    frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    frame->GetSizer()->Add(panel, 1, wxEXPAND);
    show();
    screenshot(panel, "step_headers");

    std::vector<StepBadge*> badges;
    // Only direct children of the panel are searched, so the headers must create their badges as
    // children of the panel passed in.
    for (wxWindow* child : panel->GetChildren()) {
        if (auto* badge = dynamic_cast<StepBadge*>(child)) {
            badges.push_back(badge);
        }
    }
    ASSERT_EQ(badges.size(), 4u);
    EXPECT_TRUE(badges[0]->done);
    EXPECT_EQ(badges[1]->number, 2);
    EXPECT_FALSE(badges[1]->done);
    // A badge is 26×26 DIP, so its pixel size follows the display scale.
    EXPECT_EQ(badges[0]->GetSize(), badges[0]->FromDIP(wxSize(26, 26)));
    // Both badges are navy discs with white marks; the done one carries the check mark.
    const wxImage done = screenshot(badges[0], "step_badge_done");
    const wxImage todo = screenshot(badges[1], "step_badge_2");
    const wxColour navy(39, 43, 68);
    EXPECT_GT(countPixels(done, navy), 150);
    EXPECT_GT(countPixels(todo, navy), 150);
    // The 4-pixel inset keeps the disc's smoothed rim out of the count, so the white pixels
    // counted belong to the mark.
    EXPECT_GT(countPixels(done, *wxWHITE, wxRect(4, 4, done.GetWidth() - 8, done.GetHeight() - 8)),
              5);
    EXPECT_GT(countPixels(todo, *wxWHITE, wxRect(4, 4, todo.GetWidth() - 8, todo.GetHeight() - 8)),
              5);
}

TEST_F(WidgetTest, EnableControlsReachesEveryLeafAndLeavesContainersAlone) {
    auto* outer = new wxPanel(frame);
    auto* inner = new wxPanel(outer);
    auto* a = new wxButton(outer, wxID_ANY, "a");
    auto* b = new wxTextCtrl(inner, wxID_ANY, "b");
    // A panel with no children counts as a leaf and is disabled like a control.
    auto* lonely = new wxPanel(frame);  // no children: itself
    EnableControls(frame, false);
    EXPECT_FALSE(a->IsThisEnabled());
    EXPECT_FALSE(b->IsThisEnabled());
    EXPECT_FALSE(lonely->IsThisEnabled());
    // IsThisEnabled reads a window's own flag, so the containers are shown to be untouched even
    // though their children are disabled.
    EXPECT_TRUE(outer->IsThisEnabled());
    EXPECT_TRUE(inner->IsThisEnabled());
    EXPECT_TRUE(frame->IsThisEnabled());
    // Enabling again must restore every leaf that the call above disabled.
    EnableControls(frame, true);
    EXPECT_TRUE(a->IsThisEnabled());
    EXPECT_TRUE(b->IsThisEnabled());
    EXPECT_TRUE(lonely->IsThisEnabled());
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

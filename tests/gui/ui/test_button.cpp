// The owner-drawn push button: colours per kind read back from the screen, and its mouse states.
#include <wx/sizer.h>

#include "fixture.h"
#include "ui/framework/focus_mark.h"
#include "ui/framework/my_button.h"
#include "ui/framework/widgets.h"

namespace ovik::pcsign::gui_test {
namespace {

// Each button is created off to the side at 5x5, then given a fixed 120x42 DIP size as both its
// minimum and its actual size. The font is fixed at 11 pt, weight 600, so pixel counts do not
// depend on the theme font. The kind is changed only for non-Primary buttons.
class ButtonTest : public WidgetFrame {
  protected:
    my_wxButton* addButton(const wxString& label, ButtonKind kind, wxPoint pos) {
        auto* b = new my_wxButton(frame, wxID_ANY, label, wxPoint(999, 999), wxSize(5, 5));
        if (kind != Primary) {
            b->SetKind(kind);
        }
        b->SetMinSize(b->FromDIP(wxSize(120, 42)));
        b->SetSize(wxRect(pos, b->FromDIP(wxSize(120, 42))));
        wxFont font = b->GetFont();
        font.SetPointSize(11);
        font.SetNumericWeight(600);
        b->SetFont(font);
        return b;
    }
    // A point inside the button's background, clear of the border and the label.
    static wxPoint fillPoint(wxWindow* b) {
        // Nine DIP in from the left edge, halfway down. For a 42-pixel-tall button at scale 1 this
        // is (9, 21).
        return wxPoint(b->FromDIP(9), b->GetClientSize().y / 2);
    }
};

// Exact expected values: any change to how buttonColours derives a border or text colour from its
// kind shows here, without drawing anything.
TEST(ButtonColours, BordersAreTheBackgroundsDarkenedAndTruncated) {
    const auto primary = buttonColours(Primary);
    EXPECT_EQ(primary[BorderNormal], wxColour(13, 97, 170));
    EXPECT_EQ(primary[BorderHovered], wxColour(10, 86, 151));
    EXPECT_EQ(primary[BorderPressed], wxColour(7, 68, 123));
    const auto danger = buttonColours(Danger);
    EXPECT_EQ(danger[BorderNormal], wxColour(172, 41, 41));
    EXPECT_EQ(danger[BorderHovered], wxColour(151, 33, 33));
    EXPECT_EQ(danger[BorderPressed], wxColour(123, 27, 27));
    const auto secondary = buttonColours(Secondary);
    EXPECT_EQ(secondary[BgNormal], wxColour(255, 255, 255));
    EXPECT_EQ(secondary[TextNormal], wxColour(15, 108, 189));
}

TEST_F(ButtonTest, EachKindDrawsItsBackgroundBorderAndText) {
    const ButtonKind kinds[] = {Primary, Secondary, Danger};
    std::vector<my_wxButton*> buttons;
    int x = 10;
    // The buttons sit 160 px apart at x = 10, 170 and 330. At scale 1 they are 120 px wide, so
    // they never overlap.
    for (ButtonKind kind : kinds) {
        buttons.push_back(addButton("Continue", kind, wxPoint(x, 20)));
        x += 160;
    }
    show();
    for (my_wxButton* b : buttons) {
        const auto c = buttonColours(b->GetKind());
        EXPECT_EQ(b->Colour(BgNormal), c[BgNormal]);
        const wxImage shot = screenshot(b, "button_kind_" + std::to_string(b->GetKind()));
        EXPECT_EQ(pixelAt(shot, fillPoint(b).x, fillPoint(b).y), c[BgNormal]) << b->GetKind();
        // Column 0 of the middle row is the border, and the fill point is clear of it. More than
        // 20 pixels in the text colour show that the label was drawn.
        EXPECT_EQ(pixelAt(shot, 0, shot.GetHeight() / 2), c[BorderNormal]) << b->GetKind();
        EXPECT_GT(countPixels(shot, c[TextNormal]), 20) << "label drawn in the text colour";
    }
}

TEST_F(ButtonTest, DisabledDangerUsesTheDisabledColoursAndNoFocusRing) {
    my_wxButton* focusedEnabled = addButton("Delete", Danger, wxPoint(10, 20));
    my_wxButton* disabled = addButton("Delete", Danger, wxPoint(200, 20));
    show();
    // The focus ring of an enabled button shows where it would be drawn.
    focusedEnabled->SetFocus();
    pumpUntil([&] { return focusedEnabled->IsFocusedLook(); });
    ASSERT_TRUE(focusedEnabled->IsFocusedLook());
    const wxImage ringShot = screenshot(focusedEnabled, "button_danger_focused");
    // The ring is sampled on the row 3 DIP from the top, from x = 20 to 20 px short of the right
    // edge, which keeps it clear of the rounded corners.
    const int ringY = focusedEnabled->FromDIP(3);
    const wxRect ringRow(20, ringY, ringShot.GetWidth() - 40, 1);
    const wxColour bg = buttonColours(Danger)[BgNormal];
    // If the ring is drawn, fewer than all of the row's pixels are the plain background colour.
    EXPECT_LT(countPixels(ringShot, bg, ringRow), ringRow.width) << "ring drawn on the enabled one";

    disabled->SetFocus();
    pumpUntil([&] { return disabled->IsFocusedLook(); });
    // The button is disabled after taking the focus, so the check below proves a disabled button
    // draws no ring even while it still has the focused look.
    disabled->Enable(false);
    const wxImage shot = screenshot(disabled, "button_danger_disabled");
    EXPECT_EQ(pixelAt(shot, fillPoint(disabled).x, fillPoint(disabled).y), wxColour(200, 200, 200));
    EXPECT_EQ(pixelAt(shot, 0, shot.GetHeight() / 2), wxColour(170, 170, 170));
    EXPECT_GT(countPixels(shot, wxColour(235, 235, 235)), 20);
    EXPECT_EQ(countPixels(shot, wxColour(200, 200, 200), ringRow), ringRow.width)
        << "no focus ring on a disabled button";
}

TEST_F(ButtonTest, HoverPressAndLeaveWithoutAClick) {
    my_wxButton* b = addButton("Sign", Primary, wxPoint(100, 100));
    int clicks = 0;
    b->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
    show();
    const auto c = buttonColours(Primary);
    const wxPoint inside = fillPoint(b);

    mouseMove(b, wxPoint(b->GetClientSize().x / 2, b->GetClientSize().y / 2));
    ASSERT_TRUE(pumpUntil([&] { return b->IsHovered(); }));
    wxImage shot = screenshot(b, "button_hovered");
    EXPECT_EQ(pixelAt(shot, inside.x, inside.y), c[BgHovered]);

    mouseDown();
    ASSERT_TRUE(pumpUntil([&] { return b->IsPressed(); }));
    shot = screenshot(b, "button_pressed");
    EXPECT_EQ(pixelAt(shot, inside.x, inside.y), c[BgPressed]);

    // The pointer leaves up and to the right while the button is still held. Hover and press must
    // both clear before the release.
    mouseMove(b, wxPoint(b->GetClientSize().x + 60, -40));
    EXPECT_TRUE(pumpUntil([&] { return !b->IsPressed() && !b->IsHovered(); }));
    // Releasing outside the button must not produce a wxEVT_BUTTON, and the button must go back to
    // its normal fill.
    mouseUp();
    EXPECT_EQ(clicks, 0) << "released outside: no button event";
    shot = screenshot(b, "button_left");
    EXPECT_EQ(pixelAt(shot, inside.x, inside.y), c[BgNormal]);

    // The same gesture released inside is an ordinary click.
    mouseMove(b, wxPoint(30, 20));
    mouseDown();
    mouseUp();
    EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
    EXPECT_FALSE(b->IsPressed());
    EXPECT_TRUE(b->IsHovered());
    mouseMove(b, wxPoint(-50, -50));
    EXPECT_TRUE(pumpUntil([&] { return !b->IsHovered(); }));
}

TEST_F(ButtonTest, BecomingDangerGivesTheFocusAway) {
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    my_wxButton* other = addButton("Cancel", Secondary, wxPoint(10, 20));
    my_wxButton* b = addButton("Delete", Primary, wxPoint(200, 20));
    sizer->Add(other);
    sizer->Add(b);
    frame->SetSizer(sizer);
    show();
    b->SetFocus();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == b; }));
    // The button becomes Danger while it holds the focus. It refuses focus at once, and the focus
    // moves to the other button only after a posted call has run; then it accepts focus again.
    b->SetKind(Danger);
    EXPECT_FALSE(b->AcceptsFocus()) << "refuses focus until the posted call has run";
    EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == other; }));
    EXPECT_TRUE(b->AcceptsFocus());
    EXPECT_FALSE(b->IsFocusedLook());
    screenshot(frame, "button_unfocused_after_danger");
}

TEST_F(ButtonTest, TheFocusMarkShowsOnFilledAndOutlinedControlsInTheirTextColour) {
    struct Case {
        std::string what;
        wxWindow* control;
        wxColour mark;  // the control's text colour
        wxColour fill;
    };
    // The card takes the same colour for both of its first two fills and a fixed 260 x 64 DIP
    // size. Its ring row is therefore checked against a single fill.
    auto card = [this](const wxString& title, const wxColour& fill, const wxColour& text,
                       wxPoint pos) {
        auto* c = new ChoiceCardPanel(frame, wxID_ANY, wxBitmap(), title, "", fill, fill,
                                      wxColour(9, 80, 145), text, wxColour(220, 53, 69));
        c->SetSize(wxRect(pos, wxSize(260, c->FromDIP(64))));
        return c;
    };
    const auto primary = buttonColours(Primary);
    const auto secondary = buttonColours(Secondary);
    const auto danger = buttonColours(Danger);
    const Case cases[] = {
        {"filled button", addButton("Sign", Primary, wxPoint(10, 10)), primary[TextNormal],
         primary[BgNormal]},
        {"outlined button", addButton("Cancel", Secondary, wxPoint(150, 10)), secondary[TextNormal],
         secondary[BgNormal]},
        {"danger button", addButton("Delete", Danger, wxPoint(290, 10)), danger[TextNormal],
         danger[BgNormal]},
        {"filled card", card("Use Walleto", wxColour(15, 108, 189), *wxWHITE, wxPoint(10, 80)),
         *wxWHITE, wxColour(15, 108, 189)},
        {"outlined card", card("Use eID", *wxWHITE, wxColour(15, 108, 189), wxPoint(10, 170)),
         wxColour(15, 108, 189), *wxWHITE},
    };
    // A separate focus target, so that each case can take the focus away and check that its ring
    // is gone.
    auto* elsewhere = addButton("Elsewhere", Primary, wxPoint(300, 300));
    show();
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++shot;
        ASSERT_TRUE(c.control->AcceptsFocusFromKeyboard());
        // The ring's middle row, clear of the rounded corners and of the label.
        const int y = FocusMarkInset(*c.control);
        // The row starts 24 px in and ends 24 px short of the right edge, at the inset
        // FocusMarkInset gives for the ring.
        const wxRect row(24, y, c.control->GetClientSize().x - 48, 1);
        c.control->SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == c.control; }));
        const wxImage focused = screenshot(c.control, "focus_mark_" + std::to_string(shot));
        EXPECT_EQ(countPixels(focused, c.mark, row), row.width) << "a solid ring";
        // If the mark matched the fill, the ring and no-ring checks would pass on the same pixels.
        // Requiring them to differ keeps both checks meaningful.
        EXPECT_NE(c.mark, c.fill) << "stands out from the fill";

        elsewhere->SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == elsewhere; }));
        // Update forces the pending repaint, so the screenshot shows the ring removed rather than
        // the last drawn frame.
        c.control->Update();
        const wxImage unfocused = screenshot(c.control, "focus_mark_gone_" + std::to_string(shot));
        EXPECT_EQ(countPixels(unfocused, c.fill, row), row.width) << "no ring without the focus";
    }
}

TEST_F(ButtonTest, ShortLabelIsCentredAndALongOneStartsLeftOfThePadding) {
    my_wxButton* fits = addButton("Log in", Primary, wxPoint(10, 20));
    my_wxButton* wide = addButton("A label far wider than the button", Primary, wxPoint(200, 20));
    show();
    // Columns holding label pixels (near white on the blue background).
    auto labelColumns = [](const wxImage& shot) {
        int left = shot.GetWidth();
        int right = -1;
        for (int y = 6; y < shot.GetHeight() - 6; ++y) {
            for (int x = 4; x < shot.GetWidth() - 4; ++x) {
                if (shot.GetRed(x, y) > 200 && shot.GetGreen(x, y) > 200) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return std::make_pair(left, right);
    };
    const wxImage shot = screenshot(fits, "button_centred_label");
    const auto [left, right] = labelColumns(shot);
    ASSERT_GE(right, 0);
    // The left margin must equal the right margin within 3 px. For example, with width 120, left
    // 40 and right 79, the right margin is 120 - 1 - 79 = 40.
    EXPECT_NEAR(left, shot.GetWidth() - 1 - right, 3);

    const wxImage wideShot = screenshot(wide, "button_wide_label");
    // A label wider than the button is not centred. It starts before x = 16 and is clipped by the
    // window.
    EXPECT_LT(labelColumns(wideShot).first, 16)
        << "starts left of the padding, clipped by the window";
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

// The home dialog: titles per purpose, the means cards for every availability, the button that
// leaves it, and the terms line's links.
#include <gdk/gdk.h>
#include <wx/hyperlink.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>

#include "home_fixture.h"
#include "ui/framework/my_button.h"
#include "ui/framework/widgets.h"
#include "ui/home/choice_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

// Two cursor objects of the same stock kind are different objects; their kind is what counts.
int cursorType(const wxCursor& cursor) {
    // Compares the GDK cursor kind, not the object. A cursor that is not OK gives -1.
    return cursor.IsOk() ? int(gdk_cursor_get_cursor_type(cursor.GetCursor())) : -1;
}

class ChoiceDialogTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Settings are process-wide, so the language is forced back to English before each test,
        // whatever an earlier test chose.
        Settings::get().setLanguage(AppLanguage::English);
    }
};

TEST_F(ChoiceDialogTest, TitleFollowsThePurpose) {
    // Purposes 0, 1 and 2 each have their own title. 7 shows the signing title, the same as 2.
    const std::pair<int, const char*> cases[] = {{0, "Account information"},
                                                 {1, "Create signing certificate"},
                                                 {2, "Start digital signing"},
                                                 {7, "Start digital signing"}};
    for (auto [purpose, title] : cases) {
        // Each dialog is built, checked and destroyed inside its loop round, without being shown.
        ChoiceDialog dialog(frame, purpose, false, ChoiceDialog::PackAvailability(true, true), 0,
                            nullptr);
        auto* text = byId<wxStaticText>(&dialog, kChoiceTitleId);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->GetLabel(), title) << purpose;
        EXPECT_EQ(dialog.GetTitle(), "scrivo");
        EXPECT_EQ(text->GetFont().GetPointSize(), 22);
    }
}

TEST_F(ChoiceDialogTest, CardsFollowTheServicesMeans) {
    struct Case {
        const char* name;
        bool wallet, eid;
    } cases[] = {{"both", true, true},
                 {"eid_only", false, true},
                 {"wallet_only", true, false},
                 {"none", false, false}};
    for (const Case& c : cases) {
        ChoiceDialog dialog(frame, 1, false, ChoiceDialog::PackAvailability(c.wallet, c.eid), 0,
                            nullptr);
        auto* wallet = byId<ChoiceCardPanel>(&dialog, kChoiceWalletCardId);
        auto* eid = byId<ChoiceCardPanel>(&dialog, kChoiceEidCardId);
        ASSERT_TRUE(wallet && eid);
        // Runs the same checks for both cards: an available card is enabled, has no suffix and a
        // hand cursor. An unavailable one is disabled, shows "(temporarily unavailable)" and keeps
        // the arrow.
        for (auto [card, available] : {std::pair{wallet, c.wallet}, std::pair{eid, c.eid}}) {
            EXPECT_EQ(card->IsEnabled(), available) << c.name << " " << card->GetTitle();
            EXPECT_EQ(card->GetSuffix(), available ? "" : "(temporarily unavailable)") << c.name;
            EXPECT_EQ(cursorType(card->GetCursor()),
                      cursorType(wxCursor(available ? wxCURSOR_HAND : wxCURSOR_ARROW)))
                << c.name << " " << card->GetTitle();
        }
        EXPECT_EQ(wallet->GetTitle(), "Use Walleto");
        EXPECT_EQ(eid->GetTitle(), "Use eID");
        // Only a screenshot happens inside, so nothing ends the dialog and runModal closes it with
        // -1.
        EXPECT_EQ(runModal(dialog, [&] { screenshot(&dialog, std::string("choice_") + c.name); }),
                  -1);
    }
}

TEST_F(ChoiceDialogTest, OnlyAnAvailableCardEndsTheDialogWithItsMeans) {
    ChoiceDialog dialog(frame, 1, false, ChoiceDialog::PackAvailability(false, true), 0, nullptr);
    bool stillOpenAfterWallet = false;
    const int result = runModal(dialog, [&] {
        // The wallet card is unavailable, so a click on it must leave the dialog open; this is
        // recorded before the eID card is tried.
        click(byId(&dialog, kChoiceWalletCardId));
        stillOpenAfterWallet = dialog.IsModal();
        auto* eid = byId<ChoiceCardPanel>(&dialog, kChoiceEidCardId);
        // Moving separately from the click lets the test check the hover state and take a
        // screenshot before the press.
        mouseMove(eid, wxPoint(eid->GetClientSize().x / 2, eid->GetClientSize().y / 2));
        EXPECT_TRUE(eid->IsHovered());
        screenshot(&dialog, "choice_eid_hovered");
        mouseDown();
        mouseUp();
    });
    EXPECT_TRUE(stillOpenAfterWallet) << "the unavailable wallet card does nothing";
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog.GetChosenMeans(), kMeansEid);

    ChoiceDialog both(frame, 0, false, ChoiceDialog::PackAvailability(true, true), 0, nullptr);
    // With both means available, purpose 0 ends with the wallet means on its click.
    EXPECT_EQ(runModal(both, [&] { click(byId(&both, kChoiceWalletCardId)); }), wxID_OK);
    EXPECT_EQ(both.GetChosenMeans(), kMeansWallet);
}

TEST_F(ChoiceDialogTest, ThePipeRequestOffersTheExistingCertificateEverywhere) {
    for (bool fromPipe : {false, true}) {
        ChoiceDialog dialog(frame, 1, fromPipe, ChoiceDialog::PackAvailability(true, true), 0,
                            nullptr);
        // Exactly one of the two buttons exists: "Use existing certificate" for a pipe request,
        // "Done" otherwise.
        const int shown = fromPipe ? kChoiceUseExistingId : kChoiceDoneId;
        const int absent = fromPipe ? kChoiceDoneId : kChoiceUseExistingId;
        const wxString word = fromPipe ? "Use existing certificate" : "Done";
        auto* button = byId<my_wxButton>(&dialog, shown);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(byId(&dialog, absent), nullptr);
        EXPECT_EQ(button->GetLabel(), word);
        EXPECT_EQ(button->GetKind(), Secondary);
        ASSERT_NE(byId<my_wxButton>(&dialog, kChoiceSettingsId), nullptr);
        // The second explanation row names the same button, in semi-bold.
        std::vector<wxStaticText*> texts;
        collect(&dialog, texts);
        wxString emphasised;
        for (wxStaticText* t : texts) {
            // The emphasised words are the semi-bold 13-point texts, joined with spaces in child
            // order, e.g. "Done Settings".
            if (t->GetFont().GetWeight() == wxFONTWEIGHT_SEMIBOLD &&
                t->GetFont().GetPointSize() == 13) {
                emphasised += (emphasised.empty() ? "" : " ") + t->GetLabel();
            }
        }
        EXPECT_EQ(emphasised, word + " Settings");
        // The bottom-right button sits right of "Settings", at the bottom.
        auto* settings = byId(&dialog, kChoiceSettingsId);
        // The button must lie more than 300 pixels to the right of the Settings button.
        EXPECT_GT(button->GetScreenPosition().x, settings->GetScreenPosition().x + 300);
        runModal(dialog,
                 [&] { screenshot(&dialog, fromPipe ? "choice_from_pipe" : "choice_tray"); });
    }
}

TEST_F(ChoiceDialogTest, LeavingWithoutAChoiceGivesNoMeansAndCancel) {
    for (bool fromPipe : {false, true}) {
        ChoiceDialog dialog(frame, 1, fromPipe, ChoiceDialog::PackAvailability(true, true), 0,
                            nullptr);
        // Both leaving buttons end with wxID_CANCEL and no means chosen.
        EXPECT_EQ(
            runModal(
                dialog,
                [&] { click(byId(&dialog, fromPipe ? kChoiceUseExistingId : kChoiceDoneId)); }),
            wxID_CANCEL);
        EXPECT_EQ(dialog.GetChosenMeans(), kMeansNone);
    }
    ChoiceDialog closed(frame, 1, false, ChoiceDialog::PackAvailability(true, true), 0, nullptr);
    // Closing the window ends it the same way.
    EXPECT_EQ(runModal(closed, [&] { closed.Close(); }), wxID_CANCEL);
    EXPECT_EQ(closed.GetChosenMeans(), kMeansNone);

    // "Settings" opens the settings dialog over the home dialog, which stays open.
    ChoiceDialog settings(frame, 1, false, ChoiceDialog::PackAvailability(true, true), 0, nullptr);
    ModalAnswerer answerer(
        [&settings](wxDialog* d) { return d == &settings ? int(wxID_NONE) : int(wxID_CANCEL); });
    bool open = false;
    // The home dialog stays open after Settings, so runModal ends it with -1.
    EXPECT_EQ(runModal(settings,
                       [&] {
                           click(byId(&settings, kChoiceSettingsId));
                           open = settings.IsModal();
                       }),
              -1);
    EXPECT_TRUE(open);
    // Two dialogs were asked: first the home dialog, then the settings dialog.
    ASSERT_EQ(answerer.asked().size(), 2u);
    EXPECT_EQ(answerer.asked()[1].title, "scrivo");
}

TEST_F(ChoiceDialogTest, TermsLinksCarryTheInterfaceLanguage) {
    for (auto [language, code] :
         {std::pair{AppLanguage::English, "en"}, std::pair{AppLanguage::Dutch, "nl"}}) {
        Settings::get().setLanguage(language);
        ChoiceDialog dialog(frame, 1, false, ChoiceDialog::PackAvailability(true, true), 0,
                            nullptr);
        std::vector<wxGenericHyperlinkCtrl*> links;
        collect(&dialog, links);
        ASSERT_EQ(links.size(), 2u);
        EXPECT_EQ(links[0]->GetLabel(), "terms and conditions");
        EXPECT_EQ(links[0]->GetURL(),
                  wxString("https://docs.test.example/docs/TermsAndConditions?uiLanguage=") + code);
        EXPECT_EQ(links[1]->GetLabel(), "privacy statement");
        EXPECT_EQ(links[1]->GetURL(),
                  wxString("https://docs.test.example/docs/privacynotice?uiLanguage=") + code);
        EXPECT_EQ(links[0]->GetNormalColour(), wxColour(15, 108, 189));
        EXPECT_EQ(links[0]->GetHoverColour(), wxColour(12, 96, 168));
    }
    // Restored because Settings outlives the test.
    Settings::get().setLanguage(AppLanguage::English);
}

TEST_F(ChoiceDialogTest, LinesWrapAtTheirWidthAndKeepTheirWordsInOrder) {
    // %s is replaced by "WORD". Each word becomes its own static text, wrapped within 120 pixels.
    wxPanel* line = CreateEmphasisLine(frame, "alpha beta %s gamma delta epsilon", "WORD", 120);
    std::vector<wxStaticText*> words;
    collect(line, words);
    wxString joined;
    int widest = 0;
    for (wxStaticText* w : words) {
        joined += (joined.empty() ? "" : " ") + w->GetLabel();
    }
    EXPECT_EQ(joined, "alpha beta WORD gamma delta epsilon");
    // Sized to its best size and laid out, so word positions reflect the wrapping before the right
    // edges are measured.
    line->SetSize(line->GetBestSize());
    line->Layout();
    for (wxStaticText* w : words) {
        widest = std::max(widest, w->GetPosition().x + w->GetSize().x);
    }
    EXPECT_LE(widest, 120);
    // A height above two word heights means the six words took at least three lines.
    EXPECT_GT(line->GetBestSize().y, words.front()->GetSize().y * 2) << "more than two lines";

    // The empty map gives "[[this]]" no address, so it reads as plain text and no hyperlink
    // control is created.
    wxPanel* noLinks = CreateLinkLine(frame, ParseLinkMarkup("read [[this]] now"), {}, 500);
    std::vector<wxGenericHyperlinkCtrl*> links;
    collect(noLinks, links);
    EXPECT_TRUE(links.empty()) << "a link without an address reads as plain text";
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

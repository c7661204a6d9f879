// The dialogs with the text half as large again (the run sets GDK_DPI_SCALE=1.5, as a user who
// needs larger text does in the desktop's settings): every text and every button a dialog shows
// must have room for its text as the larger font draws it, inside the panel that holds it.
#include <wx/dcclient.h>
#include <wx/hyperlink.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "flows/wizard_steps.h"
#include "tests/gui/home/home_fixture.h"
#include "ui/account/deactivate_account_dialog.h"
#include "ui/framework/my_button.h"
#include "ui/home/choice_dialog.h"
#include "ui/home/doc_fingerprints_dialog.h"
#include "ui/home/insert_card_dialog.h"
#include "ui/onboarding/cert_downloaded_dialog.h"
#include "ui/onboarding/onboarding_overview_dialog.h"
#include "ui/onboarding/provide_agreement_dialog.h"
#include "ui/onboarding/verify_identity_dialog.h"
#include "ui/pin/agreement_pin_dialog.h"
#include "ui/pin/login_pin_dialog.h"
#include "ui/pin/sign_pin_dialog.h"
#include "ui/settings/settings_dialog.h"
#include "ui/wallet/polling_dialog.h"
#include "vcard/cert_cache.h"

namespace ovik::pcsign::gui_test {
namespace {

class LargeTextTest : public DialogTest {};

std::string describe(wxWindow* window) {
    wxString text = window->GetLabel();
    text.Replace("\n", " ");
    return (window->GetClassInfo()->GetClassName() + wxString(" '") + text.Left(60) + "'")
        .utf8_string();
}

// What a text or a button needs to show its text whole: a text its best size (less a pixel: the
// toolkit rounds the font's fractional width up, the layout's measure rounds it to nearest); a
// drawn button its label as the font draws it inside its border, whatever padding is left.
wxSize needed(wxWindow* control) {
    if (dynamic_cast<my_wxButton*>(control)) {
        wxClientDC dc(control);
        dc.SetFont(control->GetFont());
        return dc.GetMultiLineTextExtent(static_cast<wxControl*>(control)->GetLabelText()) +
               control->FromDIP(wxSize(4, 4));
    }
    return control->GetBestSize() - wxSize(1, 1);
}

// A text or button that shows less than its text needs, or reaches out of the panel that holds
// it (whose edge then cuts it off).
void findClipped(wxWindow* window, std::vector<std::string>& clipped) {
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel()) {
            continue;
        }
        const bool text = dynamic_cast<wxStaticText*>(child) || dynamic_cast<my_wxButton*>(child) ||
                          dynamic_cast<wxGenericHyperlinkCtrl*>(child);
        if (text && !child->GetLabel().empty()) {
            const wxSize best = needed(child);
            const wxSize shown = child->GetSize();
            const wxRect rect = child->GetRect();
            const wxSize room = window->GetVirtualSize();
            if (shown.x < best.x || shown.y < best.y) {
                clipped.push_back(describe(child) + " shown " + std::to_string(shown.x) + "x" +
                                  std::to_string(shown.y) + ", needs " + std::to_string(best.x) +
                                  "x" + std::to_string(best.y));
            } else if (rect.x < 0 || rect.GetRight() >= room.x) {
                clipped.push_back(describe(child) + " reaches out of its panel (x " +
                                  std::to_string(rect.x) + ".." + std::to_string(rect.GetRight()) +
                                  " of " + std::to_string(room.x) + ")");
            }
        }
        findClipped(child, clipped);
    }
}

TEST_F(LargeTextTest, EveryDialogHasRoomForItsTexts) {
    // Only a run with the larger text tells anything.
    ASSERT_STREQ(getenv("GDK_DPI_SCALE"), "1.5");
    auto session = std::make_shared<const AuthSession>("unused", 0);
    const std::vector<SignHashData> documents = {{std::string(32, 'a'), "contract.pdf"},
                                                 {std::string(32, 'b'), "annex.pdf"}};
    const std::string challenge(32, '\x42');
    struct Case {
        const char* name;
        std::function<wxDialog*()> make;
    };
    const Case cases[] = {
        {"home", [&] { return new ChoiceDialog(frame, 1, true, 0x101, 0, nullptr); }},
        {"settings", [&] { return new SettingsDialog(frame, 0, nullptr, std::nullopt); }},
        {"insert_card", [&] { return new InsertCardDialog(frame, 0, true); }},
        {"login_pin",
         [&] {
             return new LoginPINDialog(frame, 0, challenge, nullptr, kPinContextLogin,
                                       "Alice Specimen", false);
         }},
        {"sign_pin", [&] { return new SignPINDialog(frame, 0, challenge, nullptr, false); }},
        {"agreement_pin",
         [&] { return new AgreementPinDialog(frame, nullptr, session, 0, false); }},
        {"wallet_login", [&] { return new PollingDialog(frame, 0, PollingMode::Login); }},
        {"wallet_signing",
         [&] { return new PollingDialog(frame, 0, PollingMode::SignDocuments, documents); }},
        {"document_details", [&] { return new DocFingerprintsDialog(frame, documents); }},
        {"wizard_overview", [&] { return new OnboardingOverviewDialog(frame, 0); }},
        {"wizard_step1",
         [&] {
             return new ProvideAgreementDialog(frame, wizardSteps(CertCache::instance(), session),
                                               0);
         }},
        {"wizard_step2",
         [&] {
             return new VerifyIdentityDialog(frame, "Anna Veldan", "55000000501",
                                             wizardSteps(CertCache::instance(), session), 0);
         }},
        {"certificate",
         [&] {
             return new CertDownloadedDialog(frame, "Anna Veldan", "55000000501", "2031-12-14", 0,
                                             2);
         }},
        {"deactivate", [&] { return new DeactivateAccountDialog(frame, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<wxDialog> dialog(c.make());
        dialog->Show();
        ASSERT_TRUE(waitForPaint(dialog.get()));
        screenshot(dialog.get(), c.name);
        std::vector<std::string> clipped;
        findClipped(dialog.get(), clipped);
        for (const std::string& what : clipped) {
            ADD_FAILURE() << what;
        }
        dialog->Hide();
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

/*
 * Sets up and tears down each PIN dialog test and provides the input and wait helpers the tests
 * use. SetUp starts the process-wide log mark, resets service faults, settings and the countdown,
 * parks the pointer, and shows an owner frame for the dialogs. holdSigningLock starts a thread
 * that runs a PIN-pad signature on the second card and waits until the card trace shows it opened
 * a session. releaseSigningLock pulls that card and joins the thread. TearDown releases any lock
 * still held, removes the cards, and checks that no typed PIN appears in anything logged since the
 * first test.
 */
#include "pin_fixture.h"

#include "backend/http_client.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "ui/pin/pin_timeout_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

// Registered before main runs the tests.
[[maybe_unused]] auto& environment = testing::ServiceEnvironment::get();

// A fixed 32-byte input for the PIN-pad signature that holds the lock.
std::string hashOfSize32() {
    return std::string(32, '\x11');
}

}  // namespace

// Returns the text logged since the mark was created.
std::string ServiceStack::logText() {
    return mark().since();
}

// As a function-local static, the mark is created on the first call and then lives for the rest of
// the process.
testing::LogMark& ServiceStack::mark() {
    // Made at the first test, once the environment has started the log: everything after it.
    static testing::LogMark everything;
    return everything;
}

void PinDialogTest::SetUp() {
    // Called only to create the mark at the first test; every later call returns the same mark.
    ServiceStack::mark();
    ServiceStack::service().clearFaults();
    Settings::get().setProxyConfig(ProxyConfig::NoProxy);
    Settings::get().setLanguage(AppLanguage::English);
    // Zero restores the default countdown, which the countdown test shows is 60 seconds, undoing
    // any shorter setting left by an earlier test.
    PinTimeoutDialog::SetCountdownSeconds(0);
    // Parks the pointer two pixels inside the display's bottom-right corner, so every test starts
    // with it in the same place.
    wxUIActionSimulator().MouseMove(wxGetDisplaySize().x - 2, wxGetDisplaySize().y - 2);
    // The frame serves as the owner of the dialogs under test. It is freed with Destroy in
    // TearDown.
    frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(900, 900), wxSize(200, 100));
    frame->Show();
    waitUntilShown(frame);
}

void PinDialogTest::TearDown() {
    // A test may end while still holding the lock. The thread must be joined here, because
    // destroying a joinable std::thread calls std::terminate.
    if (lockHolder.joinable()) {
        releaseSigningLock();
    }
    PinTimeoutDialog::SetCountdownSeconds(0);
    // Destroy only schedules deletion; settle() lets the pending events run.
    frame->Destroy();
    settle();
    // Removing the cards makes the next test start with empty readers.
    cards.removeAll();
    // Whatever happened, no PIN that was typed made it into a log line.
    const std::string log = ServiceStack::logText();
    EXPECT_EQ(log.find(kPin), std::string::npos);
    for (const char* wrong : kWrongPins) {
        EXPECT_EQ(log.find(wrong), std::string::npos) << wrong;
    }
}

// The caller's slot keeps its other fields, such as attempts or extra, but its reader, certificate
// and PIN are always overwritten. The slots are configured before any card is inserted.
CertPtr PinDialogTest::insertAlice(SimSlot alice, bool lockCard) {
    alice.reader = testing::PcscPeers::kReader0;
    alice.cert = &cards.alice();
    alice.pin = kPin;
    std::vector<SimSlot> slots{alice};
    if (lockCard) {
        // The second card sits in the other reader with a PIN pad whose "hold" script keeps its
        // login waiting.
        slots.push_back({.reader = testing::PcscPeers::kReader1,
                         .cert = &cards.bob(),
                         .pinpad = true,
                         .pinpadScript = "hold"});
    }
    cards.configure(slots);
    CertPtr card = cards.insert(CardStack::kPort0, cards.alice());
    if (lockCard) {
        // bobCard is stored so that holdSigningLock and releaseSigningLock can reach it.
        bobCard = cards.insert(CardStack::kPort1, cards.bob());
    }
    return card;
}

void PinDialogTest::holdSigningLock() {
    // Requires the second card, inserted either by insertAlice with lockCard set or by the test
    // itself.
    ASSERT_TRUE(bobCard);
    // Counts trace lines starting with "C_OpenSession 2 ", using rfind at position 0 as a prefix
    // test.
    auto openings = [&] {
        int n = 0;
        for (const auto& line : cards.trace()) {
            n += line.rfind("C_OpenSession 2 ", 0) == 0;
        }
        return n;
    };
    // Counting first means that sessions opened before this call cannot satisfy the wait below.
    const int before = openings();
    // The thread captures its own copy of bobCard. signHashPinpad blocks while the keypad script
    // holds the login.
    lockHolder = std::thread([card = bobCard] {
        const std::string hash = hashOfSize32();
        try {
            CardMgr::instance().signHashPinpad(
                card, ByteView(reinterpret_cast<const std::uint8_t*>(hash.data()), hash.size()));
        } catch (const std::exception&) {
            // Pulling the card ends the login; that is the point.
        }
    });
    // The login opened its session under the lock: from now on other signatures wait.
    ASSERT_TRUE(pumpUntil([&] { return openings() > before; }, 15000));
}

// The card must be removed before join: the thread only returns once pulling the card ends its
// login, so joining first would wait forever.
void PinDialogTest::releaseSigningLock() {
    cards.remove(CardStack::kPort1, bobCard);
    lockHolder.join();
}

// Signs the eID challenge directly through CardMgr with kPin, with no dialog involved, then
// authenticates using the certificate's DER and that signature.
std::shared_ptr<const AuthSession> PinDialogTest::login(const CertPtr& card) {
    auto means = getMeans(AuthenticationSecurityLevel::Substantial);
    const std::string challenge = getMeanData(means.sessionId, AuthMean::Eid);
    const std::string signature = CardMgr::instance().signHash(
        card, ByteView(reinterpret_cast<const std::uint8_t*>(challenge.data()), challenge.size()),
        kPin);
    const auto expiration = authenticateWithEid(means.sessionId, card->der, signature);
    return std::make_shared<const AuthSession>(means.sessionId, expiration);
}

// Clicks with the simulated mouse at the centre of the window's client area.
void PinDialogTest::click(wxWindow* window) {
    mouseMove(window, wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2));
    mouseDown();
    mouseUp();
}

// The field is cleared in code, because the simulator only types characters. The wait confirms
// that every simulated keystroke has reached the field before the test goes on.
void PinDialogTest::typePin(PinDialogBase& dialog, const std::string& typed) {
    wxTextCtrl* field = dialog.GetPinCtrl();
    click(field);
    field->Clear();
    settle();
    wxUIActionSimulator().Text(typed.c_str());
    EXPECT_TRUE(pumpUntil([&] { return field->GetValue() == wxString(typed); }))
        << "typed " << typed << ", field holds " << field->GetValue().utf8_string();
}

void PinDialogTest::pressEscape(PinDialogBase& dialog) {
    // Raising the dialog first makes the simulated key go to this dialog rather than to the owner
    // frame.
    dialog.Raise();
    wxUIActionSimulator().Char(WXK_ESCAPE);
    settle();
}

wxString PinDialogTest::text(wxWindow* label) {
    wxString t = label->GetLabel();
    // Wrapping turns blanks into line breaks; the message's own paragraph break stays.
    t.Replace("\n\n", "\x01");
    t.Replace("\n", " ");
    t.Replace("\x01", "\n\n");
    return t;
}

// Succeeds only when the label is shown and its unwrapped text equals `expected`. On timeout it
// records a failure showing both texts and returns false, so callers can ASSERT on the result.
bool PinDialogTest::waitForError(PinDialogBase& dialog, const wxString& expected, int timeoutMs) {
    const bool seen = pumpUntil(
        [&] {
            return dialog.GetErrorLabel()->IsShown() && text(dialog.GetErrorLabel()) == expected;
        },
        timeoutMs);
    EXPECT_TRUE(seen) << "error label: " << text(dialog.GetErrorLabel()).utf8_string()
                      << "\nexpected:    " << expected.utf8_string();
    return seen;
}

// Works like waitForError, but for the message label.
bool PinDialogTest::waitForMessage(PinDialogBase& dialog, const wxString& expected, int timeoutMs) {
    const bool seen = pumpUntil(
        [&] {
            return dialog.GetMessageLabel()->IsShown() &&
                   text(dialog.GetMessageLabel()) == expected;
        },
        timeoutMs);
    EXPECT_TRUE(seen) << "message label: " << text(dialog.GetMessageLabel()).utf8_string()
                      << "\nexpected:      " << expected.utf8_string();
    return seen;
}

}  // namespace ovik::pcsign::gui_test

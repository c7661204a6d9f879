// The reader selection (long lists, refreshing, the validity text), the document list, the update
// question and the certificate-downloaded dialog.
#include <wx/checkbox.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "flows/card_events.h"
#include "home_fixture.h"
#include "tests/support/cert_factory.h"
#include "ui/account/cert_overview_fragment.h"
#include "ui/framework/my_button.h"
#include "ui/framework/widgets.h"
#include "ui/home/doc_fingerprints_dialog.h"
#include "ui/home/insert_card_dialog.h"
#include "ui/home/reader_selection_dialog.h"
#include "ui/home/update_prompt.h"
#include "ui/onboarding/cert_downloaded_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

using testing::CertSpec;
using testing::makeCert;

// Builds a test certificate whose subject carries the name in CN (with " (Authentication)"
// appended) and in GN, and the number as serialNumber. A notAfter of 0 sets explicitNotAfter to
// false, so only a nonzero expiry is passed on as explicit.
CertPtr card(const std::string& name, const std::string& number, std::int64_t notBefore = 0,
             std::int64_t notAfter = 0) {
    CertSpec spec;
    spec.subject = {
        {"CN", name + " (Authentication)"}, {"SN", "X"}, {"GN", name}, {"serialNumber", number}};
    spec.notBefore = notBefore;
    spec.notAfter = notAfter;
    spec.explicitNotAfter = notAfter != 0;
    return OvikCertificate::create(makeCert(spec).der);
}

// Seconds since 1970 of a local calendar time.
std::int64_t localTime(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    // -1 lets mktime work out for itself whether daylight saving applies on that date, so the hour
    // given is read as wall-clock time.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class SelectionTest : public DialogTest {};

TEST_F(SelectionTest, ValidityIsPrintedInLocalTimeFromTrueUtcSeconds) {
    // Ten hours east of UTC: local midnight is still the previous day in UTC, so printing UTC, or
    // adding the offset a second time, gives another date.
    const std::string savedTz = getenv("TZ") ? getenv("TZ") : "";
    // In POSIX TZ syntax the offset is subtracted from local time to get UTC, so "-10" means ten
    // hours east. The tzset call below is needed before mktime and the dialog's formatting see the
    // new zone.
    setenv("TZ", "AEST-10", 1);
    tzset();
    const std::int64_t from = localTime(2024, 3, 1, 0);
    const std::int64_t to = localTime(2034, 2, 28, 23);
    // Both ends are printed as day/month/year. For example, local midnight on 1 March 2024 is
    // 14:00 on 29 February in UTC, and it must still print as 01/03/2024.
    EXPECT_EQ(ValidityText(from, to), "01/03/2024 - 28/02/2034");
    // The largest int64 cannot be turned into a calendar date, so that end is printed as "Invalid
    // date" while the start still prints.
    EXPECT_EQ(ValidityText(from, std::numeric_limits<std::int64_t>::max()),
              "01/03/2024 - Invalid date");

    ReaderSelectionDialog dialog(frame, {card("Alice", "11000000101", from, to)}, 0, 0);
    // Each card's widgets take ids from kReaderCardBaseId + 10 × index. Offset 1 is the name, 2
    // the number, 3 the validity text and 4 the card's button, so card 0's validity text is base +
    // 3.
    auto* text = byId<wxStaticText>(&dialog, kReaderCardBaseId + 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetLabel(), "01/03/2024 - 28/02/2034");
    // The caller's TZ is put back, or removed if it was unset, so the zone change does not leak
    // into later tests.
    if (savedTz.empty()) {
        unsetenv("TZ");
    } else {
        setenv("TZ", savedTz.c_str(), 1);
    }
    tzset();
}

TEST_F(SelectionTest, LongListScrollsByTwentyPixelsAndTheBarsStayVisible) {
    std::vector<CertPtr> cards;
    // Twelve cards are enough to overflow the list. The i % 10 makes cards 10 and 11 reuse the
    // numbers of cards 0 and 1 (for example "77000000211" for i = 11), so rows must be told apart
    // by index and not by number.
    for (int i = 0; i < 12; ++i) {
        cards.push_back(
            card("Holder" + std::to_string(i), "77000000" + std::to_string(210 + i % 10)));
    }
    ReaderSelectionDialog dialog(frame, cards, 0, 1);
    auto* list = dialog.GetCardList();
    int unitX = 0, unitY = 0;
    list->GetScrollPixelsPerUnit(&unitX, &unitY);
    // A horizontal unit of 0 means the list does not scroll sideways.
    EXPECT_EQ(unitX, 0);
    EXPECT_EQ(unitY, 20);
    for (int k = 0; k < 12; ++k) {
        ASSERT_NE(byId(&dialog, kReaderCardBaseId + 10 * k), nullptr) << k;
        EXPECT_EQ(byId<wxStaticText>(&dialog, kReaderCardBaseId + 10 * k + 1)->GetLabel(),
                  wxString::FromUTF8(cards[k]->displayName));
        EXPECT_EQ(byId<wxStaticText>(&dialog, kReaderCardBaseId + 10 * k + 2)->GetLabel(),
                  wxString::FromUTF8(cards[k]->nationalNumber));
    }
    const int result = runModal(dialog, [&] {
        // The content must be taller than the visible area, or the scroll checks below would prove
        // nothing.
        EXPECT_GT(list->GetVirtualSize().y, list->GetClientSize().y);
        screenshot(&dialog, "readers_long_top");
        list->Scroll(0, 1);
        settle();
        // One scroll unit moves the view by unitY pixels: a view start of 1 × 20 = 20.
        EXPECT_EQ(list->GetViewStart().y * unitY, 20);
        // 1000 units is far past the end, so the view is clamped at the bottom of the list.
        list->Scroll(0, 1000);
        settle();
        screenshot(&dialog, "readers_long_bottom");
        // Both bars lie inside the dialog's visible client area, below the list.
        const wxRect client(dialog.GetScreenPosition(), dialog.GetClientSize());
        for (int id : {kReaderRefreshId, kReaderContinueId}) {
            wxWindow* w = byId(&dialog, id);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(client.Contains(wxRect(w->GetScreenPosition(), w->GetSize()))) << id;
            // The bar's top must lie below the list's last pixel row, so the bars sit outside the
            // scrolled area.
            EXPECT_GT(w->GetScreenPosition().y,
                      list->GetScreenPosition().y + list->GetSize().y - 1);
        }
        // The last card's button is reachable after scrolling: clicking it selects that card.
        click(byId(&dialog, kReaderCardBaseId + 10 * 11 + 4));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog.GetSelectedCard(), cards[11]);
}

TEST_F(SelectionTest, RefreshViewRebuildsTheListFromIndexZero) {
    std::vector<CertPtr> three{card("Ann", "11000000121"), card("Ben", "11000000122"),
                               card("Cas", "11000000123")};
    std::vector<CertPtr> next;
    // The last argument is the refresh source. Each Refresh click calls it and rebuilds the rows
    // from whatever `next` holds at that moment.
    ReaderSelectionDialog dialog(frame, three, 0, 0, [&next] { return next; });
    EXPECT_EQ(byId(&dialog, kReaderContinueId), nullptr) << "no Continue row";
    const int result = runModal(dialog, [&] {
        // Refreshing to an empty list must remove every row and leave the dialog open.
        next = {};
        click(byId(&dialog, kReaderRefreshId));
        EXPECT_TRUE(dialog.IsModal()) << "an empty list keeps the dialog open";
        EXPECT_EQ(byId(&dialog, kReaderCardBaseId), nullptr);
        EXPECT_TRUE(dialog.GetCards().empty());
        screenshot(&dialog, "readers_refreshed_empty");
        next = {card("Dora", "11000000124")};
        click(byId(&dialog, kReaderRefreshId));
        ASSERT_NE(byId(&dialog, kReaderCardBaseId), nullptr);
        EXPECT_EQ(byId<wxStaticText>(&dialog, kReaderCardBaseId + 1)->GetLabel(), "Dora");
        // No row at base + 10 shows that the old rows are gone and the single new card took index
        // 0.
        EXPECT_EQ(byId(&dialog, kReaderCardBaseId + 10), nullptr);
        screenshot(&dialog, "readers_refreshed_one");
        click(byId(&dialog, kReaderCardBaseId + 4));
    });
    EXPECT_EQ(result, wxID_OK);
    ASSERT_TRUE(dialog.GetSelectedCard());
    EXPECT_EQ(dialog.GetSelectedCard()->displayName, "Dora");
}

TEST_F(SelectionTest, ContinueAndTheCloseBoxCancel) {
    ReaderSelectionDialog dialog(frame, {card("Ann", "11000000121"), card("Ben", "11000000122")}, 0,
                                 1);
    // Continue ends the dialog with wxID_CANCEL and selects no card, the same result as the close
    // box below.
    EXPECT_EQ(runModal(dialog, [&] { click(byId(&dialog, kReaderContinueId)); }), wxID_CANCEL);
    EXPECT_FALSE(dialog.GetSelectedCard());
    ReaderSelectionDialog closed(frame, {card("Ann", "11000000121")}, 0, 1);
    EXPECT_EQ(runModal(closed, [&] { closed.Close(); }), wxID_CANCEL);
}

TEST_F(SelectionTest, DocumentListShowsBase64HashesAndShortensLongNames) {
    // The 32 bytes are 0, 7, 14, … 217. Base64 of 32 bytes is 44 characters: ten 3-byte groups
    // plus a 2-byte tail, which ends in a single "=". The first bytes 00 07 0E encode to "AAcO".
    std::string hash(32, '\0');
    for (int i = 0; i < 32; ++i) {
        hash[i] = static_cast<char>(i * 7);
    }
    const std::string longName(120, 'W');
    DocFingerprintsDialog dialog(frame,
                                 {{hash, "contract.pdf"}, {hash, ""}, {hash, longName + ".pdf"}});
    EXPECT_EQ(dialog.GetTitle(), "Document details");
    std::vector<wxStaticText*> texts;
    collect(dialog.GetContentPanel(), texts);
    // Each document gives two labels, its name and then its hash, so three documents make six, and
    // texts[4] is the long name.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0]->GetLabel(), "1. contract.pdf");
    EXPECT_EQ(texts[1]->GetLabel().size(), 44u);
    EXPECT_TRUE(texts[1]->GetLabel().EndsWith("=") && !texts[1]->GetLabel().EndsWith("=="));
    EXPECT_EQ(texts[1]->GetLabel(), "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tk=");
    // An empty name is replaced by a placeholder, and the row keeps its number.
    EXPECT_EQ(texts[2]->GetLabel(), "2. <Document name not available>");
    EXPECT_EQ(texts[4]->GetSize().x, 300) << "the name column keeps its width";
    EXPECT_TRUE(texts[4]->HasFlag(wxST_ELLIPSIZE_END));
    // The full label is wider than the 300-pixel column, so the end-ellipsis actually takes
    // effect.
    EXPECT_GT(texts[4]->GetTextExtent(texts[4]->GetLabel()).x, 300);
    std::vector<my_wxButton*> buttons;
    int result = runModal(dialog, [&] {
        screenshot(&dialog, "documents");
        collect(&dialog, buttons);
        ASSERT_EQ(buttons.size(), 1u);
        click(buttons[0]);
    });
    EXPECT_EQ(result, wxID_OK);

    // With no documents the content panel has no child windows at all.
    DocFingerprintsDialog empty(frame, {});
    std::vector<wxWindow*> rows;
    collect(empty.GetContentPanel(), rows);
    EXPECT_TRUE(rows.empty()) << "only the Done bar";
    runModal(empty, [&] { screenshot(&empty, "documents_empty"); });
}

TEST_F(SelectionTest, UpdateQuestionsOfferTheReminderOnlyForAnImportantUpdate) {
    // Yes with the box checked, then Skip without it.
    for (bool yes : {true, false}) {
        // The first pass ticks the reminder and answers Yes. The second leaves it unticked and
        // answers Skip.
        UpdateQuestionDialog box(frame, UpdateState::Important);
        EXPECT_EQ(box.GetTitle(), "scrivo 1.1.29.826");
        ASSERT_NE(box.GetRemindBox(), nullptr);
        EXPECT_EQ(box.GetRemindBox()->GetLabel(), "Remind me in 30 days");
        EXPECT_FALSE(box.IsRemindChecked());
        EXPECT_EQ(byId<wxButton>(&box, wxID_YES)->GetLabel(), "&Yes");
        EXPECT_EQ(byId<wxButton>(&box, wxID_NO)->GetLabel(), "&Skip");
        const int result = runModal(box, [&] {
            if (yes) {
                click(box.GetRemindBox());
                EXPECT_TRUE(box.IsRemindChecked());
            }
            screenshot(&box, yes ? "update_important_checked" : "update_important");
            click(byId(&box, yes ? wxID_YES : wxID_NO));
        });
        EXPECT_EQ(result, yes ? wxID_YES : wxID_NO);
        // The checkbox keeps its state after the modal loop ends, so callers can read it
        // afterwards.
        EXPECT_EQ(box.IsRemindChecked(), yes);
    }
    // An unsupported state offers no reminder, labels its No button Cancel, and treats closing the
    // window as wxID_NO.
    UpdateQuestionDialog old(frame, UpdateState::Unsupported);
    EXPECT_EQ(old.GetRemindBox(), nullptr);
    EXPECT_EQ(byId<wxButton>(&old, wxID_NO)->GetLabel(), "&Cancel");
    EXPECT_EQ(runModal(old,
                       [&] {
                           screenshot(&old, "update_unsupported");
                           old.Close();
                       }),
              wxID_NO);

    // AskUpdate reads both answers; other states ask nothing.
    ModalAnswerer answerer([](wxDialog* d) {
        // Every modal dialog shown while the answerer is alive gets this script: the reminder is
        // ticked where there is one, and the answer is wxID_NO.
        if (auto* q = dynamic_cast<UpdateQuestionDialog*>(d)) {
            q->GetRemindBox()->SetValue(true);
        }
        return int(wxID_NO);
    });
    const UpdateAnswer skipped = AskUpdate(frame, UpdateState::Important);
    EXPECT_FALSE(skipped.yes);
    EXPECT_TRUE(skipped.remind) << "the reminder counts whichever button was pressed";
    EXPECT_FALSE(AskUpdate(frame, UpdateState::Available).yes);
    // Only the Important call showed a dialog. The Available call returned without asking, and its
    // yes stays false.
    EXPECT_EQ(answerer.asked().size(), 1u);
}

TEST_F(SelectionTest, SkipEndsTheDialogWithoutACard) {
    InsertCardDialog plain(frame, 0, false);
    EXPECT_EQ(byId(&plain, kInsertSkipId), nullptr);
    EXPECT_EQ(byId(&plain, kInsertSkipTextId), nullptr);
    runModal(plain, [&] { screenshot(&plain, "insert_card_plain"); });
    InsertCardDialog dialog(frame, 0, true);
    // The third constructor argument adds the Skip button and its text, which makes the dialog
    // taller.
    EXPECT_GT(dialog.GetClientSize().y, plain.GetClientSize().y) << "the Skip row adds height";
    ASSERT_NE(byId(&dialog, kInsertSkipId), nullptr);
    EXPECT_EQ(byId<wxStaticText>(&dialog, kInsertSkipTextId)->GetLabel(),
              "If you don't need a remote signing Certificate now");
    const int result = runModal(dialog, [&] {
        screenshot(&dialog, "insert_card_skip");
        click(byId(&dialog, kInsertSkipId));
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_FALSE(dialog.GetCard());
}

TEST_F(SelectionTest, AnUnreadableCardLeavesTheDialogUsable) {
    InsertCardDialog dialog(frame, 0, true);
    // The hooks as the card monitor's posted calls run them.
    dialog.OnCardInserted(1);
    EXPECT_FALSE(byId(&dialog, kInsertSkipId)->IsEnabled());
    dialog.OnCardReadFailed(1);
    EXPECT_TRUE(byId(&dialog, kInsertSkipId)->IsEnabled());
}

// A feed as the flow's relay hands events on: from a thread of its own, into the listener.
class ThreadFeed : public CardEventFeed {
  public:
    // The handler is swapped under the same mutex that deliver holds. A stop therefore waits for a
    // delivery in progress, and a delivery never runs a half-replaced handler.
    void listen(CardEventHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void stopListening() override {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
        // Counts every stopListening call, so a test can check the dialog detached.
        ++stops;
    }
    // On a thread of its own, as the card monitor's notifier does; false when nobody listened.
    bool deliver(std::vector<CardEvent> events) {
        // heard is captured by reference, which holds only because join() waits for the thread
        // before the function returns.
        bool heard = true;
        std::thread([&] {
            std::lock_guard lock(mutex_);
            // heard records whether a handler existed when delivery began. The handler is checked
            // again for each event, in case a handler call cleared it.
            heard = static_cast<bool>(handler_);
            for (const CardEvent& e : events) {
                if (handler_) {
                    handler_(e);
                }
            }
        }).join();
        return heard;
    }
    int stops = 0;

  private:
    std::mutex mutex_;
    CardEventHandler handler_;
};

TEST_F(SelectionTest, CardEventsFromAnotherThreadRunTheHooksInOrderUntilTheDialogEnds) {
    using Kind = CardEvent::Kind;
    InsertCardDialog dialog(frame, 0, true);
    ThreadFeed feed;
    dialog.Listen(feed);
    auto* skip = byId(&dialog, kInsertSkipId);
    CertPtr alice = card("Alice", "11000000131");
    // The raw address is kept so the selected card can be compared by identity after alice is
    // moved away.
    const OvikCertificate* aliceAddress = alice.get();
    // The weak_ptr shows whether anyone still owns the certificate once the only named owner has
    // moved it into the event.
    std::weak_ptr<const OvikCertificate> watch = alice;
    const int result = runModal(dialog, [&] {
        ASSERT_TRUE(feed.deliver({{Kind::Inserted, 1, nullptr}}));
        settle();
        EXPECT_TRUE(dialog.IsReading());
        EXPECT_FALSE(skip->IsEnabled());
        // Reader 1 failing while reader 2 inserts a card leaves the dialog reading. The events
        // apply in the order sent.
        ASSERT_TRUE(feed.deliver({{Kind::Unreadable, 1, nullptr}, {Kind::Inserted, 2, nullptr}}));
        settle();
        EXPECT_TRUE(dialog.IsReading()) << "reader 2 is still being read";
        ASSERT_TRUE(feed.deliver({{Kind::Removed, 3, nullptr}}));
        settle();
        EXPECT_TRUE(dialog.IsReading()) << "another reader's card left";
        // The posted hook holds the certificate: only the event carries it now.
        ASSERT_TRUE(feed.deliver({{Kind::Recognized, 2, std::move(alice)}}));
        EXPECT_FALSE(watch.expired());
        // A Recognized event ends the dialog on the UI thread. The loop pumps events for up to
        // 5000 ms until that happens.
        pumpUntil([&] { return !dialog.IsModal(); }, 5000);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog.GetCard().get(), aliceAddress);
    EXPECT_GE(feed.stops, 1) << "ShowModal stops listening";
    // Once ShowModal returns, the handler has been cleared, so deliver finds no listener and
    // returns false.
    EXPECT_FALSE(feed.deliver({{Kind::Inserted, 4, nullptr}})) << "nothing heard afterwards";
}

TEST_F(SelectionTest, CertificateDownloadedShowsTheCertificateAndHidesOnDone) {
    // means 2 gives the eID label and means 1 the wallet label, as checked below.
    for (int means : {2, 1}) {
        // Created on the heap because the dialog is shown non-modally and later freed with
        // Destroy.
        auto* dialog = new CertDownloadedDialog(frame, "Anna Korvel", "44000000401",
                                                "2026-12-14 02:00:00", 0, means);
        EXPECT_EQ(byId<wxStaticText>(dialog, kCertDownloadedTitleId)->GetLabel(),
                  "Your signing certificate");
        EXPECT_EQ(byId<wxStaticText>(dialog, kCertDownloadedNameId)->GetLabel(), "Anna Korvel");
        EXPECT_EQ(byId<wxStaticText>(dialog, kCertDownloadedNumberId)->GetLabel(), "44000000401");
        EXPECT_EQ(byId<wxStaticText>(dialog, kCertDownloadedExpiryId)->GetLabel(),
                  "2026-12-14 02:00:00");
        EXPECT_EQ(byId<wxStaticText>(dialog, kCertDownloadedMeansId)->GetLabel(),
                  means == 2 ? "Created with eID" : "Created with Walleto");
        dialog->Show();
        // The window must be on screen before the screenshot, or the capture would not show it.
        waitUntilShown(dialog);
        screenshot(dialog, means == 2 ? "cert_downloaded_eid" : "cert_downloaded_wallet");
        click(byId(dialog, kCertDownloadedDoneId));
        EXPECT_FALSE(dialog->IsShown()) << "Done hides the non-modal dialog";
        // wxWidgets defers the deletion of a destroyed top-level window to idle time. settle()
        // lets that run before the next pass creates a new dialog.
        dialog->Destroy();
        settle();
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

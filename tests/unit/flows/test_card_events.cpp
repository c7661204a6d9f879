// The relay between the card monitor and the one dialog that waits for a card: it observes the
// monitor for exactly its own lifetime, keeps what came before the dialog listened, and hands
// nothing on once the dialog stopped listening.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "card/card_mgr.h"
#include "flows/card_events.h"

namespace ovik::pcsign {
namespace {

// A card manager whose only behaviour is its observer list, so a test can see when the relay
// registers and when it leaves.
class ObservedCards : public CardMgr {
  public:
    void start() override {}
    void stop() override {}
    std::vector<CertPtr> getCertificates() override { return {}; }
    bool getPinpadState(const CertPtr&) override { return false; }
    std::string signHash(const CertPtr&, ByteView, std::string) override { return {}; }
    std::string signHashPinpad(const CertPtr&, ByteView) override { return {}; }
    bool isPresent(const CertPtr&) override { return false; }
    void addObserver(CardObserver* o) override { observers.push_back(o); }
    void removeObserver(CardObserver* o) override {
        // Removes only the first matching entry.
        observers.erase(std::find(observers.begin(), observers.end(), o));
    }
    std::vector<CardObserver*> observers;
};

using Kind = CardEvent::Kind;

// One received event reduced to comparable fields; the certificate is compared by address only.
struct Heard {
    Kind kind;
    ReaderId reader;
    const OvikCertificate* certificate;
    bool operator==(const Heard&) const = default;
};

TEST(CardEventRelay, ObservesTheMonitorForItsLifetimeOnly) {
    ObservedCards cards;
    {
        // Constructing the relay registers it with the monitor, and its destructor removes it
        // again.
        CardEventRelay relay(cards);
        ASSERT_EQ(cards.observers.size(), 1u);
        EXPECT_EQ(cards.observers[0], static_cast<CardObserver*>(&relay));
        relay.stopListening();
        EXPECT_EQ(cards.observers.size(), 1u) << "stopping to listen is not leaving the monitor";
    }
    EXPECT_TRUE(cards.observers.empty());
}

TEST(CardEventRelay, HandsOnWhatCameBeforeTheListenerFirstThenEachEventAsItComes) {
    ObservedCards cards;
    CardEventRelay relay(cards);
    // The int gives the aliasing CertPtr a live owner. The certificate pointer is only compared,
    // never dereferenced.
    auto alice = std::make_shared<int>(0);
    const CertPtr cert(alice, reinterpret_cast<const OvikCertificate*>(alice.get()));
    // Before anybody listens, on the notifier's thread.
    std::thread([&] {
        // These events arrive on another thread before anyone listens; the relay keeps them for
        // the first listener.
        relay.inserted(1);
        relay.recognized(1, cert);
    }).join();
    std::vector<Heard> heard;
    // listen hands on the kept events in arrival order before it returns, so heard can be checked
    // straight away.
    relay.listen([&](const CardEvent& e) {
        heard.push_back({e.kind, e.reader, e.certificate.get()});
    });
    // Inserted, Unreadable and Removed carry no certificate; Recognized and Ejected carry the one
    // passed in.
    const std::vector<Heard> early{{Kind::Inserted, 1, nullptr}, {Kind::Recognized, 1, cert.get()}};
    EXPECT_EQ(heard, early);
    // Once a listener is set, each event reaches it by the time the notifier's call returns, so
    // joining the thread is enough before checking.
    std::thread([&] {
        relay.unreadable(2);
        relay.removed(3);
        relay.ejected(1, cert);
    }).join();
    const std::vector<Heard> all{{Kind::Inserted, 1, nullptr},
                                 {Kind::Recognized, 1, cert.get()},
                                 {Kind::Unreadable, 2, nullptr},
                                 {Kind::Removed, 3, nullptr},
                                 {Kind::Ejected, 1, cert.get()}};
    EXPECT_EQ(heard, all);

    relay.stopListening();
    std::thread([&] { relay.inserted(4); }).join();
    EXPECT_EQ(heard, all) << "nothing after stopListening";
    // Calling listen again after stopListening installs nothing; the new callback is never called.
    relay.listen([&](const CardEvent& e) { heard.push_back({e.kind, e.reader, nullptr}); });
    std::thread([&] { relay.inserted(5); }).join();
    EXPECT_EQ(heard, all) << "a stopped relay stays stopped";
}

}  // namespace
}  // namespace ovik::pcsign

// The card monitor against real pcscd with vpcd readers, cards of the card emulator and the eID
// middleware stand-in module.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "card/card_mgr_impl.h"
#include "card/pkcs11_mgr_impl.h"
#include "core/errors.h"
#include "tests/support/card_events.h"
#include "tests/support/eventually.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/sim_module.h"
#include "tests/unit/card/pkcs11_support.h"

namespace ovik::pcsign::testing {
namespace {

using Kind = CardEventRecord::Kind;

// Built once on first call and then shared, so SlotDef's default reference, the module
// configuration and same() all see the same DER bytes for Alice.
const TestCert& alice() {
    static const TestCert cert = cardHolder("Alice", "Smith", "11000000101");
    return cert;
}
const TestCert& bob() {
    static const TestCert cert = cardHolder("Bob", "Jones", "22000000201");
    return cert;
}

struct SlotDef {
    std::string reader;
    // A reference member, so a SlotDef can only point at a TestCert that outlives it; alice() and
    // bob() are function statics and do.
    const TestCert& cert = alice();
    bool pinpad = false;
    std::string extra = {};  // further "key = value" lines of the slot
};

// Each test gets its own monitor, module configuration, log tail and event recorder; only the
// pcscd daemon is shared across tests, so TearDown must leave it running and empty.
class CardMonitorTest : public ::testing::Test {
  protected:
    // sharedPcscd() runs first and its result is not used, so the shared daemon is in place before
    // the module is written or the manager is built.
    void SetUp() override {
        sharedPcscd();
        // Reader 00 01 is left without a slot: a card there cannot be read.
        writeModule({{PcscPeers::kReader0}, {PcscPeers::kOvikXReader}});
        // Built after writeModule, so the module's configuration is already written when the
        // manager is created.
        pkcs11_ = std::make_unique<Pkcs11MgrImpl>(SCRIVO_SIM_PKCS11_PATH);
    }

    // Stopping before removeObserver means no delivery can be in flight while the observer list
    // changes; the monitor is then destroyed while pkcs11_ and events_ are still alive.
    void TearDown() override {
        if (monitor_) {
            monitor_->stop();
            monitor_->removeObserver(&events_);
            monitor_.reset();
        }
        // A test that changed the readers, or stopped pcscd and failed before starting it again.
        sharedPcscd().restore();
        // The next test must find every reader empty, as pcscd sees it.
        bool hadCards = card0_ || card1_ || cardX_;
        card0_.reset();
        card1_.reset();
        cardX_.reset();
        // Each wait only adds a failure and does not abort, so all three readers are checked even
        // if one stays busy.
        if (hadCards) {
            EXPECT_TRUE(waitForCard(PcscPeers::kReader0, false));
            EXPECT_TRUE(waitForCard(PcscPeers::kReader1, false));
            EXPECT_TRUE(waitForCard(PcscPeers::kOvikXReader, false));
        }
    }

    // The SimSlot takes the address of the TestCert that s.cert refers to, a static, not of s
    // itself, so the pointer stays valid after the slots vector is gone.
    void writeModule(const std::vector<SlotDef>& slots, const std::string& module = "") {
        std::vector<SimSlot> simSlots;
        for (const auto& s : slots) {
            simSlots.push_back(
                {.reader = s.reader, .cert = &s.cert, .pinpad = s.pinpad, .extra = s.extra});
        }
        // Replaces the whole configuration: an empty vector leaves the module with no slot at all.
        module_.configure(simSlots, module);
    }

    // The observer is added before start(), so events for a card already present at start are
    // recorded too. Tests that restart pcscd pass 100 ms as the first option.
    void startMonitor(CardMgrImpl::Options options = {}) {
        monitor_ = std::make_unique<CardMgrImpl>(*pkcs11_, options);
        monitor_->addObserver(&events_);
        monitor_->start();
    }

    // Inserts a card into reader 00 01, which has no slot, and waits until the monitor has told
    // of it: every event caused before the insertion has been delivered by then.
    void barrier() {
        // Saved outside the block because the CardSim is destroyed at the closing brace.
        ReaderId probeReader = 0;
        {
            // Port kTestPort + 1 is reader 00 01, which SetUp gave no slot, so the monitor always
            // reports Inserted followed by Unreadable and never a certificate.
            CardSim probe(PcscPeers::kTestPort + 1, "eid1");
            auto inserted = expectNext(Kind::Inserted);
            expectNext(Kind::Unreadable, inserted.reader);
            probeReader = inserted.reader;
        }
        // Waiting until pcscd sees the reader empty before reading the next event keeps a slow
        // removal from timing out expectNext.
        ASSERT_TRUE(waitForCard(PcscPeers::kReader1, false));
        // A card that never gave a certificate leaves as Removed, not Ejected.
        expectNext(Kind::Removed, probeReader);
    }

    // If no event arrives, this records a failure and returns a placeholder with reader 0 and no
    // certificate. Callers that pass its reader to the next expectNext then skip the reader check
    // rather than pile up a second failure.
    CardEventRecord expectNext(Kind kind, ReaderId reader = 0) {
        auto e = events_.next();
        if (!e) {
            ADD_FAILURE() << "no event; expected " << kindName(kind);
            return {kind, 0, nullptr};
        }
        EXPECT_EQ(e->kind, kind) << "got " << *e << ", expected " << kindName(kind);
        // Reader 0 means any reader. Real ids are taken from earlier events.
        if (reader != 0) {
            EXPECT_EQ(e->reader, reader) << *e;
        }
        return *e;
    }

    // Takes events until one of the kind arrives; false when none comes in time.
    std::optional<CardEventRecord> skipTo(Kind kind) {
        // Events of other kinds are discarded. The loop ends with nullopt once next() comes back
        // empty, meaning no event arrived in time.
        while (auto e = events_.next()) {
            if (e->kind == kind) {
                return e;
            }
        }
        return std::nullopt;
    }

    // Some line logged since the test began starts with text.
    bool logged(const std::string& text) const {
        // rfind(text, 0) == 0 is a prefix test: "getSlots: C_GetSlotList (null) reported" matches
        // any longer line that starts with those words.
        for (const auto& line : log_.lines()) {
            if (line.rfind(text, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // Polls through eventually() because the monitor logs from its own thread, possibly after the
    // event the test has just read.
    bool waitForLog(const std::string& text) {
        return eventually([&] { return logged(text); });
    }

    // Compares DER bytes, not pointers, so a certificate parsed again from the same bytes counts
    // as the same. A null CertPtr is never the same.
    static bool same(const CertPtr& c, const TestCert& expected) {
        return c && c->der == expected.der;
    }

    SimModule module_;
    LogTail log_;
    EventRecorder events_;  // outlives the monitor, which calls it
    // Passed to CardMgrImpl by reference, so it must outlive monitor_. Declaring it first means it
    // is destroyed after monitor_.
    std::unique_ptr<Pkcs11MgrImpl> pkcs11_;
    std::unique_ptr<CardSim> card0_, card1_, cardX_;
    // Declared last so it is destroyed first, before the recorder and the PKCS#11 manager it uses.
    std::unique_ptr<CardMgrImpl> monitor_;
};

TEST_F(CardMonitorTest, CardPresentAtStartIsRecognisedThenInsertedThenFoundTheSame) {
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    // Waiting until pcscd reports the card makes it present at start rather than inserted while
    // the monitor runs. In that case the monitor reports Recognized before Inserted.
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor();

    auto recognized = expectNext(Kind::Recognized);
    EXPECT_TRUE(same(recognized.certificate, alice()));
    EXPECT_EQ(recognized.certificate->displayName, "Alice Smith");
    expectNext(Kind::Inserted, recognized.reader);
    // The monitor reads the card a second time after reporting it and finds the same certificate.
    // Waiting for that log line keeps the second read from happening after the barrier.
    EXPECT_TRUE(waitForLog("Same certifcate present for reader: Test Reader 00 00"));
    EXPECT_TRUE(logged("Insertion; ATR match for reader: Test Reader 00 00"));
    EXPECT_TRUE(logged("Got new certifcate for reader: Test Reader 00 00"));
    barrier();  // nothing else was queued for the card
    ASSERT_EQ(monitor_->getCertificates().size(), 1u);
    EXPECT_TRUE(same(monitor_->getCertificates()[0], alice()));
    EXPECT_TRUE(monitor_->isPresent(recognized.certificate));
}

TEST_F(CardMonitorTest, CardInsertedLaterIsRecognisedWithBothEidAtrs) {
    startMonitor();
    barrier();
    // The false argument leaves the card out of the reader. The loop sets each ATR and then calls
    // insert().
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1", false);
    for (const char* atr : {"eid1", "eid2"}) {
        SCOPED_TRACE(atr);
        card0_->setAtr(atr);
        card0_->insert();
        // For a card inserted while the monitor runs, the order is Inserted then Recognized, the
        // reverse of the present-at-start case.
        auto inserted = expectNext(Kind::Inserted);
        auto recognized = expectNext(Kind::Recognized, inserted.reader);
        EXPECT_TRUE(same(recognized.certificate, alice()));
        card0_->remove();
        auto ejected = expectNext(Kind::Ejected, inserted.reader);
        EXPECT_TRUE(same(ejected.certificate, alice()));
    }
    EXPECT_TRUE(logged("Ejection; card not present for reader: Test Reader 00 00"));
}

// Those waiting for a card to be read (the insert-card dialog) hear that it will not be, and that
// it left.
TEST_F(CardMonitorTest, CardsOutsideTheEidFamiliesAreUnreadableAndTheirRemovalIsTold) {
    const char* atrs[] = {
        "foreign",
        // first family with a byte changed where the mask keeps it
        "3B98134000A503010101AD1410",
        // first family one byte short
        "3B98134000A503010101AD13",
        // second family with its last byte changed
        "3B7F96000080318065B085040120120FFF829001",
    };
    startMonitor();
    barrier();
    // The starting ATR does not matter, because each pass sets its own ATR before inserting.
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "foreign", false);
    for (const char* atr : atrs) {
        SCOPED_TRACE(atr);
        card0_->setAtr(atr);
        card0_->insert();
        auto inserted = expectNext(Kind::Inserted);
        expectNext(Kind::Unreadable, inserted.reader);
        card0_->remove();
        // Each ATR gets a fresh insertion only after pcscd has seen the reader empty, so two
        // passes cannot merge into one presence.
        ASSERT_TRUE(waitForCard(PcscPeers::kReader0, false));
        expectNext(Kind::Removed, inserted.reader);
    }
    EXPECT_TRUE(logged("Insertion; no ATR match for reader: Test Reader 00 00"));
    EXPECT_TRUE(monitor_->getCertificates().empty());
    // No event may be left over: a late Recognized for any of these ATRs would show up here.
    EXPECT_EQ(events_.pending(), 0u);
}

TEST_F(CardMonitorTest, ReplacedCardIsEjectedThenTheNewOneRecognised) {
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor();
    auto first = expectNext(Kind::Recognized);
    expectNext(Kind::Inserted, first.reader);
    ASSERT_TRUE(waitForLog("Same certifcate present for reader: Test Reader 00 00"));

    // Bob's card takes Alice's place.
    writeModule({{PcscPeers::kReader0, bob()}});
    card0_->remove();
    auto ejected = expectNext(Kind::Ejected, first.reader);
    EXPECT_TRUE(same(ejected.certificate, alice()));
    card0_->insert();
    expectNext(Kind::Inserted, first.reader);
    auto second = expectNext(Kind::Recognized, first.reader);
    EXPECT_TRUE(same(second.certificate, bob()));
    ASSERT_EQ(monitor_->getCertificates().size(), 1u);
    EXPECT_TRUE(same(monitor_->getCertificates()[0], bob()));
    // The CertPtr from the Ejected event is no longer present, even though a card now sits in the
    // same reader.
    EXPECT_FALSE(monitor_->isPresent(ejected.certificate));
}

TEST_F(CardMonitorTest, CardSwappedBetweenTwoWaitsIsEjectedThenTheNewOneRecognised) {
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor();
    auto first = expectNext(Kind::Recognized);
    expectNext(Kind::Inserted, first.reader);
    ASSERT_TRUE(waitForLog("Same certifcate present for reader: Test Reader 00 00"));

    // The reader never reports the card absent: the next rescan finds another certificate.
    writeModule({{PcscPeers::kReader0, bob()}});
    // Inserting the probe into reader 00 01 wakes the monitor. That rescan finds Bob in reader 00
    // 00, which never reported the card as absent. So the events interleave: probe Inserted, Alice
    // Ejected, Bob Recognized, probe Unreadable.
    card1_ = std::make_unique<CardSim>(PcscPeers::kTestPort + 1, "eid1");
    auto probe = expectNext(Kind::Inserted);
    auto ejected = expectNext(Kind::Ejected, first.reader);
    EXPECT_TRUE(same(ejected.certificate, alice()));
    auto second = expectNext(Kind::Recognized, first.reader);
    EXPECT_TRUE(same(second.certificate, bob()));
    expectNext(Kind::Unreadable, probe.reader);
    EXPECT_TRUE(logged("Ejecting previous certifcate for reader: Test Reader 00 00"));
}

TEST_F(CardMonitorTest, CardInReaderWithoutSlotIsUnreadable) {
    startMonitor();
    card1_ = std::make_unique<CardSim>(PcscPeers::kTestPort + 1, "eid2");
    auto inserted = expectNext(Kind::Inserted);
    expectNext(Kind::Unreadable, inserted.reader);
    EXPECT_TRUE(waitForLog("Couldn't read certificate for reader: Test Reader 00 01"));
    EXPECT_TRUE(monitor_->getCertificates().empty());
    // Leaving without a certificate is told as a removal.
    card1_.reset();
    ASSERT_TRUE(waitForCard(PcscPeers::kReader1, false));
    expectNext(Kind::Removed, inserted.reader);
    barrier();
}

TEST_F(CardMonitorTest, CardThatCannotBeReadAnyMoreIsEjected) {
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor();
    auto first = expectNext(Kind::Recognized);
    expectNext(Kind::Inserted, first.reader);
    ASSERT_TRUE(waitForLog("Same certifcate present for reader: Test Reader 00 00"));

    // The middleware loses the reader's slot; the next rescan drops the certificate.
    writeModule({});
    // The probe card only serves to trigger a rescan. card1_ is left in place for TearDown to
    // pull.
    card1_ = std::make_unique<CardSim>(PcscPeers::kTestPort + 1, "eid1");
    auto probe = expectNext(Kind::Inserted);
    auto ejected = expectNext(Kind::Ejected, first.reader);
    EXPECT_TRUE(same(ejected.certificate, alice()));
    expectNext(Kind::Unreadable, probe.reader);
    EXPECT_TRUE(monitor_->getCertificates().empty());
}

// Each row adds either one line to the module's [module] section or one to the slot. failure is a
// prefix of the line the manager logs, for example "C_GetAttributeValue (size) reported".
TEST_F(CardMonitorTest, MiddlewareFaultsMakeTheCardUnreadableAndTheMonitorCarriesOn) {
    struct Fault {
        const char* module;
        const char* slot;
        const char* failure;  // what the PKCS#11 manager logged
    } faults[] = {
        {"fail = C_Initialize 0x00000005", "", "C_Initialize failed with error: 0x00000005"},
        {"fail = C_GetSlotList 0x00000030", "",
         "getSlots: C_GetSlotList (null) failed: 0x00000030"},
        {"slot_count = zero", "", "getSlots: C_GetSlotList (null) failed: 0x00000000"},
        {"slot_count = huge", "", "getSlots: C_GetSlotList (null) reported"},
        {"", "fail = C_GetTokenInfo 0x000000E0", "isPinpadSlot: C_GetTokenInfo failed for slot 1"},
        {"", "fail = C_OpenSession 0x000000E0",
         "get_session: C_OpenSession failed on slot 1: 0x000000E0"},
        {"", "session_zero = yes", "get_session: C_OpenSession failed on slot 1: 0x00000000"},
        {"", "auth_cert = no", "C_FindObjects failed: 0x00000000"},
        {"", "cert_length = huge", "C_GetAttributeValue (size) reported"},
        {"", "cert_length = grow", "C_GetAttributeValue (data) failed"},
    };
    startMonitor();
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1", false);
    for (const auto& f : faults) {
        SCOPED_TRACE(std::string(f.module) + f.slot);
        // Rewritten before every insertion, so each fault applies to exactly one pass and the
        // final write restores a sound slot.
        writeModule({{PcscPeers::kReader0, alice(), false, f.slot}}, f.module);
        card0_->insert();
        auto inserted = expectNext(Kind::Inserted);
        expectNext(Kind::Unreadable, inserted.reader);
        // The wait is needed because the log line can come after the Unreadable event that was
        // just read.
        EXPECT_TRUE(waitForLog(f.failure));
        card0_->remove();
        ASSERT_TRUE(waitForCard(PcscPeers::kReader0, false));
        expectNext(Kind::Removed, inserted.reader);
    }
    // The monitor still reads a sound card.
    writeModule({{PcscPeers::kReader0}});
    card0_->insert();
    auto inserted = expectNext(Kind::Inserted);
    auto recognized = expectNext(Kind::Recognized, inserted.reader);
    EXPECT_TRUE(same(recognized.certificate, alice()));
}

TEST_F(CardMonitorTest, ObserversHearEveryEventInOrderAndAFailingOneSilencesNoOther) {
    // Throws a std::runtime_error on inserted and a bare int on recognized. Only the
    // runtime_error's message appears in the log line checked below.
    struct Throwing : CardObserver {
        void inserted(ReaderId) override { throw std::runtime_error("observer bug"); }
        void recognized(ReaderId, const CertPtr&) override { throw 1; }
        void unreadable(ReaderId) override {}
        void removed(ReaderId) override {}
        void ejected(ReaderId, const CertPtr&) override {}
    } throwing;
    EventRecorder second, removedAgain;
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    monitor_ = std::make_unique<CardMgrImpl>(*pkcs11_);
    monitor_->addObserver(&throwing);
    monitor_->addObserver(&removedAgain);
    monitor_->addObserver(&events_);
    monitor_->addObserver(&second);
    // removedAgain is registered twice, around events_ and second, and one registration is then
    // removed. If both were still there, its pending() at the end would be nonzero.
    monitor_->addObserver(&removedAgain);
    monitor_->removeObserver(&removedAgain);  // the first occurrence goes, the second stays
    monitor_->start();

    // Each recorder reads exactly two events. If removedAgain had been delivered twice per event,
    // it would have leftovers that the pending() check below would catch.
    for (EventRecorder* r : {&events_, &second, &removedAgain}) {
        auto recognized = r->next();
        ASSERT_TRUE(recognized);
        EXPECT_EQ(recognized->kind, Kind::Recognized);
        auto inserted = r->next();
        ASSERT_TRUE(inserted);
        EXPECT_EQ(inserted->kind, Kind::Inserted);
    }
    EXPECT_TRUE(waitForLog("Card observer failed: observer bug"));
    // After this, only events_ is still registered, so the ejection must reach neither second nor
    // the remaining removedAgain.
    monitor_->removeObserver(&throwing);
    monitor_->removeObserver(&second);
    monitor_->removeObserver(&removedAgain);
    card0_->remove();
    expectNext(Kind::Ejected);
    EXPECT_EQ(second.pending(), 0u);
    EXPECT_EQ(removedAgain.pending(), 0u);
}

TEST_F(CardMonitorTest, OwnVirtualReaderIsNeverMonitored) {
    // The middleware would read a card there, but the reader is ours.
    cardX_ = std::make_unique<CardSim>(PcscPeers::kOvikXPort, "eid1");
    // The card is present at start, and the middleware could read it. The test proves the monitor
    // ignores the reader itself, not just that it failed to read the card.
    ASSERT_TRUE(waitForCard(PcscPeers::kOvikXReader, true));
    startMonitor();
    // Each barrier produces only probe events. pending() == 0 afterwards shows that the OvikX
    // reader added nothing, both at start and after its card was swapped.
    barrier();
    cardX_.reset();
    ASSERT_TRUE(waitForCard(PcscPeers::kOvikXReader, false));
    cardX_ = std::make_unique<CardSim>(PcscPeers::kOvikXPort, "eid2");
    ASSERT_TRUE(waitForCard(PcscPeers::kOvikXReader, true));
    barrier();
    EXPECT_TRUE(monitor_->getCertificates().empty());
    EXPECT_EQ(events_.pending(), 0u);
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.find("OvikX"), std::string::npos) << line;
    }
}

TEST_F(CardMonitorTest, UnpluggedReadersGiveEjectedOrRemoved) {
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    // Tests that stop or restart pcscd start the monitor with this 100 ms option.
    startMonitor({std::chrono::milliseconds(100)});
    auto recognized = expectNext(Kind::Recognized);
    expectNext(Kind::Inserted, recognized.reader);
    barrier();
    const ReaderId reader0 = recognized.reader;

    // Both test readers go, the card still in the first; another reader comes.
    constexpr int kOtherPort = PcscPeers::kOvikXPort + 2;
    sharedPcscd().stop();
    // The new daemon has only "Other Reader", so both test readers disappear from the monitor's
    // view at once.
    sharedPcscd().startWith({{"Other Reader", kOtherPort}});
    // The card is ejected once: with its reader, or just before when the daemon going down made
    // a last read fail. Reader 00 01 never held a card and goes last.
    int ejections = 0;
    // A Removed event for reader0 can come after its ejection. The loop ends at the first Removed
    // for any other reader, and an empty next() fails the test instead of spinning.
    for (;;) {
        auto e = events_.next();
        ASSERT_TRUE(e) << "reader 00 01 not removed";
        if (e->kind == Kind::Ejected) {
            EXPECT_EQ(e->reader, reader0);
            EXPECT_TRUE(same(e->certificate, alice()));
            ++ejections;
            continue;
        }
        ASSERT_EQ(e->kind, Kind::Removed) << *e;
        if (e->reader != reader0) {
            break;
        }
    }
    EXPECT_EQ(ejections, 1);
    EXPECT_TRUE(logged("Ejection; removed reader: Test Reader 00 00"));
    EXPECT_TRUE(logged("Ejection; removed reader: Test Reader 00 01"));
    EXPECT_TRUE(monitor_->getCertificates().empty());

    // The new reader is followed.
    CardSim other(kOtherPort, "eid2");
    auto inserted = expectNext(Kind::Inserted);
    expectNext(Kind::Unreadable, inserted.reader);
    EXPECT_TRUE(logged("Couldn't read certificate for reader: Other Reader 00 00"));
}

TEST_F(CardMonitorTest, SigningUsesTheCardHoldingTheCertificateUntilItLeaves) {
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor();
    auto recognized = expectNext(Kind::Recognized);
    expectNext(Kind::Inserted, recognized.reader);
    const CertPtr cert = recognized.certificate;
    // Random bytes, so a stale or cached signature could not pass verifySignature.
    const std::string hash = randomBytes(32);

    std::string signature = monitor_->signHash(cert, bytes(hash), "1234");
    EXPECT_TRUE(verifySignature(alice().key, hash, signature));
    EXPECT_FALSE(monitor_->getPinpadState(cert));
    try {
        monitor_->signHash(cert, bytes(hash), "9999");
        ADD_FAILURE() << "a wrong PIN signed";
    } catch (const CardPinIncorrectException& e) {
        // The wrong PIN is the first one on this card, so 2 of the slot's 3 attempts are left.
        EXPECT_EQ(e.remainingAttempts(), 2);
    }
    // A certificate parsed elsewhere from the same bytes names the same card.
    CertPtr copy = OvikCertificate::create(alice().der);
    // The correct PIN right after the wrong one signs normally.
    EXPECT_TRUE(verifySignature(alice().key, hash, monitor_->signHash(copy, bytes(hash), "1234")));

    card0_->remove();
    expectNext(Kind::Ejected, recognized.reader);
    EXPECT_FALSE(monitor_->isPresent(cert));
    // Both signing paths, pass 0 with a typed PIN and pass 1 with the pinpad, must throw
    // UserCancelledException with an empty message once the card has left. Any other outcome fails
    // the test.
    for (int pinpad = 0; pinpad < 2; ++pinpad) {
        try {
            if (pinpad) {
                monitor_->signHashPinpad(cert, bytes(hash));
            } else {
                monitor_->signHash(cert, bytes(hash), "1234");
            }
            ADD_FAILURE() << "signed without the card";
        } catch (const UserCancelledException& e) {
            EXPECT_EQ(e.getMessage(), "");
        }
    }
}

TEST_F(CardMonitorTest, PinpadReaderIsReportedAndSignsWithThePinOnTheReader) {
    writeModule({{PcscPeers::kReader0, bob(), true}});
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid2");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor();
    auto recognized = expectNext(Kind::Recognized);
    EXPECT_TRUE(monitor_->getPinpadState(recognized.certificate));
    // Alice's certificate is held by no reader here, so it reports no pinpad.
    EXPECT_FALSE(monitor_->getPinpadState(OvikCertificate::create(alice().der)));
    // 48 bytes instead of 32, so the pinpad path is also run with a longer hash.
    const std::string hash = randomBytes(48);
    std::string signature = monitor_->signHashPinpad(recognized.certificate, bytes(hash));
    EXPECT_TRUE(verifySignature(bob().key, hash, signature));
}

TEST_F(CardMonitorTest, StopWakesTheWaitAndASecondStopOnlyEmptiesTheTable) {
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor();
    auto recognized = expectNext(Kind::Recognized);
    expectNext(Kind::Inserted);
    ASSERT_TRUE(waitForLog("Same certifcate present for reader: Test Reader 00 00"));

    // The monitor is now blocked in its wait with no time-out, which the PC/SC client turns into
    // a poll once a minute: only a woken wait ends well within that.
    auto begin = std::chrono::steady_clock::now();
    monitor_->stop();
    // The 20 s bound is well under the minute-long poll described above, so only a woken wait can
    // pass.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
    EXPECT_TRUE(monitor_->getCertificates().empty());
    EXPECT_FALSE(monitor_->isPresent(recognized.certificate));
    // A second stop on a stopped monitor must leave it in the same state and not block.
    monitor_->stop();
    EXPECT_TRUE(monitor_->getCertificates().empty());

    // Started again, it finds the card anew.
    monitor_->start();
    auto again = expectNext(Kind::Recognized);
    EXPECT_TRUE(same(again.certificate, alice()));
    expectNext(Kind::Inserted, again.reader);
    // The CertPtr from before the stop is found present again; presence is matched by the
    // certificate's content, as in the signing test.
    EXPECT_TRUE(monitor_->isPresent(recognized.certificate));
}

TEST_F(CardMonitorTest, StopRightAfterStartNeverHangs) {
    // stop() may come while the monitor is between waits, when a cancel finds nothing to wake.
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor();
    // Ten quick stop/start pairs make it likely that some stop() lands between waits rather than
    // inside one.
    for (int i = 0; i < 10; ++i) {
        monitor_->stop();
        monitor_->start();
    }
    auto begin = std::chrono::steady_clock::now();
    monitor_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

TEST_F(CardMonitorTest, RecoversWhenPcscdRestartsUnderIt) {
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));
    startMonitor({std::chrono::milliseconds(100)});
    auto recognized = expectNext(Kind::Recognized);
    expectNext(Kind::Inserted);

    sharedPcscd().stop();
    EXPECT_TRUE(waitForLog("SCardGetStatusChangeW failed: "));
    // Both log lines must appear, so the loss of pcscd must show up in both the running wait and
    // the passive-wait context.
    EXPECT_TRUE(waitForLog("PC/SC context unavailable for passive wait: 0x8010001D."));
    sharedPcscd().start();  // the emulator puts its card back into the new daemon's reader
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));

    // Whatever the monitor made of the gap, it ends up holding the card again...
    ASSERT_TRUE(eventually([&] { return monitor_->isPresent(recognized.certificate); }))
        << "card not seen after restart";
    // ...and follows the reader as before.
    card0_->remove();
    // skipTo rather than expectNext, because the restart may have produced any mix of extra events
    // first.
    auto ejected = skipTo(Kind::Ejected);
    ASSERT_TRUE(ejected);
    EXPECT_TRUE(same(ejected->certificate, alice()));
    card0_->insert();
    auto back = skipTo(Kind::Recognized);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same(back->certificate, alice()));
}

TEST_F(CardMonitorTest, StartsWithoutPcscdAndStopsPromptlyWhileRetrying) {
    sharedPcscd().stop();
    startMonitor({std::chrono::milliseconds(100)});
    // Checked with logged(), not waitForLog(), so the line must already be in the log when start()
    // returns.
    EXPECT_TRUE(logged("PC/SC context unavailable for passive wait: 0x8010001D."));
    ASSERT_TRUE(waitForLog("SCardGetStatusChangeW failed: "));
    auto begin = std::chrono::steady_clock::now();
    monitor_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);

    // Started again without pcscd, it picks the card up once pcscd runs.
    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    monitor_->start();
    sharedPcscd().start();
    auto recognized = skipTo(Kind::Recognized);
    ASSERT_TRUE(recognized);
    EXPECT_TRUE(same(recognized->certificate, alice()));
}

}  // namespace
}  // namespace ovik::pcsign::testing

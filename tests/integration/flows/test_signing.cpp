// The signing flow with scripted dialogs against the real peers: the test service signs with the
// key of the certificate it issued, the eID consent runs on the real card stack (pcscd, vpcd, the
// card emulator, the eID module stand-in), and every signature is checked with OpenSSL against the
// certificate that the retrieval gave the client.
#include <openssl/evp.h>

#include "card/card_mgr_impl.h"
#include "card/pkcs11_mgr_impl.h"
#include "flow_env.h"
#include "flows/card_upkeep.h"
#include "flows/signing.h"
#include "ipc/base64.h"
#include "tests/support/card_events.h"
#include "tests/support/eventually.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/signature_check.h"
#include "tests/support/sim_module.h"
#include "tests/unit/card/pkcs11_support.h"

namespace ovik::pcsign::testing {
namespace {

// Holder of the emulated eID card, whose account SetUp creates and whose certificate the sim
// module serves.
constexpr const char* kCardHolder = "11000000101";
// Holder for the wallet means; both accounts exist in every test.
constexpr const char* kWalletHolder = "55000000501";

using testsupport::digest;
using testsupport::verifies;

// Builds a request of three documents, each hashed with SHA-256 from its name; the names differ,
// so the hashes differ, which the cross-check in expectAllVerify needs, and the non-ASCII name is
// checked to reach the wallet dialog intact.
BulkSignData threeDocuments(const CertPtr& certificate) {
    BulkSignData work{certificate->der, {}};
    for (const char* name : {"contract.pdf", "annex é.pdf", "invoice.pdf"}) {
        work.docs.push_back({digest(name, EVP_sha256()), name});
    }
    return work;
}

// Fixture with the real card stack for each test: the sim module serves a card certificate in
// reader 0, the PKCS#11 manager loads that module, the card monitor runs on the manager and
// reports to events_, and the UI and the context are built on that monitor.
class SigningTest : public FlowTestBase {
  protected:
    // A function-local static, built once and kept for the whole process, because the module
    // configuration is given its address.
    static const TestCert& alice() {
        static const TestCert cert = cardHolder("Alice", "Smith", kCardHolder);
        return cert;
    }

    // Order matters: the module is configured before the PKCS#11 manager loads it, the monitor
    // needs the manager, and the observer is added before start so that the first recognition is
    // not missed.
    void SetUp() override {
        FlowTestBase::SetUp();
        service().configure({{"maxSignatures", 10}});
        createAccount(kCardHolder, "Alice", "Smith");
        createAccount(kWalletHolder, "Anna", "Veldan");
        sharedPcscd();
        module_.configure({{.reader = PcscPeers::kReader0, .cert = &alice()}});
        pkcs11_ = std::make_unique<Pkcs11MgrImpl>(SCRIVO_SIM_PKCS11_PATH);
        monitor_ = std::make_unique<CardMgrImpl>(*pkcs11_);
        monitor_->addObserver(&events_);
        monitor_->start();
        ui = std::make_unique<PullingUi>(monitor_.get());
        ctx = std::make_unique<FlowContext>(context(*ui, *monitor_));
    }

    // The monitor is stopped before its observer is removed; a card still inserted is pulled and
    // its reader awaited empty, so the next test starts with no card.
    void TearDown() override {
        monitor_->stop();
        monitor_->removeObserver(&events_);
        if (card_) {
            card_.reset();
            EXPECT_TRUE(waitForCard(PcscPeers::kReader0, false));
        }
        FlowTestBase::TearDown();
    }

    // The scripted dialogs; the card can be pulled while the PIN dialog is up.
    class PullingUi : public ScriptedFlowUi {
      public:
        using ScriptedFlowUi::ScriptedFlowUi;
        // Hook run just before a PIN is asked for a signing, never for a login, so a test can act
        // while the PIN dialog is up.
        std::function<void()> beforeSigningPin;
        PinOutcome askPin(const PinRequest& request) override {
            if (request.purpose == CardSignPurpose::Signing && beforeSigningPin) {
                beforeSigningPin();
            }
            return ScriptedFlowUi::askPin(request);
        }
    };

    // Inserts the emulated card and reads recorded events until the monitor recognises it,
    // skipping events of any other kind; the recognised certificate is the card identity the flows
    // use.
    CertPtr insertCard() {
        card_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
        while (auto e = events_.next()) {
            if (e->kind == CardEventRecord::Recognized) {
                return e->certificate;
            }
        }
        // events_.next ran out without a recognition.
        ADD_FAILURE() << "the card was not recognised";
        return nullptr;
    }
    // Notes the first card the flows see before the removal, then waits first for PC/SC to see the
    // reader empty and then for the monitor, which learns of the removal later.
    void pullCard() {
        const CertPtr card =
            ctx->cards.getCertificates().empty() ? nullptr : ctx->cards.getCertificates().front();
        card_.reset();
        EXPECT_TRUE(waitForCard(PcscPeers::kReader0, false));
        // With no known card, only the PC/SC wait applies.
        EXPECT_TRUE(!card || eventually([&] { return !monitor_->isPresent(card); }));
    }

    // The remote certificate of a retrieval with the means, as a client gets it.
    CertPtr retrieveWith(Means means) {
        // A pipe retrieval, so no notification or downloaded dialog; on failure an expectation
        // fails and a null certificate is returned.
        ui->means = means;
        const SlotResult result = retrieve(*ctx, true);
        EXPECT_EQ(codeOf(result), OK);
        return certOf(result);
    }

    // A signing request run to its end as the GUI thread would, and what the client receives.
    SlotResult sign(const BulkSignData& work) {
        // Posts the sign request with its reply slot to the state machine, runs the action
        // synchronously as the GUI thread would, then takes what the slot received. The action
        // writes actionIdentity and pendingCertificate, which tests then read and hand to
        // upkeepAtIdle.
        ReplySlot slot;
        state::postEvent(state::sign_requested{&app, &slot, work});
        runSigningAction(*ctx, work, SigningAction{actionIdentity, pendingCertificate});
        return slot.wait();
    }
    static Signatures signaturesOf(const SlotResult& r) {
        const Signatures* s = std::get_if<Signatures>(&r);
        // A result holding a code gives an empty list.
        return s ? *s : Signatures{};
    }
    int pinRequestsFor(CardSignPurpose purpose) const {
        int n = 0;
        for (const PinRequest& r : ui->pinRequests) {
            // The comparison yields 0 or 1, so this counts the requests with that purpose.
            n += r.purpose == purpose;
        }
        return n;
    }
    // Each signature must verify its own document's hash with the certificate and must not verify
    // the next document's; with three documents, signature 2 is tried against document 0. A single
    // document wraps onto itself, and its equal hash is skipped.
    void expectAllVerify(const SlotResult& result, const CertPtr& certificate,
                         const BulkSignData& work) {
        ASSERT_EQ(codeOf(result), OK);
        const Signatures signatures = signaturesOf(result);
        ASSERT_EQ(signatures.size(), work.docs.size());
        for (std::size_t i = 0; i < signatures.size(); ++i) {
            EXPECT_TRUE(verifies(certificate->der, work.docs[i].hash, signatures[i]))
                << "document " << i;
            const std::string& other = work.docs[(i + 1) % signatures.size()].hash;
            if (other != work.docs[i].hash) {
                EXPECT_FALSE(verifies(certificate->der, other, signatures[i])) << "document " << i;
            }
        }
    }

    SimModule module_;
    EventRecorder events_;
    // The monitor is built on this manager, which must outlive it; declared above monitor_, it is
    // destroyed after it.
    std::unique_ptr<Pkcs11MgrImpl> pkcs11_;
    std::unique_ptr<CardMgrImpl> monitor_;
    // The inserted card emulator; null while reader 0 is empty.
    std::unique_ptr<CardSim> card_;
    std::unique_ptr<PullingUi> ui;
    std::unique_ptr<FlowContext> ctx;
    // Written by each signing action and handed back to upkeepAtIdle; null when nothing waits.
    CertPtr actionIdentity, pendingCertificate;
};

// Three documents through the eID need a single Signing PIN on the card for the whole batch.
TEST_F(SigningTest, ThreeDocumentsThroughTheEidTakeOnePinAndOneCardSignatureInDocumentOrder) {
    const CertPtr card = insertCard();
    const CertPtr certificate = retrieveWith(Means::Eid);
    ASSERT_TRUE(card && certificate);
    ui->pinRequests.clear();

    const BulkSignData work = threeDocuments(certificate);
    const SlotResult result = sign(work);
    expectAllVerify(result, certificate, work);
    ASSERT_EQ(ui->pinRequests.size(), 1u);
    EXPECT_EQ(ui->pinRequests[0].purpose, CardSignPurpose::Signing);
    EXPECT_TRUE(ui->pinRequests[0].card->isSame(card));
    // The card signed the consent hash, not one of the documents.
    EXPECT_EQ(ui->pinRequests[0].data.size(), 32u);
    for (const SignHashData& doc : work.docs) {
        EXPECT_NE(ui->pinRequests[0].data, doc.hash);
    }
    const auto consent =
        service().lastRequest("/srvremotesign/rsign/consentAndSignHashes").at("body");
    // The body of the consent request names the eID means.
    EXPECT_NE(std::string(consent.as_string()).find("\"eid\""), std::string::npos);
    EXPECT_TRUE(actionIdentity && actionIdentity->isSame(card));
    EXPECT_EQ(ui->foregroundSwitches, 2);  // after the retrieval and after the signing

    // Back at idle the identity is let go and the card's virtual card stays.
    upkeepAtIdle(*ctx, actionIdentity, pendingCertificate);
    EXPECT_FALSE(actionIdentity);
    waitForCards(1);
}

// A 64-byte SHA-512 digest meets a 32-byte P-256 key: only the first 32 bytes of the digest go to
// the service, announced with the SHA-256 OID.
TEST_F(SigningTest, Sha512HashWithP256CertificateSendsItsFirst32Bytes) {
    ASSERT_TRUE(insertCard());
    const CertPtr certificate = retrieveWith(Means::Eid);
    ASSERT_TRUE(certificate);
    ASSERT_EQ(certificate->ecKeyBytes, 32);

    BulkSignData work{certificate->der, {{digest("one page", EVP_sha512()), ""}}};
    const SlotResult result = sign(work);
    expectAllVerify(result, certificate, work);
    const auto body = boost::json::parse(
        service().lastRequest("/srvremotesign/rsign/getDataToConsent").at("body").as_string());
    const auto& sent = body.at("hashesToSign").as_array().at(0).at("hash").as_string();
    EXPECT_EQ(base64Decode(std::string(sent)), work.docs[0].hash.substr(0, 32));
    EXPECT_EQ(body.at("hashAlgorithmOID").as_string(), "2.16.840.1.101.3.4.2.1");
}

TEST_F(SigningTest, SessionExpiringInFourMinutesAsksThePinForTheLoginAndTheConsent) {
    // With a 240-second session the signing logs in again: a Login PIN first, then the Signing
    // PIN.
    service().configure({{"sessionSeconds", 240}});
    ASSERT_TRUE(insertCard());
    const CertPtr certificate = retrieveWith(Means::Eid);
    ASSERT_TRUE(certificate);
    ui->pinRequests.clear();

    const BulkSignData work = threeDocuments(certificate);
    expectAllVerify(sign(work), certificate, work);
    ASSERT_EQ(ui->pinRequests.size(), 2u);
    EXPECT_EQ(ui->pinRequests[0].purpose, CardSignPurpose::Login);
    EXPECT_EQ(ui->pinRequests[1].purpose, CardSignPurpose::Signing);
    // The login gave back the same certificate, so nothing waits for idle.
    EXPECT_TRUE(pendingCertificate == nullptr);
}

TEST_F(SigningTest, RenewedCertificateAfterANewLoginIsExpiredCredentialsAndInstalledAtIdle) {
    service().configure({{"sessionSeconds", 240}});
    const CertPtr card = insertCard();
    const CertPtr certificate = retrieveWith(Means::Eid);
    ASSERT_TRUE(certificate);
    waitForCards(1);
    // The service issues a new key and certificate to the holder.
    createAccount(kCardHolder, "Alice", "Smith");

    // The new login returns a certificate other than the request's, so the signing stops with
    // EXPIRED_CREDENTIALS before any Signing PIN, and the renewed certificate waits in
    // pendingCertificate.
    EXPECT_EQ(codeOf(sign(threeDocuments(certificate))), EXPIRED_CREDENTIALS);
    ASSERT_EQ(ui->errors.size(), 1u);
    EXPECT_EQ(ui->errors[0].code, EXPIRED_CREDENTIALS);
    EXPECT_EQ(ui->errors[0].context, kSigningContext);
    EXPECT_EQ(pinRequestsFor(CardSignPurpose::Signing), 0);
    ASSERT_TRUE(pendingCertificate);
    EXPECT_FALSE(pendingCertificate->isSame(certificate));
    const CertPtr renewed = pendingCertificate;

    // At idle the pending certificate replaces the card's cached one, goes into the store and onto
    // a virtual card, which the reader service lists by thumbprint.
    upkeepAtIdle(*ctx, actionIdentity, pendingCertificate);
    EXPECT_FALSE(actionIdentity);
    EXPECT_FALSE(pendingCertificate);
    EXPECT_TRUE(CertCache::instance().findCertificate(card)->isSame(renewed));
    EXPECT_TRUE(inStore(renewed));
    EXPECT_NE(vreader().command("cards").find(platform::certificateThumbprint(renewed->der)),
              std::string::npos)
        << vreader().command("cards");

    // The client asks again with the new certificate, and its signatures verify with it.
    service().configure({{"sessionSeconds", 3600}});
    // A long session now, so the client's retry with the renewed certificate needs no new login.
    const BulkSignData again = threeDocuments(renewed);
    expectAllVerify(sign(again), renewed, again);
}

// In privacy mode, the wallet signing opens the wallet dialog in SignDocuments mode with the
// document names, asks for no PIN, stops the timer and forgets the identity.
TEST_F(SigningTest, WalletSigningInPrivacyModeNeedsANewRetrievalForTheNextSigning) {
    Settings::get().setPrivacyEnabled(true);
    const CertPtr certificate = retrieveWith(Means::Wallet);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->servicePolicy, 2);
    EXPECT_TRUE(timer.running);

    const BulkSignData work = threeDocuments(certificate);
    expectAllVerify(sign(work), certificate, work);
    ASSERT_EQ(ui->walletRequests.size(), 2u);
    EXPECT_EQ(ui->walletRequests[1].mode, PollingMode::SignDocuments);
    ASSERT_EQ(ui->walletRequests[1].documents.size(), 3u);
    EXPECT_EQ(ui->walletRequests[1].documents[1].docName, "annex é.pdf");
    EXPECT_TRUE(ui->pinRequests.empty());
    EXPECT_FALSE(timer.running);
    EXPECT_FALSE(CertCache::instance().findWalletIdentity());

    const std::string missing =
        "Missing wallet session for signing. Please retrieve your Walleto certificate again.";
    // The next signing fails at once without a wallet dialog; a fresh retrieval makes the same
    // request succeed.
    EXPECT_EQ(codeOf(sign(work)), INTERNAL_ERROR);
    ASSERT_EQ(ui->errors.size(), 1u);
    EXPECT_EQ(ui->errors[0].message, missing);
    EXPECT_EQ(ui->walletRequests.size(), 2u);

    const CertPtr again = retrieveWith(Means::Wallet);
    ASSERT_TRUE(again);
    expectAllVerify(sign(work), again, work);
}

// Without privacy mode the session is kept: one retrieval and two signings make three wallet
// requests, with no second retrieval.
TEST_F(SigningTest, WalletSigningWithoutPrivacyKeepsTheSessionForTheNextOne) {
    const CertPtr certificate = retrieveWith(Means::Wallet);
    ASSERT_TRUE(certificate);
    const BulkSignData work = threeDocuments(certificate);
    expectAllVerify(sign(work), certificate, work);
    expectAllVerify(sign(work), certificate, work);
    EXPECT_EQ(ui->walletRequests.size(), 3u);
}

// Each row: what is prepared after a retrieval with the means, what the client receives and the
// error dialog's text (empty: no dialog at all).
struct FailureRow {
    // Shown in the scoped trace, to tell the rows apart.
    const char* name;
    Means means;
    // Runs after the retrieval and before the signing, so it may change the request or the
    // environment without affecting the retrieval.
    std::function<void(SigningTest&, BulkSignData&)> prepare;
    Code code;
    const char* message;  // null: any text
};

// The service signs, then spoils the list it answers with.
std::function<void(SigningTest&, BulkSignData&)> spoilSignatures(const char* how) {
    // The returned preparation sets only the consent path and the spoil mode of the fault, and
    // installs it through the global environment rather than through the fixture it receives.
    return [how](SigningTest&, BulkSignData&) {
        ::ovik::sim::Fault fault{"/srvremotesign/rsign/consentAndSignHashes"};
        fault.signatures = how;
        FlowEnvironment::get().service().setFault(fault);
    };
}

// Public accessors, so that the rows' lambdas, which get a SigningTest reference, can reach the
// protected UI after a cast.
class SigningFailureTest : public SigningTest {
  public:
    void runRow(const FailureRow& row);
    FlowUi& flowUi() { return *ui; }
    PullingUi& scripted() { return *ui; }
    void pull() { pullCard(); }
};

// The card is inserted for the first eID row and reused by later ones. Each row does its own
// retrieval, clears earlier errors, prepares, signs and checks, then releases the action's state
// at idle and resets every setting a row may change, so the rows stay independent within one test.
void SigningFailureTest::runRow(const FailureRow& row) {
    SCOPED_TRACE(row.name);
    if (row.means == Means::Eid && !card_) {
        ASSERT_TRUE(insertCard());
    }
    const CertPtr certificate = retrieveWith(row.means);
    ASSERT_TRUE(certificate);
    ui->errors.clear();
    BulkSignData work = threeDocuments(certificate);
    row.prepare(*this, work);
    const SlotResult result = sign(work);
    EXPECT_EQ(codeOf(result), row.code);
    EXPECT_FALSE(std::holds_alternative<Signatures>(result));
    // A cancellation shows no dialog; any other failure shows exactly one, with the same code.
    if (row.code == CANCELLED) {
        EXPECT_TRUE(ui->errors.empty());
    } else {
        ASSERT_EQ(ui->errors.size(), 1u);
        EXPECT_EQ(ui->errors[0].code, row.code);
        if (row.message) {
            EXPECT_EQ(ui->errors[0].message, row.message);
        }
    }
    upkeepAtIdle(*ctx, actionIdentity, pendingCertificate);
    // Each row leaves the dialogs as it found them.
    ui->pin = "1234";
    ui->pinResult = DialogResult::Ok;
    ui->pinPassesCardErrors = false;
    ui->walletCancelAfterScan = false;
    ui->beforeSigningPin = nullptr;
    service().clearFaults();
    Settings::get().setPrivacyEnabled(false);
}

TEST_F(SigningFailureTest, EachFailureEndsTheSigningWithItsCode) {
    const std::vector<FailureRow> rows = {
        {"certificate of the request cannot be parsed", Means::Eid,
         [](SigningTest&, BulkSignData& w) { w.certificate = "not a certificate"; }, INTERNAL_ERROR,
         nullptr},
        {"eID certificate unknown to the cache", Means::Eid,
         [](SigningTest&, BulkSignData&) { CertCache::instance().clear(); }, INTERNAL_ERROR,
         "Unknown sign certifcate"},
        {"wallet certificate without a cached wallet session", Means::Wallet,
         [](SigningTest&, BulkSignData&) { CertCache::instance().clear(); }, INTERNAL_ERROR,
         "Missing wallet session for signing. Please retrieve your Walleto certificate again."},
        {"PIN dialog cancelled", Means::Eid,
         [](SigningTest& t, BulkSignData&) {
             // An empty PIN is the scripted user cancelling.
             static_cast<SigningFailureTest&>(t).scripted().pin.clear();
         },
         CANCELLED, nullptr},
        {"wallet dialog cancelled", Means::Wallet,
         [](SigningTest& t, BulkSignData&) {
             static_cast<SigningFailureTest&>(t).scripted().walletCancelAfterScan = true;
         },
         CANCELLED, nullptr},
        {"PIN entry timed out", Means::Eid,
         [](SigningTest& t, BulkSignData&) {
             // Abort is the scripted PIN dialog's timeout.
             static_cast<SigningFailureTest&>(t).scripted().pinResult = DialogResult::Abort;
         },
         TIMEOUT, "PIN entry timed out"},
        {"service refuses the consent", Means::Eid,
         [](SigningTest&, BulkSignData&) {
             service().setFault({"/srvremotesign/rsign/consentAndSignHashes", 500, nullptr});
         },
         SERVER_ERROR, nullptr},
        {"service fails the wallet consent request", Means::Wallet,
         [](SigningTest&, BulkSignData&) {
             service().setFault({"/srvremotesign/rsign/getDataToConsent", 500, nullptr});
         },
         SERVER_ERROR, nullptr},
        // The service's answer must pair one well-formed, non-empty signature with each
        // document; a reader's single hash is one document.
        {"one signature short", Means::Eid, spoilSignatures("short"), SERVER_ERROR,
         "Couldn't parse the server response"},
        {"one signature too many", Means::Wallet, spoilSignatures("extra"), SERVER_ERROR,
         "Couldn't parse the server response"},
        {"no signatures at all", Means::Wallet, spoilSignatures("none"), SERVER_ERROR,
         "Couldn't parse the server response"},
        {"an empty signature for the reader's single hash", Means::Eid,
         [](SigningTest& t, BulkSignData& w) {
             // One document with no name is a reader's single hash; the service's signature for it
             // comes back empty.
             w.docs.resize(1);
             w.docs[0].docName.clear();
             spoilSignatures("empty")(t, w);
         },
         SERVER_ERROR, "Couldn't parse the server response"},
        {"a signature that is not Base64", Means::Eid, spoilSignatures("garbage"), SERVER_ERROR,
         "Invalid json object in the server's response"},
        {"wrong PIN to the lock", Means::Eid,
         [](SigningTest& t, BulkSignData&) {
             // A wrong PIN, with card errors passed on, leaves the dialog and reaches the flow as
             // CARD_ERROR.
             auto& ui = static_cast<SigningFailureTest&>(t).scripted();
             ui.pin = "9999";
             ui.pinPassesCardErrors = true;
         },
         CARD_ERROR, nullptr},
    };
    // The rows share one card and run in order.
    for (const FailureRow& row : rows) {
        runRow(row);
    }
}

TEST_F(SigningFailureTest,
       CardPulledDuringThePinDialogEndsTheSigningAndItsVirtualCardWaitsForIdle) {
    const CertPtr card = insertCard();
    const CertPtr certificate = retrieveWith(Means::Eid);
    ASSERT_TRUE(certificate);
    waitForCards(1);
    // The monitor's ejection of the card in use leaves its virtual card to the end of the action.
    ui->beforeSigningPin = [this, card] {
        pullCard();
        onCardEjected(*ctx, card, actionIdentity);
    };

    // The dialog's card signing fails and the failure reaches the flow: the client gets its code,
    // the one the card monitor gives a card that has gone.
    ui->pinPassesCardErrors = true;
    const SlotResult result = sign(threeDocuments(certificate));
    EXPECT_FALSE(std::holds_alternative<Signatures>(result));
    // The failure of the gone card arrives as CANCELLED, and the consent is never sent.
    EXPECT_EQ(codeOf(result), CANCELLED);
    EXPECT_EQ(
        service().lastRequest("/srvremotesign/rsign/consentAndSignHashes").at("count").as_int64(),
        0);
    // The virtual card stays until upkeepAtIdle removes it and takes its certificate out of the
    // store.
    waitForCards(1);
    upkeepAtIdle(*ctx, actionIdentity, pendingCertificate);
    waitForCards(0);
    EXPECT_FALSE(inStore(certificate));
}

}  // namespace
}  // namespace ovik::pcsign::testing

// The fault matrix of the eID flows on the real card stack (pcscd, vpcd, the card emulator, the
// eID module stand-in, the card monitor): the retrieval and the signing meet a broken answer at
// each of their service calls, the card is pulled at each card step, and pcscd restarts while a
// PIN dialog is open. Each row checks what the client receives, what the user is shown, that
// nothing was lost or half-installed, and that the next request is served.
#include "card/card_mgr_impl.h"
#include "card/pkcs11_mgr_impl.h"
#include "fault_matrix.h"
#include "flows/card_upkeep.h"
#include "flows/signing.h"
#include "tests/support/card_events.h"
#include "tests/support/eventually.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/sim_module.h"
#include "tests/unit/card/pkcs11_support.h"

namespace ovik::pcsign::testing {
namespace {

constexpr const char* kHolder = "11000000101";

struct ServiceCall {
    const char* name;
    const char* path;
    int after;
    std::int32_t detail;
};

// The eID retrieval with the method stored: the means, then the login's own means, challenge and
// authentication, the account and the certificate.
const ServiceCall kRetrievalCalls[] = {
    {"means for the choice", kGetMeans, 0, 2}, {"means of the login", kGetMeans, 1, 2},
    {"challenge", kGetMeanData, 0, 3},         {"card authentication", kAuthenticate, 0, 4},
    {"account status", kAccountStatus, 0, 14}, {"signing certificate", kSignatureInfo, 0, 6},
};

const ServiceCall kSigningCalls[] = {
    {"consent data", kDataToConsent, 0, 7},
    {"signatures", kConsentAndSign, 0, 8},
};

class CardFaultTest : public FlowTestBase {
  protected:
    static const TestCert& alice() {
        static const TestCert cert = cardHolder("Alice", "Smith", kHolder);
        return cert;
    }

    void SetUp() override {
        FlowTestBase::SetUp();
        createAccount(kHolder, "Alice", "Smith");
        Settings::get().setAuthenticationMethod(AuthenticationMethod::Eid);
        sharedPcscd();
        module_.configure({{.reader = PcscPeers::kReader0, .cert = &alice()}});
        pkcs11_ = std::make_unique<Pkcs11MgrImpl>(SCRIVO_SIM_PKCS11_PATH);
        monitor_ = std::make_unique<CardMgrImpl>(*pkcs11_);
        monitor_->addObserver(&events_);
        monitor_->start();
        ui = std::make_unique<HookedUi>(monitor_.get());
        ui->means = Means::Eid;
        ctx = std::make_unique<FlowContext>(context(*ui, *monitor_));
    }

    void TearDown() override {
        setHttpTimeout(kNormalHttpLimit);
        service().clearFaults();
        monitor_->stop();
        monitor_->removeObserver(&events_);
        if (card_) {
            card_.reset();
            EXPECT_TRUE(waitForCard(PcscPeers::kReader0, false));
        }
        sharedPcscd().restore();
        FlowTestBase::TearDown();
    }

    // The scripted dialogs, with a hook that runs while a PIN dialog is open, before the PIN is
    // typed.
    class HookedUi : public RecordingFlowUi {
      public:
        using RecordingFlowUi::RecordingFlowUi;
        std::function<void(const PinRequest&)> whilePinDialogOpen;
        PinOutcome askPin(const PinRequest& request) override {
            if (whilePinDialogOpen) {
                auto hook = std::move(whilePinDialogOpen);
                whilePinDialogOpen = nullptr;
                hook(request);
            }
            return RecordingFlowUi::askPin(request);
        }
    };

    CertPtr insertCard() {
        card_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
        while (auto e = events_.next()) {
            if (e->kind == CardEventRecord::Recognized) {
                return e->certificate;
            }
        }
        ADD_FAILURE() << "the card was not recognised";
        return nullptr;
    }
    void pullCard(const CertPtr& card) {
        card_.reset();
        EXPECT_TRUE(waitForCard(PcscPeers::kReader0, false));
        EXPECT_TRUE(eventually([&] { return !monitor_->isPresent(card); }));
    }

    // A retrieval that must succeed; the card's certificate is then cached and installed.
    CertPtr retrieveOk() {
        ui->forget();
        const SlotResult result = retrieve(*ctx, true);
        EXPECT_EQ(codeOf(result), OK) << (ui->errorTexts.empty() ? "" : ui->errorTexts[0]);
        waitForCards(1);
        ui->forget();
        return certOf(result);
    }
    // Forgets the card's login and certificate, so the next retrieval logs in again.
    void forgetEverything() {
        CertCache::instance().clear();
        waitForCards(0);
    }

    SlotResult sign(const BulkSignData& work) {
        ReplySlot slot;
        state::postEvent(state::sign_requested{&app, &slot, work});
        runSigningAction(*ctx, work, SigningAction{actionIdentity, pendingCertificate});
        const SlotResult result = slot.wait();
        upkeepAtIdle(*ctx, actionIdentity, pendingCertificate);
        return result;
    }
    static BulkSignData threeDocuments(const CertPtr& certificate) {
        BulkSignData work{certificate->der, {}};
        for (char c : {'a', 'b', 'c'}) {
            work.docs.push_back({std::string(32, c), std::string("doc-") + c + ".pdf"});
        }
        return work;
    }

    SimModule module_;
    EventRecorder events_;
    std::unique_ptr<Pkcs11MgrImpl> pkcs11_;
    std::unique_ptr<CardMgrImpl> monitor_;
    std::unique_ptr<CardSim> card_;
    std::unique_ptr<HookedUi> ui;
    std::unique_ptr<FlowContext> ctx;
    CertPtr actionIdentity, pendingCertificate;
};

TEST_F(CardFaultTest, RetrievalMeetsABrokenServiceAtEachCall) {
    ASSERT_TRUE(insertCard());
    for (const ServiceCall& call : kRetrievalCalls) {
        for (Broken broken : kAllBroken) {
            SCOPED_TRACE(std::string(call.name) + ": " + nameOf(broken));
            forgetEverything();
            const std::string settingsBefore = readFile(settingsFile());
            const auto storeBefore = namesIn(FlowEnvironment::get().store());
            service().setFault(faultAt(broken, call.path, call.after));
            setHttpTimeout(rowHttpLimit(broken));
            const SlotResult result = retrieve(*ctx, true);
            setHttpTimeout(kNormalHttpLimit);
            service().clearFaults();

            const Expected want = expectedFor(broken, call.detail, kRetrievalContext);
            EXPECT_EQ(codeOf(result), want.code);
            EXPECT_FALSE(certOf(result));
            expectShown(*ui, want, kRetrievalContext);
            // Nothing half-installed, nothing changed in the settings.
            EXPECT_EQ(virtualCards(), 0);
            EXPECT_EQ(namesIn(FlowEnvironment::get().store()), storeBefore);
            EXPECT_EQ(readFile(settingsFile()), settingsBefore);

            const CertPtr next = retrieveOk();
            ASSERT_TRUE(next) << "the next retrieval was not served";
            EXPECT_TRUE(inStore(next));
        }
    }
}

TEST_F(CardFaultTest, SigningMeetsABrokenServiceAtEachCall) {
    ASSERT_TRUE(insertCard());
    CertPtr certificate = retrieveOk();
    ASSERT_TRUE(certificate);
    for (const ServiceCall& call : kSigningCalls) {
        for (Broken broken : kAllBroken) {
            SCOPED_TRACE(std::string(call.name) + ": " + nameOf(broken));
            service().setFault(faultAt(broken, call.path, call.after));
            setHttpTimeout(rowHttpLimit(broken));
            const SlotResult result = sign(threeDocuments(certificate));
            setHttpTimeout(kNormalHttpLimit);
            service().clearFaults();

            const Expected want = expectedFor(broken, call.detail, kSigningContext);
            EXPECT_EQ(codeOf(result), want.code);
            EXPECT_FALSE(std::holds_alternative<Signatures>(result));
            expectShown(*ui, want, kSigningContext);
            // Only a service error clears the cache (and the virtual card with it); otherwise
            // the card's session and certificate stay and the next signing needs no login.
            const bool kept = want.code != SERVER_ERROR;
            EXPECT_EQ(virtualCards(), kept ? 1 : 0);
            EXPECT_EQ(inStore(certificate), kept);
            if (!kept) {
                certificate = retrieveOk();
                ASSERT_TRUE(certificate);
            }
            ui->forget();
            ui->pinRequests.clear();
            const SlotResult next = sign(threeDocuments(certificate));
            ASSERT_EQ(codeOf(next), OK) << (ui->errorTexts.empty() ? "" : ui->errorTexts[0]);
            EXPECT_EQ(std::get<Signatures>(next).size(), 3u);
            ASSERT_EQ(ui->pinRequests.size(), 1u);
            EXPECT_EQ(ui->pinRequests[0].purpose, CardSignPurpose::Signing);
            ui->forget();
        }
    }
}

// ---- the card pulled at each card step

struct PulledRow {
    const char* name;
    bool signing;  // the signing's consent PIN; else the retrieval's login PIN
    // The dialog's card signature fails and that failure reaches the flow (the user does not
    // give up in the dialog first).
    bool failureReachesFlow;
    Code code;
};

TEST_F(CardFaultTest, CardPulledAtEachCardStep) {
    const PulledRow rows[] = {
        // The card monitor answers a signature for a card that has gone as a cancellation.
        {"login PIN dialog, failure reaches the flow", false, true, CANCELLED},
        {"login PIN dialog, the user gives up", false, false, CANCELLED},
        {"signing PIN dialog, failure reaches the flow", true, true, CANCELLED},
    };
    CertPtr card = insertCard();
    for (const PulledRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(card);
        forgetEverything();
        service().clearFaults();  // counts the requests of this row only
        CertPtr certificate;
        if (row.signing) {
            certificate = retrieveOk();
            ASSERT_TRUE(certificate);
        }
        ui->pinPassesCardErrors = row.failureReachesFlow;
        ui->whilePinDialogOpen = [&](const PinRequest&) { pullCard(card); };
        const SlotResult result =
            row.signing ? sign(threeDocuments(certificate)) : retrieve(*ctx, true);
        ui->pinPassesCardErrors = false;
        EXPECT_EQ(codeOf(result), row.code);
        EXPECT_FALSE(std::holds_alternative<Signatures>(result));
        EXPECT_FALSE(certOf(result));
        EXPECT_TRUE(ui->errors.empty());
        EXPECT_EQ(service().lastRequest(kConsentAndSign).at("count").as_int64(), 0);
        if (row.signing) {
            // The card has gone: back at idle its virtual card and store entry go too.
            waitForCards(0);
            EXPECT_FALSE(inStore(certificate));
        } else {
            EXPECT_EQ(service().lastRequest(kAuthenticate).at("count").as_int64(), 0);
            EXPECT_EQ(virtualCards(), 0);
        }

        // The card back in: served again.
        card = insertCard();
        EXPECT_TRUE(retrieveOk()) << "the next retrieval was not served";
    }
}

// ---- pcscd restarts while a PIN dialog is open

// The card never leaves its reader. The eID middleware's first call after the daemon came back
// may still meet its old PC/SC context and find no token: that signature fails as a card error
// (6001, a session could not be opened), which the user is shown; the middleware then connects
// again, and the next request is served with the card as it is.
struct PcscdRow {
    const char* name;
    bool signing;
    std::int32_t context;
};

TEST_F(CardFaultTest, PcscdRestartedWhileThePinDialogIsOpen) {
    const PcscdRow rows[] = {
        {"login PIN dialog", false, kRetrievalContext},
        {"signing PIN dialog", true, kSigningContext},
    };
    const CertPtr card = insertCard();
    ASSERT_TRUE(card);
    for (const PcscdRow& row : rows) {
        SCOPED_TRACE(row.name);
        forgetEverything();
        CertPtr certificate;
        if (row.signing) {
            certificate = retrieveOk();
            ASSERT_TRUE(certificate);
        }
        ui->pinPassesCardErrors = true;
        ui->whilePinDialogOpen = [&](const PinRequest&) {
            sharedPcscd().stop();
            sharedPcscd().start();
            EXPECT_TRUE(waitForCard(PcscPeers::kReader0, true));
            EXPECT_TRUE(eventually([&] { return monitor_->isPresent(card); }))
                << "the monitor lost the card";
        };
        const SlotResult result =
            row.signing ? sign(threeDocuments(certificate)) : retrieve(*ctx, true);
        ui->pinPassesCardErrors = false;
        // Whether the middleware meets its old context depends on whether anything asked it
        // for its slots since the daemon came back; if so, it has connected again already
        // and the request is simply served. Any other outcome is a fault.
        const bool served = codeOf(result) == OK;
        if (served) {
            EXPECT_TRUE(ui->errors.empty());
        } else {
            EXPECT_EQ(codeOf(result), CARD_ERROR);
            ASSERT_EQ(ui->errors.size(), 1u);
            EXPECT_EQ(ui->errors[0].detail, 6001);
            EXPECT_EQ(ui->errors[0].context, row.context);
            EXPECT_EQ(ui->errorTexts[0].rfind("Error code: 6001\n\nCard error.", 0), 0u)
                << ui->errorTexts[0];
        }
        if (row.signing) {
            // The card is still there: its virtual card stays, and so does its login.
            waitForCards(1);
            EXPECT_TRUE(inStore(certificate));
            ui->forget();
            const SlotResult next = sign(threeDocuments(certificate));
            ASSERT_EQ(codeOf(next), OK) << (ui->errorTexts.empty() ? "" : ui->errorTexts[0]);
            EXPECT_EQ(std::get<Signatures>(next).size(), 3u);
        } else if (!served) {
            EXPECT_EQ(virtualCards(), 0);
        }
        EXPECT_TRUE(retrieveOk()) << "the next retrieval was not served";
    }
}

}  // namespace
}  // namespace ovik::pcsign::testing

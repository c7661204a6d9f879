// The fault matrix of the flows that need no card: the wallet retrieval and the wallet signing
// meet a broken answer at each of their service calls; the virtual reader service restarts in the
// middle of an insertion; the log folder is full or cannot be written; the settings file is
// read-only. Each row checks what the client receives, what the user is shown, that nothing
// was lost or half-installed, and that the next request is served.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "fault_matrix.h"
#include "flows/account.h"
#include "flows/onboarding.h"
#include "flows/signing.h"
#include "tests/support/eventually.h"
#include "tests/support/log_mark.h"
#include "vcard/cert_cache_store.h"

namespace ovik::pcsign::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHolder = "55000000501";

// One call of a flow, as the service sees it: the nth request (after `after` others) to path.
struct ServiceCall {
    const char* name;
    const char* path;
    int after;
    std::int32_t detail;  // the operation's code in the error model
    // The wallet login has completed before this call, so the earlier wallet identity is already
    // replaced by the new one.
    bool afterLogin;
};

// The versions file is no call of the service: its rows are below.
const ServiceCall kRetrievalCalls[] = {
    {"means for the choice", kGetMeans, 0, 2, false},
    {"means of the wallet login", kGetMeans, 1, 2, false},
    {"wallet code", kGetMeanData, 0, 3, false},
    {"first poll", kPoll, 0, 17, false},
    {"a later poll", kPoll, 1, 17, false},
    {"wallet authentication", kAuthenticate, 0, 5, false},
    {"account status", kAccountStatus, 0, 14, true},
    {"signing certificate", kSignatureInfo, 0, 6, true},
};

const ServiceCall kSigningCalls[] = {
    {"consent data", kDataToConsent, 0, 7, false},
    {"first poll", kPoll, 0, 17, false},
    {"a later poll", kPoll, 1, 17, false},
    {"signatures", kConsentAndSign, 0, 8, false},
};

// A row at a later poll needs the app to take its time: on a slow machine the first poll could
// otherwise already see the confirmation.
class SlowScan {
  public:
    explicit SlowScan(const ServiceCall& call)
        : on_(std::string(call.path) == kPoll && call.after > 0) {
        if (on_) {
            FlowEnvironment::get().service().configure({{"scanMs", 3000}});
        }
    }
    ~SlowScan() {
        if (on_) {
            FlowEnvironment::get().service().configure({{"scanMs", 50}});
        }
    }
    SlowScan(const SlowScan&) = delete;
    SlowScan& operator=(const SlowScan&) = delete;

  private:
    bool on_;
};

// Makes a file or folder unwritable even for root (the immutable flag); without the right to set
// it, the mode bits do for an ordinary user. False when neither takes effect.
bool makeUnwritable(const fs::path& p, bool on) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    bool flagged = false;
    if (fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            flagged = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
    }
    if (!flagged) {
        const bool dir = fs::is_directory(p);
        ::chmod(p.c_str(), on ? (dir ? 0500 : 0400) : (dir ? 0700 : 0600));
    }
    return !on || ::access(p.c_str(), W_OK) != 0;
}

class WalletFaultTest : public FlowTestBase {
  protected:
    void SetUp() override {
        FlowTestBase::SetUp();
        createAccount(kHolder, "Anna", "Veldan");
        // The service confirms in the app at once, so a row costs little more than its calls.
        service().configure({{"scanMs", 50}, {"confirmMs", 50}, {"retryAfter", 100}});
    }
    void TearDown() override {
        setHttpTimeout(kNormalHttpLimit);
        service().clearFaults();
        FlowTestBase::TearDown();
    }

    // A retrieval with the wallet that must succeed: the certificate is cached and installed.
    CertPtr installWallet() {
        ui.forget();
        const SlotResult result = retrieve(ctx, true);
        EXPECT_EQ(codeOf(result), OK) << (ui.errorTexts.empty() ? "" : ui.errorTexts[0]);
        waitForCards(1);
        const CertPtr certificate = certOf(result);
        EXPECT_TRUE(certificate && inStore(certificate));
        ui.forget();
        return certificate;
    }

    SlotResult sign(const BulkSignData& work) {
        ReplySlot slot;
        state::postEvent(state::sign_requested{&app, &slot, work});
        CertPtr identity, pending;
        runSigningAction(ctx, work, SigningAction{identity, pending});
        return slot.wait();
    }
    static BulkSignData threeDocuments(const CertPtr& certificate) {
        BulkSignData work{certificate->der, {}};
        for (char c : {'a', 'b', 'c'}) {
            work.docs.push_back({std::string(32, c), std::string("doc-") + c + ".pdf"});
        }
        return work;
    }

    // Whether the wallet certificate installed before a failed row is still cached and in the
    // virtual reader, or gone from both (never one without the other).
    void expectInstalled(const CertPtr& certificate, bool kept) {
        const CertPtr cached = CertCache::instance().findWalletIdentity();
        if (kept) {
            ASSERT_TRUE(cached) << "the cached wallet identity was lost";
            EXPECT_TRUE(cached->isSame(certificate));
            EXPECT_TRUE(CertCache::instance().findSession(cached));
            waitForCards(1);
            EXPECT_TRUE(inStore(certificate));
        } else {
            EXPECT_FALSE(cached);
            waitForCards(0);
            EXPECT_FALSE(inStore(certificate));
        }
    }

    NoCards cards;
    RecordingFlowUi ui{&cards};
    FlowContext ctx = context(ui, cards);
};

TEST_F(WalletFaultTest, RetrievalMeetsABrokenServiceAtEachCall) {
    CertPtr installed = installWallet();
    ASSERT_TRUE(installed);
    for (const ServiceCall& call : kRetrievalCalls) {
        for (Broken broken : kAllBroken) {
            SCOPED_TRACE(std::string(call.name) + ": " + nameOf(broken));
            const std::string settingsBefore = readFile(settingsFile());
            const auto configBefore = namesIn(platform::paths::configDir());
            std::optional<SlowScan> slow(std::in_place, call);
            service().setFault(faultAt(broken, call.path, call.after));
            setHttpTimeout(rowHttpLimit(broken));
            const SlotResult result = retrieve(ctx, true);
            setHttpTimeout(kNormalHttpLimit);
            service().clearFaults();
            slow.reset();

            const Expected want = expectedFor(broken, call.detail, kRetrievalContext);
            EXPECT_EQ(codeOf(result), want.code);
            EXPECT_FALSE(certOf(result));
            expectShown(ui, want, kRetrievalContext);
            EXPECT_EQ(readFile(settingsFile()), settingsBefore);
            EXPECT_EQ(namesIn(platform::paths::configDir()), configBefore);
            // A service error clears the cache; a failure before the new wallet login leaves
            // the earlier one in place; after it, the earlier one was replaced on purpose.
            expectInstalled(installed, want.code != SERVER_ERROR && !call.afterLogin);

            installed = installWallet();
            ASSERT_TRUE(installed) << "the next retrieval was not served";
        }
    }
}

// The versions file lives on a public website, not on the service: however it is broken, the
// retrieval (from a tool or the tray) and "Account info" go on as if it had said nothing new,
// show no error, and the wallet certificate installed before stays.
TEST_F(WalletFaultTest, BrokenVersionsFileNeverFailsARequest) {
    const CertPtr installed = installWallet();
    ASSERT_TRUE(installed);
    for (Broken broken : kAllBroken) {
        SCOPED_TRACE(nameOf(broken));
        service().setFault(faultAt(broken, kVersionsPath, 0));
        setHttpTimeout(rowHttpLimit(broken));
        const SlotResult fromTool = retrieve(ctx, true);
        const SlotResult fromTray = retrieve(ctx, false);
        const SlotResult account = showAccount(ctx);
        setHttpTimeout(kNormalHttpLimit);
        service().clearFaults();

        EXPECT_EQ(codeOf(fromTool), OK);
        EXPECT_TRUE(certOf(fromTool));
        EXPECT_EQ(codeOf(fromTray), OK);
        EXPECT_EQ(codeOf(account), OK);
        EXPECT_TRUE(ui.errors.empty()) << ui.errorTexts.front();
        EXPECT_TRUE(ui.updateQuestions.empty());
        // One wallet identity, the one of the last login, installed as the one virtual card.
        const CertPtr cached = CertCache::instance().findWalletIdentity();
        ASSERT_TRUE(cached);
        waitForCards(1);
        EXPECT_TRUE(inStore(cached));
        ui.forget();
        ui.accountDialogs.clear();
    }
}

TEST_F(WalletFaultTest, SigningMeetsABrokenServiceAtEachCall) {
    CertPtr installed = installWallet();
    ASSERT_TRUE(installed);
    for (const ServiceCall& call : kSigningCalls) {
        for (Broken broken : kAllBroken) {
            SCOPED_TRACE(std::string(call.name) + ": " + nameOf(broken));
            std::optional<SlowScan> slow(std::in_place, call);
            service().setFault(faultAt(broken, call.path, call.after));
            setHttpTimeout(rowHttpLimit(broken));
            const SlotResult result = sign(threeDocuments(installed));
            setHttpTimeout(kNormalHttpLimit);
            service().clearFaults();
            slow.reset();

            const Expected want = expectedFor(broken, call.detail, kSigningContext);
            EXPECT_EQ(codeOf(result), want.code);
            EXPECT_FALSE(std::holds_alternative<Signatures>(result));
            expectShown(ui, want, kSigningContext);
            // Only a service error clears the cached wallet session; then the client must
            // retrieve the certificate again before it signs.
            const bool kept = want.code != SERVER_ERROR;
            expectInstalled(installed, kept);
            if (!kept) {
                installed = installWallet();
                ASSERT_TRUE(installed);
            }
            ui.forget();
            const SlotResult next = sign(threeDocuments(installed));
            ASSERT_EQ(codeOf(next), OK) << (ui.errorTexts.empty() ? "" : ui.errorTexts[0]);
            EXPECT_EQ(std::get<Signatures>(next).size(), 3u);
            ui.forget();
        }
    }
}

// ---- "Account info" and the onboarding of a newcomer

TEST_F(WalletFaultTest, AccountInformationMeetsABrokenServiceAtEachCall) {
    // The steps the account flow shares with the retrieval (the wallet login's own calls) are
    // the retrieval table's; these are one of each kind, seen in the account's context.
    const ServiceCall calls[] = {
        {"means for the choice", kGetMeans, 0, 2, false},
        {"wallet authentication", kAuthenticate, 0, 5, false},
        {"account status", kAccountStatus, 0, 14, true},
    };
    for (const ServiceCall& call : calls) {
        for (Broken broken : kAllBroken) {
            SCOPED_TRACE(std::string(call.name) + ": " + nameOf(broken));
            ui.forget();
            ui.accountDialogs.clear();
            service().setFault(faultAt(broken, call.path, call.after));
            setHttpTimeout(rowHttpLimit(broken));
            const SlotResult result = showAccount(ctx);
            setHttpTimeout(kNormalHttpLimit);
            service().clearFaults();

            const Expected want = expectedFor(broken, call.detail, kAccountContext);
            EXPECT_EQ(codeOf(result), want.code);
            expectShown(ui, want, kAccountContext);
            EXPECT_FALSE(ui.errors[0].modal);
            EXPECT_TRUE(ui.accountDialogs.empty());
            EXPECT_TRUE(ui.wizardSteps.empty());
            EXPECT_TRUE(hasAccount(kHolder));

            ui.forget();
            ASSERT_EQ(codeOf(showAccount(ctx)), OK) << "the next request was not served";
            ASSERT_EQ(ui.accountDialogs.size(), 1u);
            EXPECT_TRUE(ui.accountDialogs[0].certificate);
        }
    }
}

TEST_F(WalletFaultTest, AccountInformationOpensWithoutTheCertificateItCouldNotFetch) {
    for (Broken broken : kAllBroken) {
        SCOPED_TRACE(nameOf(broken));
        ui.forget();
        ui.accountDialogs.clear();
        service().setFault(faultAt(broken, kSignatureInfo, 0));
        setHttpTimeout(rowHttpLimit(broken));
        const SlotResult result = showAccount(ctx);
        setHttpTimeout(kNormalHttpLimit);
        service().clearFaults();

        // Shown before the dialog, which then opens with the account and no certificate; the
        // action itself ends as closed.
        EXPECT_EQ(codeOf(result), OK);
        const Expected want = expectedFor(broken, 6, kAccountContext);
        expectShown(ui, want, kAccountContext);
        EXPECT_TRUE(ui.errors[0].modal);
        ASSERT_EQ(ui.accountDialogs.size(), 1u);
        const AccountInfoRequest& shown = ui.accountDialogs[0];
        EXPECT_FALSE(shown.certificate);
        EXPECT_EQ(shown.accountNationalNumber, kHolder);
        // The dialog's own retrieval is served once the service answers again.
        const CertPtr fetched = shown.retrieveCertificate();
        ASSERT_TRUE(fetched);
        waitForCards(1);
        EXPECT_TRUE(inStore(fetched));
    }
}

constexpr const char* kNewcomer = "90010100011";

TEST_F(WalletFaultTest, OnboardingOfANewcomerMeetsABrokenServiceAroundTheWizard) {
    service().configure({{"walletFirstName", "Noor"},
                         {"walletLastName", "Dewitte"},
                         {"walletNationalNumber", kNewcomer}});
    struct OnboardingCall {
        ServiceCall call;
        // The wizard ran to its end before the call: the account exists on the service.
        bool accountCreated;
    };
    const OnboardingCall calls[] = {
        {{"account status of the newcomer", kAccountStatus, 0, 14, true}, false},
        {{"security level of the wallet session", "/srvremotesign/auth/getSessionInfo", 0, 18,
          true},
         false},
        {{"certificate after the wizard", kSignatureInfo, 0, 6, true}, true},
    };
    const auto agreementFiles = [] {
        int n = 0;
        for (const std::string& name : namesIn(getenv("SCRIVO_RUNTIME_DIR"))) {
            n += name.starts_with(kAgreementFilePrefix);
        }
        return n;
    };
    for (const OnboardingCall& row : calls) {
        for (Broken broken : kAllBroken) {
            SCOPED_TRACE(std::string(row.call.name) + ": " + nameOf(broken));
            removeAccount(kNewcomer);
            Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::High);
            ui.forget();
            ui.wizardSteps.clear();
            service().setFault(faultAt(broken, row.call.path, row.call.after));
            setHttpTimeout(rowHttpLimit(broken));
            const SlotResult result = retrieve(ctx, true);
            setHttpTimeout(kNormalHttpLimit);
            service().clearFaults();

            const Expected want = expectedFor(broken, row.call.detail, kRetrievalContext);
            EXPECT_EQ(codeOf(result), want.code);
            expectShown(ui, want, kRetrievalContext);
            EXPECT_EQ(hasAccount(kNewcomer), row.accountCreated);
            EXPECT_EQ(ui.wizardSteps.size(), row.accountCreated ? 4u : 0u);
            EXPECT_EQ(agreementFiles(), 0) << "an agreement file was left behind";
            EXPECT_EQ(virtualCards(), 0);

            // Served again: an account made before the failure is kept and the wizard is not
            // asked for again.
            ui.wizardSteps.clear();
            ASSERT_TRUE(installWallet()) << "the next retrieval was not served";
            EXPECT_EQ(ui.wizardSteps.size(), row.accountCreated ? 0u : 4u);
            EXPECT_TRUE(hasAccount(kNewcomer));
            EXPECT_FALSE(Settings::get().isHighSecurityLevel());
        }
    }
}

// ---- the virtual reader service restarts during an insertion

struct RestartRow {
    const char* name;
    // Prepares the service; the restart comes once this many requests of the insertion arrived.
    const char* prepare;
    int requestsBeforeRestart;
    Code code;  // what the client receives
};

TEST_F(WalletFaultTest, VirtualReaderServiceRestartsDuringTheInsertion) {
    const RestartRow rows[] = {
        // The read of the pending answer fails; the request is sent again once the service is
        // back, and the insertion goes on.
        {"while a request awaits its answer", "fault noreply 1", 1, OK},
        // The restarted service has forgotten the card, so the certificate never reaches the
        // store: the wait ends with the propagation time-out.
        {"while the certificate propagates", "delay 3000", 2, INTERNAL_ERROR},
    };
    const auto realInsert = ctx.insertVirtualCard;
    for (const RestartRow& row : rows) {
        SCOPED_TRACE(row.name);
        ui.forget();
        std::atomic<bool> restarted{false};
        ctx.insertVirtualCard = [&](const std::string& der, const std::string& subCaDer,
                                    const std::string& rootCaDer, bool is_DIW) {
            const long before = vreader().stat("requests");
            ASSERT_TRUE(vreader().ok(row.prepare));
            std::thread restarter([&] {
                eventually([&] {
                    return vreader().stat("requests") >= before + row.requestsBeforeRestart;
                });
                restarted = vreader().ok("restart 100");
            });
            try {
                insertVirtualCard(virtualReaderClient(), PropagationWait{40, 50ms}, der, subCaDer,
                                  rootCaDer, is_DIW);
            } catch (...) {
                restarter.join();
                throw;
            }
            restarter.join();
        };
        const SlotResult result = retrieve(ctx, true);
        vreader().command("fault clear");
        vreader().command("delay 20");
        EXPECT_TRUE(restarted);
        EXPECT_EQ(codeOf(result), row.code);
        if (row.code == OK) {
            EXPECT_TRUE(ui.errors.empty());
            waitForCards(1);
            EXPECT_TRUE(inStore(certOf(result)));
        } else {
            ASSERT_EQ(ui.errors.size(), 1u);
            EXPECT_EQ(ui.errors[0].code, row.code);
            EXPECT_EQ(ui.errors[0].context, kRetrievalContext);
            EXPECT_EQ(virtualCards(), 0);
        }
        ctx.insertVirtualCard = realInsert;
        EXPECT_TRUE(installWallet()) << "the next retrieval was not served";
    }
}

// ---- the log folder and the settings file

struct LogFolderRow {
    const char* name;
    // Breaks the folder or today's file; returns false when the machine cannot do it.
    std::function<bool(const fs::path& file)> breakIt;
    std::function<void(const fs::path& file)> mend;
};

// Tomorrow's file: the rows start on a small file, so no rotation moves it under them.
std::chrono::system_clock::time_point tomorrow() {
    return std::chrono::system_clock::now() + std::chrono::hours(24);
}

TEST_F(WalletFaultTest, LogFolderFullOrNotWritableNeitherFailsNorStopsTheFlows) {
    FileLogger::setClockForTesting(&tomorrow);
    struct RestoreClock {
        ~RestoreClock() { FileLogger::setClockForTesting(nullptr); }
    } restoreClock;
    ASSERT_TRUE(installWallet());
    const fs::path file = FileLogger::getLogFilePath();
    ASSERT_FALSE(file.empty());
    const fs::path aside = file.string() + ".aside";
    const LogFolderRow rows[] = {
        {"the disk is full",
         [&](const fs::path& f) {
             fs::rename(f, aside);
             fs::create_symlink("/dev/full", f);
             return true;
         },
         [&](const fs::path& f) {
             fs::remove(f);
             fs::rename(aside, f);
         }},
        {"the folder and its file cannot be written",
         [](const fs::path& f) {
             return makeUnwritable(f, true) && makeUnwritable(f.parent_path(), true);
         },
         [](const fs::path& f) {
             makeUnwritable(f.parent_path(), false);
             makeUnwritable(f, false);
         }},
    };
    for (const LogFolderRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto folderBefore = namesIn(file.parent_path());
        const auto sizeBefore = fs::file_size(file);
        if (!row.breakIt(file)) {
            row.mend(file);
            ADD_FAILURE() << "this machine cannot make the folder unwritable";
            continue;
        }
        // A tray retrieval (its notification and dialog) and a signing, both logged throughout.
        ui.forget();
        const SlotResult retrieved = retrieve(ctx, false);
        const SlotResult signedDocs = certOf(retrieved) ? sign(threeDocuments(certOf(retrieved)))
                                                        : SlotResult{INTERNAL_ERROR};
        row.mend(file);
        EXPECT_EQ(codeOf(retrieved), OK);
        EXPECT_EQ(codeOf(signedDocs), OK);
        EXPECT_TRUE(ui.errors.empty());
        EXPECT_EQ(ui.downloaded.size(), 1u);
        EXPECT_EQ(fs::file_size(file), sizeBefore) << "lines went into the file after all";
        EXPECT_EQ(namesIn(file.parent_path()), folderBefore);

        // Once the folder is usable again the lines go on in the same file.
        const LogMark mark(file);
        ASSERT_TRUE(installWallet());
        EXPECT_TRUE(mark.contains("HTTP request successful"));
    }
}

TEST_F(WalletFaultTest, ReadOnlySettingsFileKeepsItsContentAndTheFlowsGoOn) {
    ASSERT_TRUE(installWallet());
    Settings& settings = Settings::get();
    // The retrieval stores the security level it used; start from the other value.
    settings.setAuthenticationSecurityLevel(AuthenticationSecurityLevel::High);
    const fs::path file = settingsFile();
    const std::string before = readFile(file);
    ASSERT_NE(before.find("high"), std::string::npos) << before;
    const auto folderBefore = namesIn(file.parent_path());
    ASSERT_TRUE(makeUnwritable(file, true)) << "this machine cannot make the file read-only";

    ui.forget();
    const SlotResult result = retrieve(ctx, true);
    settings.setAuthenticationMethod(AuthenticationMethod::Wallet);
    makeUnwritable(file, false);

    EXPECT_EQ(codeOf(result), OK);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(readFile(file), before) << "the read-only file changed";
    EXPECT_EQ(namesIn(file.parent_path()), folderBefore) << "a temporary file was left behind";
    // The run goes on with the values it was given.
    EXPECT_FALSE(settings.isHighSecurityLevel());
    EXPECT_EQ(settings.getAuthenticationMethod(), AuthenticationMethod::Wallet);

    // Writable again: the next change reaches the file, and a retrieval is served.
    settings.setAuthenticationMethod(AuthenticationMethod::Ask);
    EXPECT_NE(readFile(file), before);
    EXPECT_TRUE(installWallet());
}

}  // namespace
}  // namespace ovik::pcsign::testing

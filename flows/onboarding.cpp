#include "flows/onboarding.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "backend/auth_api.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/translate.h"
#include "flows/busy_call.h"
#include "platform/private_temp_file.h"
#include "vcard/cert_cache.h"

namespace ovik::pcsign {
namespace {

// Face or fingerprint recognition opens a wallet session below the level that may sign an
// agreement: the user logs in again with the PIN in the app.
SessionPtr raiseWalletLevel(FlowContext& ctx, const SessionPtr& session) {
    if (busyCall(ctx.ui, [&] { return getSessionInfo(session->sessionId()); })) {
        return session;
    }
    ctx.ui.showMessage(
        tr("To be able to sign, you must first create a user account and a signature "
           "certificate. To do that, you must log in via Walleto using the highest security "
           "level, by entering your PIN, instead of using facial or fingerprint recognition. Scan "
           "the QR code again and then confirm on Walleto by entering your PIN."));
    return loginWithWallet(ctx, AuthenticationSecurityLevel::High);
}

std::mutex leftoverMutex;  // guards leftovers only; taken alone
// Agreement files the system would not remove yet (on Windows a PDF viewer may hold the file open
// without sharing its deletion): removed when a flow ends, at exit, or at the next start.
std::vector<std::filesystem::path> leftovers;

// The file holds the user's personal data: it goes as soon as the system lets it, but it never
// costs the user the outcome of the step (a signed agreement is signed).
void removeOrLater(platform::PrivateTempFile& file) {
    try {
        file.remove();
    } catch (const std::filesystem::filesystem_error& e) {
        logMessage("Could not remove the agreement file " + file.path().filename().string() + " (" +
                       e.code().message() + "); it is removed later",
                   Error);
        std::lock_guard lock(leftoverMutex);
        leftovers.push_back(file.path());
    }
}

// Step 3 shows the agreement from a file. It is made new in the user's private folder (nobody
// can put a file of their own at its name first) and goes again when the step returns, whatever
// it returned; a crash leaves it to removeStaleAgreementFiles.
DialogResult signAgreementFromFile(FlowContext& ctx, const std::string& pdf,
                                   const SessionPtr& session, const CertPtr& card, Means means) {
    platform::PrivateTempFile file(kAgreementFilePrefix, ".pdf", pdf);
    struct Removal {
        platform::PrivateTempFile& file;
        ~Removal() { removeOrLater(file); }
    } removal{file};
    return ctx.ui.acceptAgreement(AgreementSigning{file.path().string(), session, card, means});
}

bool goesOn(DialogResult result) {
    return result == DialogResult::Ok;
}

}  // namespace

SessionPtr runOnboarding(FlowContext& ctx, Means means, const CertPtr& card,
                         const SessionPtr& session, const std::string& nationalNumber) {
    ctx.cache.forgetUser(nationalNumber);
    // Back to Substantial once the certificate has been fetched (fetchCertificate).
    Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::High);
    SessionPtr current = session;
    if (means == Means::Wallet) {
        current = raiseWalletLevel(ctx, session);
    }
    if (!goesOn(ctx.ui.showOnboardingOverview())) {
        throw UserCancelledException();
    }
    const WizardSteps steps = wizardSteps(ctx.cache, current);
    const AgreementConsent consent = ctx.ui.provideAgreement(steps);
    if (!goesOn(consent.result)) {
        throw UserCancelledException();
    }
    const AgreementDocument document =
        ctx.ui.verifyIdentity(consent.fullName, consent.nationalNumber, steps);
    if (!goesOn(document.result)) {
        throw UserCancelledException();
    }
    if (!goesOn(signAgreementFromFile(ctx, document.pdf, current, card, means))) {
        throw UserCancelledException();
    }
    return current;
}

void removeLeftoverAgreementFiles() {
    std::lock_guard lock(leftoverMutex);
    std::erase_if(leftovers, [](const std::filesystem::path& path) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) {
            logMessage("The agreement file " + path.filename().string() +
                           " still cannot be removed (" + ec.message() + ")",
                       Warning);
            return false;
        }
        logMessage("Removed the agreement file " + path.filename().string(), Debug);
        return true;
    });
}

void removeStaleAgreementFiles() {
    try {
        if (const int n = platform::removeStalePrivateTempFiles(kAgreementFilePrefix); n > 0) {
            logMessage("Removed " + std::to_string(n) + " agreement file(s) of an earlier run",
                       Warning);
        }
    } catch (const std::exception& e) {
        logMessage(std::string("Could not clean the private temporary folder: ") + e.what(), Error);
    }
}

}  // namespace ovik::pcsign

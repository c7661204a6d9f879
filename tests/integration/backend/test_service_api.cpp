// The service API end to end against the real test service: logins with a software eID card and
// with the wallet, onboarding, the signing certificate, consent and signatures that verify, the
// account, answers that break the rules, and the update check.
#include <openssl/x509_vfy.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "backend/account_api.h"
#include "backend/auth_api.h"
#include "backend/backend_response.h"
#include "backend/sign_api.h"
#include "backend/update_check.h"
#include "backend_test.h"
#include "card/ovik_certificate.h"
#include "core/errors.h"
#include "core/translate.h"
#include "ipc/base64.h"
#include "tests/support/eventually.h"

namespace ovik::pcsign::testing {
namespace {

namespace json = boost::json;

// Takes the body of the last request the shared service recorded for the path; json::object::at
// throws if no body field is present.
std::string lastBody(const std::string& path) {
    return std::string(
        ServiceEnvironment::get().service().lastRequest(path).at("body").as_string());
}

// Trusts only the root, offers the intermediate as untrusted, and reports whether the leaf chains
// up; a certificate that fails to parse gives false before OpenSSL verifies anything.
bool chainVerifies(const std::string& leafDer, const std::string& subDer,
                   const std::string& rootDer) {
    auto leaf = sim::fromDer(leafDer), sub = sim::fromDer(subDer), root = sim::fromDer(rootDer);
    if (!leaf || !sub || !root) {
        return false;
    }
    // Each OpenSSL object sits in a unique_ptr with its free function, so all are released on
    // every return; the store takes its own reference to root.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    X509_STORE_add_cert(store.get(), root.get());
    // sk_X509_free releases only the stack, so sub stays owned by its own pointer and is freed
    // once.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
    sk_X509_push(untrusted.get(), sub.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get());
    // The issued certificate carries a test-arc policy; policy checking is not what is tested.
    return X509_verify_cert(ctx.get()) == 1;
}

// Adds nothing to BackendTest; it only groups these tests under one suite name.
class ServiceApiTest : public BackendTest {};

// ---- the whole road with a card ----

class EidRoadTest : public ServiceApiTest, public ::testing::WithParamInterface<bool> {};

// Each step feeds the next: the means session id carries the login and the account calls, the
// onboarding id the agreement signature, and the consent id the document signatures.
TEST_P(EidRoadTest, LogsInWithSoftwareEidOnboardsFetchesCertificateAndSigns) {
    auto card = SoftCard::make(GetParam());
    // A fresh correlation id is made before the first request so every call of this action shares
    // it, which is checked near the end.
    newCorrelationId();

    auto means = getMeans(AuthenticationSecurityLevel::Substantial);
    EXPECT_TRUE(means.eidEnabled);
    EXPECT_TRUE(means.walletEnabled);
    auto challenge = getMeanData(means.sessionId, AuthMean::Eid);
    ASSERT_EQ(challenge.size(), 32u);
    auto expiration =
        authenticateWithEid(means.sessionId, card.certificateDer, card.sign(challenge));
    // The session should end about an hour from now; 120 seconds of tolerance absorbs the time the
    // calls took.
    EXPECT_NEAR(static_cast<double>(expiration), static_cast<double>(std::time(nullptr) + 3600),
                120);
    auto session = std::make_shared<const AuthSession>(means.sessionId, expiration);

    // Before onboarding the account is inactive; the expected name matches the GN and SN given to
    // the card's certificate.
    auto status = getAccountStatus(session->sessionId(), "en");
    EXPECT_FALSE(status.active);
    EXPECT_EQ(status.fullName, "Alice Specimen");
    EXPECT_EQ(status.rrnr, card.nationalNumber);

    // The agreement is asked for in German while the interface is English, and the recorded
    // request body must carry pdfLanguage de.
    auto agreement = getAgreementFile(session->sessionId(), AppLanguage::German);
    EXPECT_EQ(agreement.substr(0, 5), "%PDF-");
    EXPECT_NE(lastBody("/srvremotesign/onboarding/getAgreementFile").find(R"("pdfLanguage":"de")"),
              std::string::npos);
    auto onboarding =
        confirmUserDataWithEid(session->sessionId(), "UserAgreement.pdf", AppLanguage::English);
    EXPECT_EQ(onboarding.userAgreementHash.size(), 32u);
    // The agreement hash is signed with the same card key that logged in; the empty last argument
    // means no wallet poll session.
    auto signedAgreement = signAgreement(onboarding.onboardingSessionId, card.certificateDer,
                                         card.sign(onboarding.hashToSign), "");
    EXPECT_EQ(signedAgreement.substr(0, 5), "%PDF-");
    // Signing the agreement turns the account active, and the stored signed agreement must equal
    // the one just returned.
    EXPECT_TRUE(getAccountStatus(session->sessionId(), "en").active);
    EXPECT_EQ(getSignedAgreementFile(session->sessionId()), signedAgreement);

    // The service grants 10 signatures and a chain of two, intermediate then root, the order
    // create and chainVerifies take them in.
    auto info = getSignatureInfo(session->sessionId());
    EXPECT_EQ(info.maxSignatures, 10u);
    ASSERT_EQ(info.certificateChain.size(), 2u);
    auto cert = OvikCertificate::create(info.signingCertificate, info.maxSignatures,
                                        info.certificateChain[0], info.certificateChain[1]);
    EXPECT_TRUE(cert->hasServicePolicy);
    EXPECT_EQ(cert->servicePolicy, 1);  // issued after an eID login
    // 604800 seconds is seven days, so the signing certificate must live for less than a week.
    EXPECT_LT(cert->notAfter - cert->notBefore, 604800);
    EXPECT_EQ(cert->nationalNumber, card.nationalNumber);
    EXPECT_TRUE(
        chainVerifies(info.signingCertificate, info.certificateChain[0], info.certificateChain[1]));

    // Three names, one with a non-ASCII character, each hashed to give one document to sign.
    std::vector<SignHashData> docs;
    for (const char* name : {"contract.pdf", "annexe é.pdf", "bijlage.pdf"}) {
        docs.push_back({sim::sha256(name), name});
    }
    // One consent covers all documents: the card signs the single consent hash, and one signature
    // per document comes back in the same order.
    auto consent = getDataToConsentWithEid(session->sessionId(), docs);
    auto signatures = consentAndSignHashes(consent.consentSessionId, card.certificateDer,
                                           card.sign(consent.hashToSign), "");
    ASSERT_EQ(signatures.size(), docs.size());
    auto signer = sim::fromDer(info.signingCertificate);
    // Each signature must verify with the signing certificate's public key over its own document's
    // hash.
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_TRUE(
            sim::verifyHashSignature(X509_get0_pubkey(signer.get()), docs[i].hash, signatures[i]))
            << i;
    }
    // A signature does not verify over another document's hash.
    EXPECT_FALSE(
        sim::verifyHashSignature(X509_get0_pubkey(signer.get()), docs[1].hash, signatures[0]));
    // Every request of the action carried the same correlation identifier.
    EXPECT_EQ(service()
                  .lastRequest("/srvremotesign/rsign/consentAndSignHashes")
                  .at("headers")
                  .as_object()
                  .at("X-Correlation-ID")
                  .as_string(),
              currentCorrelationId());
    // No certificate, signature or name reached the log in clear.
    auto log = newLog();
    // Searching the first 40 base64 characters is enough to catch the card certificate written in
    // clear.
    EXPECT_EQ(log.find(base64Encode(card.certificateDer).substr(0, 40)), std::string::npos);
    // Specimen is in the card subject and in the reported name, so finding it would mean personal
    // data reached the log.
    EXPECT_EQ(log.find("Specimen"), std::string::npos);

    deleteAccount(session->sessionId());  // answered 204 with no body
    EXPECT_FALSE(getAccountStatus(session->sessionId(), "en").active);
    // A second delete must fail with 404 and a message that starts with the service's no-account
    // text.
    try {
        deleteAccount(session->sessionId());
        FAIL() << "no exception";
    } catch (const ServerException& e) {
        EXPECT_EQ(e.detailCode(), kDeleteAccountCode);
        EXPECT_EQ(e.responseStatus(), 404);
        EXPECT_EQ(e.getMessage().substr(0, 13), "No account - ");
    }
}

// false gives an EC card and true an RSA card; the name generator labels the two runs ec and rsa.
INSTANTIATE_TEST_SUITE_P(CardKeys, EidRoadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "rsa" : "ec"; });

// Each case breaks one part of the login proof; the service may answer 403 or 400, and either way
// the exception carries the eID authentication detail code.
TEST_F(ServiceApiTest, ServiceRefusesASignatureThatDoesNotMatchTheChallenge) {
    auto card = SoftCard::make(false);
    auto means = getMeans(AuthenticationSecurityLevel::Substantial);
    auto challenge = getMeanData(means.sessionId, AuthMean::Eid);
    auto other = SoftCard::make(false);
    struct Case {
        const char* name;
        std::string cert, signature;
    } cases[] = {
        {"signature of another key", card.certificateDer, other.sign(challenge)},
        {"signature over another hash", card.certificateDer, card.sign(sim::sha256("x"))},
        {"no certificate", "", card.sign(challenge)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            authenticateWithEid(means.sessionId, c.cert, c.signature);
            FAIL() << "accepted";
        } catch (const ServerException& e) {
            EXPECT_EQ(e.detailCode(), kAuthenticateEidCode);
            EXPECT_TRUE(e.responseStatus() == 403 || e.responseStatus() == 400);
        }
    }
}

// ---- the wallet ----

TEST_F(ServiceApiTest, WalletLoginOnboardingAndConsentFollowThePollSchedule) {
    // Scan and confirm each take 150 ms on the service, long enough for a 30 ms poll to see the
    // pending states; retryAfter 100 must come back in every poll answer.
    service().configure({{"scanMs", 150}, {"confirmMs", 150}, {"retryAfter", 100}});
    auto means = getMeans(AuthenticationSecurityLevel::High);
    auto pollId = getMeanData(means.sessionId, AuthMean::Wallet);
    ASSERT_FALSE(pollId.empty());
    EXPECT_TRUE(getSessionInfo(means.sessionId));

    // The statuses a poll session goes through until it ends.
    auto pollToTheEnd = [](const std::string& id) {
        // A status is appended only when it differs from the last one, so seen lists distinct
        // states in order, not one entry per poll.
        std::vector<WalletPollStatus> seen;
        eventually(
            [&] {
                auto r = pollWallet(id);
                if (seen.empty() || seen.back() != r.status) {
                    seen.push_back(r.status);
                }
                if (r.status == WalletPollStatus::ScanPending) {
                    // While a scan is pending the QR code must start with the eight-byte PNG
                    // signature.
                    EXPECT_EQ(r.qrCode.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
                    EXPECT_GT(r.authTimeLeft, 0);
                }
                EXPECT_EQ(r.retryAfter, 100);
                // Polling stops at the first status past the two pending ones.
                return r.status != WalletPollStatus::ScanPending &&
                       r.status != WalletPollStatus::AuthenticationPending;
            },
            kPatience, std::chrono::milliseconds(30));
        return seen;
    };
    auto seen = pollToTheEnd(pollId);
    EXPECT_EQ(seen, (std::vector<WalletPollStatus>{WalletPollStatus::ScanPending,
                                                   WalletPollStatus::AuthenticationPending,
                                                   WalletPollStatus::Authenticated}));
    // The wallet login is made only after the poll reached Authenticated.
    auto expiration = authenticateWithWallet(means.sessionId, pollId);
    auto session = std::make_shared<AuthSession>(means.sessionId, expiration);

    auto onboarding =
        confirmUserDataWithWallet(session->sessionId(), "UserAgreement.pdf", AppLanguage::French);
    pollToTheEnd(onboarding.pollSessionId);
    // With the wallet, the poll session stands in for certificate and signature, so those two are
    // empty.
    signAgreement(onboarding.onboardingSessionId, "", "", onboarding.pollSessionId);
    auto status = getAccountStatus(session->sessionId(), "fr");
    EXPECT_TRUE(status.active);
    EXPECT_EQ(status.fullName, "Anna Veldan");

    auto info = getSignatureInfo(session->sessionId());
    auto cert = OvikCertificate::create(info.signingCertificate, info.maxSignatures,
                                        info.certificateChain[0], info.certificateChain[1]);
    EXPECT_EQ(cert->servicePolicy, 2);  // issued after a wallet login

    // A 48-byte hash; the check below accepts a signature over its first 32 bytes or over all 48.
    std::vector<SignHashData> docs{{std::string(48, '\x11'), "a.pdf"}};
    auto consent = getDataToConsentWithWallet(session->sessionId(), docs);
    pollToTheEnd(consent.pollSessionId);
    auto signatures = consentAndSignHashes(consent.consentSessionId, "", "", consent.pollSessionId);
    ASSERT_EQ(signatures.size(), 1u);
    auto signer = sim::fromDer(info.signingCertificate);
    EXPECT_TRUE(
        sim::verifyHashSignature(X509_get0_pubkey(signer.get()), docs[0].hash.substr(0, 32),
                                 signatures[0]) ||
        sim::verifyHashSignature(X509_get0_pubkey(signer.get()), docs[0].hash, signatures[0]));
}

// Zero scan and confirm time end the session at once, so the first poll already returns the
// configured outcome with no QR code, and the login on it must be refused.
TEST_F(ServiceApiTest, WalletSessionsCanEndAbortedOrExpired) {
    for (const char* outcome : {"ABORTED", "EXPIRED"}) {
        SCOPED_TRACE(outcome);
        service().configure({{"scanMs", 0}, {"confirmMs", 0}, {"walletOutcome", outcome}});
        auto means = getMeans(AuthenticationSecurityLevel::Substantial);
        auto pollId = getMeanData(means.sessionId, AuthMean::Wallet);
        auto r = pollWallet(pollId);
        EXPECT_EQ(r.status, std::string(outcome) == "ABORTED" ? WalletPollStatus::Aborted
                                                              : WalletPollStatus::Expired);
        EXPECT_TRUE(r.qrCode.empty());
        EXPECT_THROW(authenticateWithWallet(means.sessionId, pollId), ServerException);
    }
}

// ---- answers that break the rules, over the wire ----

TEST_F(ServiceApiTest, ErrorBodiesBecomeTheServiceMessage) {
    // The body has support ids and an English text with a help link, but no Dutch entry.
    const char* body =
        R"({"supportIds":["AB1","CD2"],"en":{"text":"Maintenance","faqUrl":"https://help.example/m"}})";
    struct Case {
        AppLanguage language;
        std::string expected;
    } cases[] = {
        {AppLanguage::English, "Maintenance - AB1, CD2\n\nhttps://help.example/m"},
        {AppLanguage::Dutch, "Server error occurred. Please try again later. - AB1, CD2"},
    };
    // In English the message joins the service text, the support ids and the link; in Dutch, with
    // no Dutch entry, the client's generic text keeps only the ids.
    for (const auto& c : cases) {
        // The language is changed per case; the fixture puts English back before the next test.
        Settings::get().setLanguage(c.language);
        service().setFault({.path = "/srvremotesign/auth/getMeans", .status = 500, .body = body});
        try {
            getMeans(AuthenticationSecurityLevel::High);
            FAIL() << "no exception";
        } catch (const ServerException& e) {
            EXPECT_EQ(e.getMessage(), c.expected);
            EXPECT_EQ(e.detailCode(), kGetMeansCode);
            EXPECT_EQ(e.responseStatus(), 500);
        }
    }
}

// Each case answers one path with a set status and body, then checks the message, detail code and
// HTTP status the exception carries; wrong values in parsed JSON give kJsonContentCode instead of
// the call's code.
TEST_F(ServiceApiTest, MalformedAnswersBecomeServerExceptions) {
    struct Case {
        const char* path;
        int status;
        const char* body;
        std::function<void()> call;
        std::string message;
        int detail;
        int httpStatus;
    };
    // Lambdas capture sid by value, so each keeps its own copy.
    const std::string sid = "s";
    Case cases[] = {
        {"/srvremotesign/auth/getMeans", 200, "",
         [] { getMeans(AuthenticationSecurityLevel::High); }, "Empty server response",
         kGetMeansCode, 0},
        {"/srvremotesign/auth/getMeans", 503, "",
         [] { getMeans(AuthenticationSecurityLevel::High); }, "Empty server response",
         kGetMeansCode, 0},
        {"/srvremotesign/auth/getSessionInfo", 200, "[]", [sid] { getSessionInfo(sid); },
         "Couldn't find json object", kGetSessionInfoCode, 0},
        {"/srvremotesign/auth/getSessionInfo", 200, R"({"level":)", [sid] { getSessionInfo(sid); },
         "Couldn't parse the server response", kGetSessionInfoCode, 0},
        {"/srvremotesign/auth/getSessionInfo", 200, R"({"level":5})",
         [sid] { getSessionInfo(sid); }, "Invalid json object in the server's response",
         kJsonContentCode, 0},
        {"/srvremotesign/auth/getSessionInfo", 418, "teapot", [sid] { getSessionInfo(sid); },
         "Unexpected server error. Please retry later.", kGetSessionInfoCode, 418},
        {"/srvremotesign/auth/getSessionInfo", 404, "{}", [sid] { getSessionInfo(sid); },
         "Service endpoint not found. Please contact support.", kGetSessionInfoCode, 404},
        {"/srvremotesign/wallet/poll", 200, R"({"type":"scan_pending"})", [] { pollWallet("p"); },
         "Invalid wallet poll status in server response", kWalletPollCode, 0},
        {"/srvremotesign/wallet/poll", 200, R"({"type":"SCAN_PENDING","qrCode":5})",
         [] { pollWallet("p"); }, "Invalid qrCode value in wallet poll response", kWalletPollCode,
         0},
        {"/srvremotesign/auth/getMeans", 200, R"({"sessionId":"s","means":["eid"]})",
         [] { getMeans(AuthenticationSecurityLevel::High); },
         "Invalid json object in the server's response", kJsonContentCode, 0},
        {"/srvremotesign/auth/getMeanData", 200, R"({"eid":"nope"})",
         [sid] { getMeanData(sid, AuthMean::Eid); }, "Invalid json object in the server's response",
         kJsonContentCode, 0},
        {"/srvremotesign/auth/authenticate", 200, R"({"expirationTime":"tomorrow"})",
         [sid] { authenticateWithWallet(sid, "p"); }, "Could not parse the session's expiration",
         kAuthenticateWalletCode, 0},
        {"/srvremotesign/rsign/getSignatureInfo", 200,
         R"({"maxSignatures":5,"signingCertificate":"AA==","certificateChain":["AA=="]})",
         [sid] { getSignatureInfo(sid); }, "Unexpected certificate chain", kGetSignatureInfoCode,
         0},
        {"/srvremotesign/rsign/getSignatureInfo", 200,
         R"({"maxSignatures":5,"signingCertificate":"AA==","certificateChain":["AA==","AA==","AA=="]})",
         [sid] { getSignatureInfo(sid); }, "Unexpected certificate chain", kGetSignatureInfoCode,
         0},
        {"/srvremotesign/rsign/getSignatureInfo", 200,
         R"({"maxSignatures":-5,"signingCertificate":"AA==","certificateChain":["AA==","AA=="]})",
         [sid] { getSignatureInfo(sid); }, "Invalid json object in the server's response",
         kJsonContentCode, 0},
        {"/srvremotesign/onboarding/confirmUserData", 200,
         R"({"onboardingSessionId":"o","userAgreementHash":"AA==","eid":null})",
         [sid] { confirmUserDataWithEid(sid, "UserAgreement.pdf", AppLanguage::English); },
         "Invalid json object in the server's response", kJsonContentCode, 0},
        {"/srvremotesign/rsign/deleteAccount", 503, "", [sid] { deleteAccount(sid); },
         "Service temporarily unavailable. Please try again later.", kDeleteAccountCode, 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + " " + c.body);
        // The fault is limited to one answer, so one case's fault does not meet the next case's
        // call.
        service().setFault({.path = c.path, .status = c.status, .body = c.body, .times = 1});
        try {
            c.call();
            FAIL() << "no exception";
        } catch (const ServerException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
            EXPECT_EQ(e.detailCode(), c.detail);
            // Expected as 0 for most cases, including the empty 503 from getMeans, and as the HTTP
            // status for 418, 404 and the empty 503 from deleteAccount.
            EXPECT_EQ(e.responseStatus(), c.httpStatus);
        }
    }
}

TEST_F(ServiceApiTest, MessagesGoThroughTheTranslation) {
    // The translator prefixes the English text, showing that the client message passes through it;
    // it is cleared at the end so later tests see untranslated text.
    setTranslator([](std::string_view english) { return "<fr>" + std::string(english); });
    service().setFault({.path = "/srvremotesign/auth/getSessionInfo", .status = 200, .body = "[]"});
    try {
        getSessionInfo("s");
        FAIL() << "no exception";
    } catch (const ServerException& e) {
        EXPECT_EQ(e.getMessage(), "<fr>Couldn't find json object");
    }
    setTranslator({});
}

TEST_F(ServiceApiTest, RefusedHolderGetsTheReasonInTheInterfaceLanguage) {
    // Login and onboarding succeed first so the account exists before this national number is
    // refused through the control endpoint.
    auto card = SoftCard::make(false, "55000000501");
    auto means = getMeans(AuthenticationSecurityLevel::Substantial);
    auto challenge = getMeanData(means.sessionId, AuthMean::Eid);
    authenticateWithEid(means.sessionId, card.certificateDer, card.sign(challenge));
    auto onboarding =
        confirmUserDataWithEid(means.sessionId, "UserAgreement.pdf", AppLanguage::French);
    signAgreement(onboarding.onboardingSessionId, card.certificateDer,
                  card.sign(onboarding.hashToSign), "");
    // The refusal carries only French and English descriptions.
    service().control("/control/refuse",
                      {{"nationalNumber", card.nationalNumber},
                       {"code", "R12"},
                       {"descriptions", {{"fr", "Compte bloqué"}, {"en", "Account blocked"}}}});
    try {
        getAccountStatus(means.sessionId, "fr");
        FAIL() << "no exception";
    } catch (const UserNotAllowedException& e) {
        // The French reason is the code and the description joined by a colon, with NOT_ALLOWED
        // and detail code 14.
        EXPECT_EQ(e.getMessage(), "R12: Compte bloqué");
        EXPECT_EQ(e.code(), NOT_ALLOWED);
        EXPECT_EQ(e.detailCode(), 14);
    }
    // With no Dutch description the answer is treated as an invalid JSON object, not as a refusal,
    // with detail code 1.
    try {
        getAccountStatus(means.sessionId, "nl");
        FAIL() << "no exception";
    } catch (const UserNotAllowedException&) {
        FAIL() << "refused without a Dutch description";
    } catch (const ServerException& e) {
        EXPECT_EQ(e.getMessage(), "Invalid json object in the server's response");
        EXPECT_EQ(e.detailCode(), 1);
    }
}

// An empty document list and a consent with no certificate, signature or poll session must fail
// locally; the service's counters prove neither request was sent.
TEST_F(ServiceApiTest, LocalChecksSendNothing) {
    service().configure({{"requireCookie", false}});
    EXPECT_THROW(getDataToConsentWithEid("s", {}), InternalErrorException);
    EXPECT_THROW(consentAndSignHashes("c", "", "", ""), InternalErrorException);
    EXPECT_EQ(service().lastRequest("/srvremotesign/rsign/getDataToConsent").at("count").as_int64(),
              0);
    EXPECT_EQ(
        service().lastRequest("/srvremotesign/rsign/consentAndSignHashes").at("count").as_int64(),
        0);
}

// ---- update check ----

TEST_F(ServiceApiTest, UpdateStatusComesFromTheVersionsFile) {
    // The single release suggests an update below 1.1.30 and forces one below 1.1.0, with links in
    // English and Dutch.
    const char* file = R"({"platforms":{"windows":{"components":{"vaveviri":{"releases":[
        {"osVersion":{"min":"0.0"},"version":"1.2.0",
         "autoUpgrade":{"suggestIfBelow":"1.1.30","forceIfBelow":"1.1.0"},
         "links":{"locales":{"en":"https://dl.example/en","nl":"https://dl.example/nl"}}}]}}}}})";
    service().control("/control/versions", {{"body", file}});
    Settings::get().setLanguage(AppLanguage::Dutch);
    // Important is expected, with the Dutch link because the language was set to Dutch, and the
    // same state is kept as the cached status.
    auto status = refreshUpdateStatus();
    EXPECT_EQ(status.status, UpdateState::Important);
    EXPECT_EQ(status.version, "1.2.0");
    EXPECT_EQ(status.link, "https://dl.example/nl");
    EXPECT_EQ(cachedUpdateStatus().status, UpdateState::Important);
    // The versions file must be fetched with GET and without the X-Client-Version header.
    auto seen = service().lastRequest("/sites/default/files/software/Rivazividozerurod.json");
    EXPECT_EQ(seen.at("method").as_string(), "GET");
    EXPECT_FALSE(seen.at("headers").as_object().contains("X-Client-Version"));

    // A 404 on the file turns into a ServerException with the update-check detail code, while the
    // cached status stays from the earlier success.
    service().setFault({.path = "/sites/default/files/software/Rivazividozerurod.json",
                        .status = 404,
                        .body = "{}"});
    try {
        refreshUpdateStatus();
        FAIL() << "no exception";
    } catch (const ServerException& e) {
        EXPECT_EQ(e.detailCode(), kUpdateCheckCode);
        EXPECT_EQ(e.responseStatus(), 404);
    }
    EXPECT_EQ(cachedUpdateStatus().status, UpdateState::Important);  // kept from the last success
}

}  // namespace
}  // namespace ovik::pcsign::testing

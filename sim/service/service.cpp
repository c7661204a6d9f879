/*
 * Simulates the remote signing service over HTTPS and gives tests a control server that steers it.
 * A client goes from getMeans, which opens a login and sets a cookie, through getMeanData (a card
 * challenge or a wallet poll) and authenticate. It then either signs through getSignatureInfo,
 * getDataToConsent and consentAndSignHashes, or onboards through confirmUserData and
 * signAgreement, which creates the account. All this state lives in members guarded by mu_, which
 * route, the versions handler and each control handler hold. applyFault runs before every public
 * handler to record, delay, replace or spoil the answer.
 */
#include "service.h"

#include <openssl/objects.h>

#include <algorithm>
#include <ctime>

#include "documents.h"
#include "ipc/base64.h"

namespace json = boost::json;
using ovik::pcsign::base64DecodeStrict;
using ovik::pcsign::base64Encode;

namespace ovik::sim {
namespace {

// The only public GET; every other public path is a POST under /srvremotesign.
constexpr char kVersionsPath[] = "/sites/default/files/software/Rivazividozerurod.json";
// Policy identifier put into holder certificates for card logins; the next one is for wallet
// logins (see ensureCertificate).
constexpr char kEidPolicy[] = "2.999.2.16.901.13.6.5.1.1000";
constexpr char kWalletPolicy[] = "2.999.2.16.901.13.6.5.2.1000";
// The cookie getMeans sets and checkCookie looks for.
constexpr char kCookieName[] = "SRVSESSION";

// A refusal of the service, sent as the error body with per-language texts.
struct HttpError {
    // Sent as the response status; route turns text into the per-language error body.
    int status;
    std::string text;
};

// A missing member or a value of another type becomes a 400 refusal rather than an exception from
// the JSON library.
std::string str(const json::object& o, const char* key) {
    if (const auto* v = o.if_contains(key); v && v->is_string()) {
        return std::string(v->as_string());
    }
    throw HttpError{400, std::string("Missing or invalid member ") + key};
}

// A Base64 member as the real service reads it: anything but well-formed Base64 is refused.
std::string base64(const json::object& o, const char* key) {
    // A missing member already fails in str; base64DecodeStrict's invalid_argument becomes a 400
    // that names the member.
    try {
        return base64DecodeStrict(str(o, key));
    } catch (const std::invalid_argument&) {
        throw HttpError{400, std::string("Member ") + key + " is not Base64"};
    }
}

// A faulty signature list in an otherwise good answer: one short, one more, the last one empty or
// not Base64, or none at all.
void spoilSignatures(json::object& answer, const std::string& how) {
    // Without a non-empty signatures array the answer stays as it is, so a spoil set for another
    // endpoint has no effect.
    json::value* list = answer.if_contains("signatures");
    if (!list || !list->is_array() || list->as_array().empty()) {
        return;
    }
    json::array& signatures = list->as_array();
    if (how == "short") {
        signatures.pop_back();
    } else if (how == "extra") {
        signatures.push_back(signatures.back());
    } else if (how == "empty") {
        signatures.back() = "";
    } else if (how == "garbage") {
        signatures.back() = "not*Base64!";
    } else if (how == "none") {
        signatures.clear();
    } else {
        // An unknown name reaches route's generic catch and becomes a 500 answer.
        throw std::runtime_error("unknown signature fault " + how);
    }
}

const json::object& obj(const json::object& o, const char* key) {
    if (const auto* v = o.if_contains(key); v && v->is_object()) {
        return v->as_object();
    }
    throw HttpError{400, std::string("Missing or invalid member ") + key};
}

std::string errorBody(const std::string& text) {
    json::object body;
    // Eight hexadecimal digits from a fresh random id, so each error answer carries a different
    // one.
    body["supportIds"] = json::array{json::string(randomId().substr(0, 8))};
    const char* faq = "https://support.veloria-id.example/faq";
    body["en"] = json::object{{"text", text}, {"faqUrl", faq}};
    // Only English keeps the text as is; the other languages carry a language tag in front of it,
    // so a test can tell which one a client shows.
    body["nl"] = json::object{{"text", "[nl] " + text}, {"faqUrl", faq}};
    body["fr"] = json::object{{"text", "[fr] " + text}, {"faqUrl", faq}};
    body["de"] = json::object{{"text", "[de] " + text}, {"faqUrl", faq}};
    return json::serialize(body);
}

// "%Y-%m-%dT%T%z" at UTC+01:00, as the production service answers.
std::string expirationText(std::int64_t t) {
    // Shifting by one hour lets gmtime give the wall clock at UTC+01:00, which the fixed suffix
    // then names; 23:30 UTC is written as 00:30 of the next day.
    std::time_t shifted = static_cast<std::time_t>(t + 3600);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+0100", &tm);
    return buf;
}

std::string defaultVersionsFile() {
    json::object locales{{"nl", "https://www.veloria-id.example/nl/download"},
                         {"fr", "https://www.veloria-id.example/fr/download"},
                         {"de", "https://www.veloria-id.example/de/download"},
                         {"en", "https://www.veloria-id.example/en/download"}};
    // One release entry for a single platform and component; /control/versions can replace the
    // whole file.
    json::object release{
        {"osVersion", json::object{{"min", "0.0"}}},
        {"version", "1.1.29.826"},
        {"autoUpgrade", json::object{{"suggestIfBelow", "1.1.0"}, {"forceIfBelow", "1.0.0"}}},
        {"links", json::object{{"locales", locales}}}};
    json::object root{
        {"platforms",
         json::object{
             {"windows",
              json::object{{"components",
                            json::object{{"vaveviri",
                                          json::object{{"releases", json::array{release}}}}}}}}}}};
    return json::serialize(root);
}

std::int64_t nowSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

// Two independent chains: a TLS root valid seven days that issues the server certificate, and a
// signing root valid ten years with a sub-CA that later issues each holder's certificate.
SigningService::SigningService(std::vector<std::string> tlsNames) {
    tlsRootKey_ = newEcKey();
    CertSpec root;
    root.subject = {{"CN", "Scrivo Test TLS Root"}, {"O", "scrivo tests"}};
    root.ca = true;
    root.validSeconds = 7 * 86400;
    tlsRoot_ = issueCertificate(root, tlsRootKey_.get(), nullptr, nullptr);

    tlsKey_ = newEcKey();
    CertSpec server;
    server.subject = {{"CN", "127.0.0.1"}};
    server.serverAuth = true;
    // Entries such as DNS:localhost go straight into subjectAltName; with none, the certificate
    // carries only its CN.
    server.subjectAltNames = std::move(tlsNames);
    tlsCert_ = issueCertificate(server, tlsKey_.get(), tlsRoot_.get(), tlsRootKey_.get());

    signRootKey_ = newEcKey();
    CertSpec signRoot;
    signRoot.subject = {{"C", "XV"}, {"O", "scrivo tests"}, {"CN", "Scrivo Test Signing Root CA"}};
    signRoot.ca = true;
    signRoot.validSeconds = 3650L * 86400;
    signRoot_ = issueCertificate(signRoot, signRootKey_.get(), nullptr, nullptr);

    subCaKey_ = newEcKey();
    CertSpec subCa;
    subCa.subject = {{"C", "XV"}, {"O", "scrivo tests"}, {"CN", "Scrivo Test Remote Signing CA"}};
    subCa.ca = true;
    subCa.validSeconds = 3650L * 86400;
    subCa_ = issueCertificate(subCa, subCaKey_.get(), signRoot_.get(), signRootKey_.get());

    versionsFile_ = defaultVersionsFile();
}

SigningService::~SigningService() {
    // Wakes any request held in applyFault so the server threads can finish.
    stop();
}

std::string SigningService::tlsRootPem() const {
    return toPem(tlsRoot_.get());
}

void SigningService::stop() {
    std::lock_guard lock(mu_);
    // stopping_ stays set, so every later delay also ends at once.
    stopping_ = true;
    wake_.notify_all();
}

void SigningService::record(const httplib::Request& req) {
    // Per path only the count accumulates; method, body and the listed headers are replaced by the
    // latest request, which /control/last reads.
    auto& r = recorded_[req.path];
    ++r.count;
    r.method = req.method;
    r.body = req.body;
    r.headers.clear();
    for (const char* name : {"Cookie", "User-Agent", "X-Client-Type", "X-Client-Version",
                             "X-Correlation-ID", "Content-Type"}) {
        if (req.has_header(name)) {
            r.headers[name] = req.get_header_value(name);
        }
    }
}

httplib::Server::HandlerResponse SigningService::applyFault(const httplib::Request& req,
                                                            httplib::Response& res,
                                                            std::string* spoil) {
    Fault fault;
    {
        // applyFault takes mu_ itself, so callers must not hold it when they call it.
        std::unique_lock lock(mu_);
        record(req);
        auto it = faults_.find(req.path);
        if (it == faults_.end()) {
            // With no fault for the path, answerDelayMs_ holds every request; wait_for releases
            // mu_ while waiting, so other requests and control calls go on, and stop() ends the
            // wait early.
            if (answerDelayMs_ > 0) {
                // waiting_ counts the requests held right now; /control/last reports it.
                ++waiting_[req.path];
                wake_.wait_for(lock, std::chrono::milliseconds(answerDelayMs_),
                               [this] { return stopping_; });
                --waiting_[req.path];
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // after lets that many matching requests through first: with after 2 and times 1, requests
        // one and two pass, and the third gets the fault, which is then removed.
        if (it->second.after > 0) {
            --it->second.after;
            return httplib::Server::HandlerResponse::Unhandled;
        }
        fault = it->second;
        // A times of 0 or less keeps the fault for every later request.
        if (it->second.times > 0 && --it->second.times == 0) {
            faults_.erase(it);
        }
        if (fault.delayMs > 0) {
            ++waiting_[req.path];
            wake_.wait_for(lock, std::chrono::milliseconds(fault.delayMs),
                           [this] { return stopping_; });
            --waiting_[req.path];
        }
    }
    if (fault.drop) {
        // Headers go out, then the connection closes in the middle of the announced body.
        res.set_content_provider(
            1024, "application/json",
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return httplib::Server::HandlerResponse::Handled;
    }
    // Status 0 means no answer of its own: the handler still runs, and the signatures fault name
    // is passed back for route to apply.
    if (fault.status == 0) {
        if (spoil) {
            *spoil = fault.signatures;
        }
        return httplib::Server::HandlerResponse::Unhandled;  // only delayed, or spoiled after
    }
    res.status = fault.status;
    // 204 and 304 answers carry no body, so a configured body is left off for them.
    if (fault.body && fault.status != 204 && fault.status != 304) {
        res.set_content(*fault.body, "application/json");
    }
    return httplib::Server::HandlerResponse::Handled;
}

void SigningService::checkCookie(const httplib::Request& req) {
    if (!requireCookie_) {
        return;
    }
    const std::string header = req.get_header_value("Cookie");
    for (const auto& value : cookies_) {
        // Any cookie issued by any getMeans call is accepted, found as a substring of the header.
        if (header.find(std::string(kCookieName) + "=" + value) != std::string::npos) {
            return;
        }
    }
    throw HttpError{401, "Session cookie missing"};
}

void SigningService::route(httplib::Server& server, const std::string& path, Handler handler) {
    server.Post(path, [this, path, handler](const httplib::Request& req, httplib::Response& res) {
        std::string spoil;
        // applyFault locks mu_ itself, so it runs before the lock below is taken.
        if (applyFault(req, res, &spoil) == httplib::Server::HandlerResponse::Handled) {
            return;
        }
        try {
            json::error_code ec;
            json::value parsed = json::parse(req.body, ec);
            if (ec || !parsed.is_object()) {
                throw HttpError{400, "The request is not a JSON object"};
            }
            Context ctx{req, res};
            std::lock_guard lock(mu_);
            // getMeans is the call that hands out the cookie, so it alone is exempt.
            if (path != "/srvremotesign/auth/getMeans") {
                checkCookie(req);
            }
            auto answer = handler(parsed.as_object(), ctx);
            // A handler that answers with no object gives 204 and no body; deleteAccount is the
            // one that does.
            if (!answer) {
                res.status = 204;
                return;
            }
            // Spoiling edits the finished answer, so the handler's own checks ran as usual.
            if (!spoil.empty()) {
                spoilSignatures(*answer, spoil);
            }
            res.status = 200;
            res.set_content(json::serialize(*answer), "application/json");
        } catch (const HttpError& e) {
            res.status = e.status;
            res.set_content(errorBody(e.text), "application/json");
        } catch (const std::exception& e) {
            res.status = 500;
            res.set_content(errorBody(std::string("Internal error: ") + e.what()),
                            "application/json");
        }
    });
}

void SigningService::install(httplib::Server& server) {
    // Faults apply inside the handlers, once the request body has been read: answering before
    // that would leave the body on a kept-alive connection as the start of the next request.
    server.Get(kVersionsPath, [this](const httplib::Request& req, httplib::Response& res) {
        // A GET carries no body, so no spoil applies here.
        if (applyFault(req, res) == httplib::Server::HandlerResponse::Handled) {
            return;
        }
        std::lock_guard lock(mu_);
        res.set_content(versionsFile_, "application/json");
    });
    route(server, "/srvremotesign/auth/getMeans",
          [this](const json::object& b, Context& c) { return getMeans(b, c); });
    // Adapts members that take only the body to the Handler signature; getMeans alone needs the
    // Context, for its Set-Cookie header.
    auto plain = [this, &server](const std::string& path,
                                 json::object (SigningService::*op)(const json::object&)) {
        route(server, path, [this, op](const json::object& b, Context&) { return (this->*op)(b); });
    };
    plain("/srvremotesign/auth/getSessionInfo", &SigningService::getSessionInfo);
    plain("/srvremotesign/auth/getMeanData", &SigningService::getMeanData);
    plain("/srvremotesign/wallet/poll", &SigningService::poll);
    plain("/srvremotesign/auth/authenticate", &SigningService::authenticate);
    plain("/srvremotesign/rsign/getSignatureInfo", &SigningService::getSignatureInfo);
    plain("/srvremotesign/rsign/getDataToConsent", &SigningService::getDataToConsent);
    plain("/srvremotesign/rsign/consentAndSignHashes", &SigningService::consentAndSignHashes);
    plain("/srvremotesign/onboarding/getAgreementFile", &SigningService::getAgreementFile);
    plain("/srvremotesign/onboarding/getSignedAgreementFile",
          &SigningService::getSignedAgreementFile);
    plain("/srvremotesign/onboarding/confirmUserData", &SigningService::confirmUserData);
    plain("/srvremotesign/onboarding/signAgreement", &SigningService::signAgreement);
    plain("/srvremotesign/rsign/getAccountStatus", &SigningService::getAccountStatus);
    route(server, "/srvremotesign/rsign/deleteAccount",
          [this](const json::object& b, Context&) -> std::optional<json::object> {
              deleteAccount(b);
              return std::nullopt;
          });
}

// ---- authentication ----

json::object SigningService::getMeans(const json::object& body, Context& ctx) {
    auto clientData = str(body, "clientData");
    auto level = str(body, "level");
    // clientData must be exactly 12 characters; its content is not checked.
    if (clientData.size() != 12) {
        throw HttpError{400, "Invalid clientData"};
    }
    if (level != "high" && level != "substantial") {
        throw HttpError{400, "Invalid level"};
    }
    // Each call starts a new login; the cookie is added to the shared list and never removed.
    auto id = issue("sessionId");
    logins_[id].level = level;
    auto cookie = randomId();
    cookies_.push_back(cookie);
    ctx.res.set_header("Set-Cookie",
                       std::string(kCookieName) + "=" + cookie + "; Path=/; Secure; HttpOnly");
    json::array means{json::object{{"mean", "eid"}, {"disabled", false}},
                      json::object{{"mean", "wallet"}, {"disabled", false}}};
    return {{"sessionId", id}, {"means", means}};
}

json::object SigningService::getSessionInfo(const json::object& body) {
    // Answers the level chosen at getMeans, or the one a wallet login put in its place; an unknown
    // id gives 404.
    auto it = logins_.find(str(body, "sessionId"));
    if (it == logins_.end()) {
        throw HttpError{404, "Unknown session"};
    }
    return {{"level", it->second.level}};
}

std::string SigningService::issue(const char* kind) {
    std::string id = randomId();
    // Ids stay listed by kind for /control/issued even after their session ends.
    issued_[kind].emplace_back(id);
    return id;
}

std::string SigningService::newPoll() {
    auto id = issue("pollSessionId");
    // Timings and outcome are copied from the current settings, so a later /control/config changes
    // only new polls, while /control/wallet changes open ones.
    Poll p{std::chrono::steady_clock::now(),
           scanMs_,
           confirmMs_,
           pollLifetimeSeconds_,
           walletOutcome_,
           qrPng("walleto://confirm?session=" + id)};
    polls_.emplace(id, std::move(p));
    return id;
}

// Phases by time since creation: scan until scanMs, confirmation until scanMs + confirmMs, then
// the outcome, with the lifetime counting only while pending. With scanMs 2000, confirmMs 3000 and
// 4 seconds, the poll says SCAN_PENDING at 1500 ms, EXPIRED at 4500 ms, and the outcome from 5000
// ms on.
std::string SigningService::pollState(const Poll& p, int* timeLeft) const {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - p.created)
                       .count();
    if (timeLeft) {
        *timeLeft = std::max(0, p.lifetimeSeconds - static_cast<int>(elapsed / 1000));
    }
    if (elapsed < p.scanMs + p.confirmMs && elapsed >= p.lifetimeSeconds * 1000L) {
        return "EXPIRED";
    }
    if (elapsed < p.scanMs) {
        return "SCAN_PENDING";
    }
    if (elapsed < p.scanMs + p.confirmMs) {
        return "AUTHENTICATION_PENDING";
    }
    return p.outcome;
}

json::object SigningService::getMeanData(const json::object& body) {
    auto it = logins_.find(str(body, "sessionId"));
    if (it == logins_.end()) {
        throw HttpError{404, "Unknown session"};
    }
    auto mean = str(body, "mean");
    Login& login = it->second;
    login.mean = mean;
    if (mean == "eid") {
        // A 32-byte random challenge that the card signs as a SHA-256 hash; a second call replaces
        // it, as it replaces the poll in the wallet branch.
        login.challenge = sha256(randomBytes(32));
        return {{"eid", json::object{{"hashToSign", base64Encode(login.challenge)},
                                     {"hashAlgorithm", "SHA-256"}}}};
    }
    if (mean == "wallet") {
        login.pollId = newPoll();
        return {{"wallet", json::object{{"pollSessionId", login.pollId}}}};
    }
    throw HttpError{400, "Unknown mean"};
}

json::object SigningService::poll(const json::object& body) {
    auto it = polls_.find(str(body, "pollSessionId"));
    if (it == polls_.end()) {
        throw HttpError{404, "Unknown poll session"};
    }
    int left = 0;
    auto state = pollState(it->second, &left);
    json::object answer{{"type", state}, {"authTimeLeft", left}, {"retryAfter", retryAfter_}};
    // The QR image is sent only while the code waits to be scanned.
    if (state == "SCAN_PENDING") {
        answer["qrCode"] = base64Encode(it->second.qr);
    }
    return answer;
}

void SigningService::requirePollAuthenticated(const std::string& pollId) {
    auto it = polls_.find(pollId);
    if (it == polls_.end()) {
        throw HttpError{404, "Unknown poll session"};
    }
    // Only an outcome of exactly AUTHENTICATED passes; pending, expired or any other outcome gives
    // 403.
    if (pollState(it->second, nullptr) != "AUTHENTICATED") {
        throw HttpError{403, "The wallet has not confirmed"};
    }
}

SigningService::Identity SigningService::verifyCard(const json::object& eid,
                                                    const std::string& challenge) {
    // Checks run in order: the certificate must parse, be valid now, and then verify the signature
    // over challenge with its own key.
    auto cert = fromDer(base64(eid, "authenticationCertificate"));
    if (!cert) {
        throw HttpError{400, "The authentication certificate cannot be read"};
    }
    if (!validNow(cert.get())) {
        throw HttpError{403, "The authentication certificate is not valid now"};
    }
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    // An empty challenge is refused, so nothing passes before getMeanData sets one or after
    // authenticate has cleared it.
    if (challenge.empty() || !key ||
        !verifyHashSignature(key, challenge, base64(eid, "signature"))) {
        throw HttpError{403, "The signature could not be verified"};
    }
    Identity id;
    id.nationalNumber = subjectEntry(cert.get(), NID_serialNumber);
    id.firstName = subjectEntry(cert.get(), NID_givenName);
    id.lastName = subjectEntry(cert.get(), NID_surname);
    // The national number comes from the subject's serialNumber; without it there is nobody to
    // match an account to.
    if (id.nationalNumber.empty()) {
        throw HttpError{403, "The authentication certificate names no holder"};
    }
    if (id.firstName.empty() && id.lastName.empty()) {
        // A certificate with neither given name nor surname gives its CN as the last name.
        id.lastName = subjectEntry(cert.get(), NID_commonName);
    }
    return id;
}

json::object SigningService::authenticate(const json::object& body) {
    auto it = logins_.find(str(body, "sessionId"));
    if (it == logins_.end()) {
        throw HttpError{404, "Unknown session"};
    }
    Login& login = it->second;
    // When both members are present, eid is the one used.
    if (body.contains("eid")) {
        login.identity = verifyCard(obj(body, "eid"), login.challenge);
        login.challenge.clear();  // one signature per challenge
    } else if (body.contains("wallet")) {
        auto pollId = str(obj(body, "wallet"), "pollSessionId");
        // The poll must be the one getMeanData made for this same login.
        if (pollId != login.pollId) {
            throw HttpError{403, "The poll session belongs to another login"};
        }
        requirePollAuthenticated(pollId);
        login.identity = walletIdentity_;
        // A configured wallet level replaces the level chosen at getMeans.
        if (!walletLevel_.empty()) {
            login.level = walletLevel_;
        }
    } else {
        throw HttpError{400, "No means of authentication"};
    }
    login.authenticated = true;
    // Each successful authenticate restarts the session time from now.
    login.expiration = nowSeconds() + sessionSeconds_;
    return {{"expirationTime", expirationText(login.expiration)}};
}

SigningService::Login& SigningService::authenticated(const std::string& authSessionId) {
    auto it = logins_.find(authSessionId);
    if (it == logins_.end() || !it->second.authenticated) {
        throw HttpError{401, "The session is not authenticated"};
    }
    // The session still holds in its last second; only an expiration earlier than now fails.
    if (it->second.expiration < nowSeconds()) {
        throw HttpError{401, "The session has expired"};
    }
    return it->second;
}

SigningService::Account& SigningService::accountOf(const Login& login) {
    auto it = accounts_.find(login.identity.nationalNumber);
    // An entry without a key, such as one made only by /control/refuse, counts as no account.
    if (it == accounts_.end() || !it->second.key) {
        throw HttpError{403, "No active account"};
    }
    return it->second;
}

// ---- signing ----

void SigningService::ensureCertificate(Account& account, int policy) {
    // The certificate is reused unless it is missing, was issued for the other policy or has
    // expired, so switching between card and wallet logins reissues it.
    if (account.cert && account.policy == policy && validNow(account.cert.get())) {
        return;
    }
    const auto& id = account.identity;
    CertSpec spec;
    spec.subject = {{"C", "XV"},
                    {"CN", id.firstName + " " + id.lastName},
                    {"SN", id.lastName},
                    {"GN", id.firstName},
                    {"serialNumber", id.nationalNumber}};
    spec.validSeconds = certValiditySeconds_;
    // Policy 2 is the wallet one; any other value gets the card policy.
    spec.policies = {policy == 2 ? kWalletPolicy : kEidPolicy};
    // The account keeps its key; the sub-CA renews only the certificate.
    account.cert = issueCertificate(spec, account.key.get(), subCa_.get(), subCaKey_.get());
    account.policy = policy;
}

json::object SigningService::getSignatureInfo(const json::object& body) {
    Login& login = authenticated(str(body, "authSessionId"));
    Account& account = accountOf(login);
    // The policy follows how this login authenticated.
    ensureCertificate(account, login.mean == "wallet" ? 2 : 1);
    return {{"maxSignatures", maxSignatures_},
            {"signingCertificate", base64Encode(toDer(account.cert.get()))},
            {"certificateChain", json::array{json::string(base64Encode(toDer(subCa_.get()))),
                                             json::string(base64Encode(toDer(signRoot_.get())))}}};
}

json::object SigningService::getDataToConsent(const json::object& body) {
    if (str(body, "clientData").size() != 12) {
        throw HttpError{400, "Invalid clientData"};
    }
    auto authSessionId = str(body, "authSessionId");
    Login& login = authenticated(authSessionId);
    Account& account = accountOf(login);
    if (!account.canSign) {
        throw HttpError{403, "The holder may not sign"};
    }
    auto oid = str(body, "hashAlgorithmOID");
    // Maps the algorithm OID to the hash length in bytes that every entry must have; any other OID
    // is refused.
    std::size_t expected = oid == "2.16.840.1.101.3.4.2.1"   ? 32
                           : oid == "2.16.840.1.101.3.4.2.2" ? 48
                           : oid == "2.16.840.1.101.3.4.2.3" ? 64
                                                             : 0;
    if (expected == 0) {
        throw HttpError{400, "Unsupported hash algorithm"};
    }
    const auto* list = body.if_contains("hashesToSign");
    if (!list || !list->is_array() || list->as_array().empty()) {
        throw HttpError{400, "No hashes to sign"};
    }
    // The same limit getSignatureInfo announces.
    if (list->as_array().size() > maxSignatures_) {
        throw HttpError{400, "Too many hashes"};
    }
    Consent consent;
    consent.authSessionId = authSessionId;
    std::string all;
    for (const auto& e : list->as_array()) {
        if (!e.is_object()) {
            throw HttpError{400, "Invalid hash entry"};
        }
        // label must be present and a string; its value is not kept.
        str(e.as_object(), "label");
        auto hash = base64(e.as_object(), "hash");
        if (hash.size() != expected) {
            throw HttpError{400, "Hash length does not match the algorithm"};
        }
        consent.hashes.push_back(hash);
        all += hash;
    }
    auto id = issue("consentSessionId");
    // Hashing the consent id with the concatenated hashes ties the card's signature to this
    // consent and these hashes in this order; two SHA-256 hashes add 64 bytes after the
    // 32-character id.
    consent.hashToSign = sha256(id + all);
    // Each consent gets its own poll, so a wallet confirmation for another session does not count
    // here.
    consent.pollId = newPoll();
    json::object answer{{"consentSessionId", id},
                        {"eid", json::object{{"hashToSign", base64Encode(consent.hashToSign)},
                                             {"hashAlgorithm", "SHA-256"}}},
                        {"wallet", json::object{{"pollSessionId", consent.pollId}}}};
    consents_.emplace(id, std::move(consent));
    return answer;
}

json::object SigningService::consentAndSignHashes(const json::object& body) {
    auto it = consents_.find(str(body, "consentSessionId"));
    if (it == consents_.end()) {
        throw HttpError{404, "Unknown consent session"};
    }
    // Copied, because the map entry is erased before the hashes are signed.
    Consent consent = it->second;
    // The login must still be authenticated and unexpired now, not only at getDataToConsent.
    Login& login = authenticated(consent.authSessionId);
    Account& account = accountOf(login);
    if (body.contains("eid")) {
        auto id = verifyCard(obj(body, "eid"), consent.hashToSign);
        // The card only has to belong to the account holder; it need not be the card used to log
        // in.
        if (id.nationalNumber != account.identity.nationalNumber) {
            throw HttpError{403, "The card belongs to another person"};
        }
    } else if (body.contains("wallet")) {
        if (str(obj(body, "wallet"), "pollSessionId") != consent.pollId) {
            throw HttpError{403, "The poll session belongs to another consent"};
        }
        requirePollAuthenticated(consent.pollId);
    } else {
        throw HttpError{400, "No consent"};
    }
    // Erased only once the consent is proven, so a failed attempt can be repeated with the same
    // id.
    consents_.erase(it);  // one consent, one set of signatures
    // An account that has never had a certificate gets the card policy.
    ensureCertificate(account, account.policy ? account.policy : 1);
    json::array signatures;
    for (const auto& hash : consent.hashes) {
        // Signatures come in the order the hashes had in getDataToConsent.
        signatures.emplace_back(base64Encode(signHash(account.key.get(), hash)));
    }
    return {{"signatures", signatures}};
}

// ---- onboarding and account ----

json::object SigningService::getAgreementFile(const json::object& body) {
    Login& login = authenticated(str(body, "authSessionId"));
    const auto& id = login.identity;
    // The unsigned agreement for the logged-in holder, which needs no account.
    return {{"bytes", base64Encode(agreementPdf(id.firstName + " " + id.lastName, id.nationalNumber,
                                                str(body, "pdfLanguage")))}};
}

json::object SigningService::getSignedAgreementFile(const json::object& body) {
    Login& login = authenticated(str(body, "authSessionId"));
    // Requires an active account; the bytes are the signed copy signAgreement stored, if any.
    return {{"bytes", base64Encode(accountOf(login).signedAgreement)}};
}

json::object SigningService::confirmUserData(const json::object& body) {
    auto authSessionId = str(body, "authSessionId");
    auto pdfName = str(body, "pdfName");
    auto language = str(body, "uiLanguage");
    const auto& holder = authenticated(authSessionId).identity;
    // The agreement is written with uiLanguage, which is kept for the signed copy as well.
    auto agreement =
        agreementPdf(holder.firstName + " " + holder.lastName, holder.nationalNumber, language);
    auto id = issue("onboardingSessionId");
    // The hash to sign ties the onboarding id to this exact agreement text; userAgreementHash
    // below is over the agreement alone.
    Onboarding onboarding{authSessionId, sha256(id + agreement), newPoll(), language};
    json::object answer{{"onboardingSessionId", id},
                        {"userAgreementHash", base64Encode(sha256(agreement))},
                        {"eid", json::object{{"hashToSign", base64Encode(onboarding.hashToSign)},
                                             {"hashAlgorithm", "SHA-256"}}},
                        {"wallet", json::object{{"pollSessionId", onboarding.pollId}}}};
    onboardings_.emplace(id, std::move(onboarding));
    return answer;
}

json::object SigningService::signAgreement(const json::object& body) {
    auto it = onboardings_.find(str(body, "onboardingSessionId"));
    if (it == onboardings_.end()) {
        throw HttpError{404, "Unknown onboarding session"};
    }
    Login& login = authenticated(it->second.authSessionId);
    // The wallet is checked before the eid here, the reverse of consentAndSignHashes, so when both
    // are present the wallet branch decides.
    if (body.contains("wallet")) {
        if (str(obj(body, "wallet"), "pollSessionId") != it->second.pollId) {
            throw HttpError{403, "The poll session belongs to another onboarding"};
        }
        requirePollAuthenticated(it->second.pollId);
    } else if (body.contains("eid")) {
        auto id = verifyCard(obj(body, "eid"), it->second.hashToSign);
        if (id.nationalNumber != login.identity.nationalNumber) {
            throw HttpError{403, "The card belongs to another person"};
        }
    } else {
        throw HttpError{400, "No signature"};
    }
    const std::string language = it->second.language;
    onboardings_.erase(it);
    // Creates the account or gives it a new key, which discards any certificate; canSign and any
    // refusal already stored for this holder stay as they were.
    Account& account = accounts_[login.identity.nationalNumber];
    account.identity = login.identity;
    account.key = newEcKey();
    account.cert.reset();
    account.policy = 0;
    const auto& id = login.identity;
    // The signed copy says how the holder signed, chosen by which member the body carried.
    account.signedAgreement =
        agreementPdf(id.firstName + " " + id.lastName, id.nationalNumber, language,
                     body.contains("wallet") ? "in the Walleto app" : "with the eID card");
    return {{"bytes", base64Encode(account.signedAgreement)}};
}

json::object SigningService::getAccountStatus(const json::object& body) {
    Login& login = authenticated(str(body, "authSessionId"));
    const auto& id = login.identity;
    auto it = accounts_.find(id.nationalNumber);
    // As in accountOf, an entry without a key counts as no account, but its refusal is still
    // reported below.
    bool exists = it != accounts_.end() && it->second.key;
    json::object answer{{"status", exists ? "ACTIVE" : "NO_ACCOUNT"},
                        {"firstName", id.firstName},
                        {"lastName", id.lastName},
                        {"rrnr", id.nationalNumber}};
    // A holder with no entry at all is reported with canSign true.
    if (it != accounts_.end() && !it->second.canSign) {
        answer["canSign"] = false;
        answer["reason"] = json::object{{"code", it->second.reasonCode},
                                        {"descriptions", it->second.descriptions}};
    } else {
        answer["canSign"] = true;
    }
    return answer;
}

void SigningService::deleteAccount(const json::object& body) {
    Login& login = authenticated(str(body, "authSessionId"));
    auto it = accounts_.find(login.identity.nationalNumber);
    // Removes the whole entry; a holder with only a refusal has no key and gets 404.
    if (it == accounts_.end() || !it->second.key) {
        throw HttpError{404, "No account"};
    }
    accounts_.erase(it);
}

// ---- control ----

void SigningService::installControl(httplib::Server& control, const std::string& token,
                                    std::function<void()> shutdown) {
    // Every control request, shutdown included, needs the token in X-Control-Token; any other
    // value gets 403 with no body.
    control.set_pre_routing_handler([token](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("X-Control-Token") != token) {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handle = [this, &control](const std::string& path,
                                   std::function<json::object(const json::object&)> op) {
        control.Post(path, [this, op](const httplib::Request& req, httplib::Response& res) {
            json::error_code ec;
            // An empty body counts as {}; other unparsable input gives 400 before the lock is
            // taken.
            json::value v = json::parse(req.body.empty() ? "{}" : req.body, ec);
            if (ec || !v.is_object()) {
                res.status = 400;
                return;
            }
            try {
                std::lock_guard lock(mu_);
                res.set_content(json::serialize(op(v.as_object())), "application/json");
            } catch (const std::exception& e) {
                res.status = 400;
                res.set_content(e.what(), "text/plain");
            }
        });
    };
    handle("/control/fault", [this](const json::object& b) {
        Fault f;
        // path is required; a new fault replaces the earlier one for that path as a whole.
        auto path = std::string(b.at("path").as_string());
        if (auto* s = b.if_contains("status")) {
            f.status = static_cast<int>(s->to_number<int>());
        }
        if (auto* s = b.if_contains("body"); s && s->is_string()) {
            f.body = std::string(s->as_string());
        }
        if (auto* s = b.if_contains("delayMs")) {
            f.delayMs = s->to_number<int>();
        }
        if (auto* s = b.if_contains("drop")) {
            f.drop = s->as_bool();
        }
        if (auto* s = b.if_contains("times")) {
            f.times = s->to_number<int>();
        }
        if (auto* s = b.if_contains("after")) {
            f.after = s->to_number<int>();
        }
        if (auto* s = b.if_contains("signatures"); s && s->is_string()) {
            f.signatures = std::string(s->as_string());
        }
        faults_[path] = f;
        return json::object{};
    });
    // Every session identifier handed out since the start, by kind: what must never be found
    // in a client's log.
    handle("/control/issued", [this](const json::object&) {
        json::object answer;
        for (const auto& [kind, ids] : issued_) {
            answer[kind] = ids;
        }
        return answer;
    });
    handle("/control/clear", [this](const json::object&) {
        // Accounts, logins, polls, issued ids and every setting other than answerDelayMs_ are left
        // as they are.
        faults_.clear();
        recorded_.clear();
        answerDelayMs_ = 0;
        return json::object{};
    });
    handle("/control/config", [this](const json::object& b) {
        // Converts to the target member's own type; a value that does not fit throws, and the call
        // fails with 400 after the earlier members were already set.
        auto integer = [&b](const char* key, auto& target) {
            if (auto* v = b.if_contains(key)) {
                target = v->to_number<std::remove_reference_t<decltype(target)>>();
            }
        };
        auto text = [&b](const char* key, std::string& target) {
            if (auto* v = b.if_contains(key)) {
                target = std::string(v->as_string());
            }
        };
        integer("scanMs", scanMs_);
        integer("confirmMs", confirmMs_);
        integer("pollLifetimeSeconds", pollLifetimeSeconds_);
        integer("retryAfter", retryAfter_);
        integer("answerDelayMs", answerDelayMs_);
        integer("sessionSeconds", sessionSeconds_);
        integer("certValiditySeconds", certValiditySeconds_);
        integer("maxSignatures", maxSignatures_);
        text("walletOutcome", walletOutcome_);
        text("walletLevel", walletLevel_);
        text("walletFirstName", walletIdentity_.firstName);
        text("walletLastName", walletIdentity_.lastName);
        text("walletNationalNumber", walletIdentity_.nationalNumber);
        if (auto* v = b.if_contains("requireCookie")) {
            requireCookie_ = v->as_bool();
        }
        return json::object{};
    });
    // An active account for a holder, as if the onboarding had been done before the test.
    handle("/control/account", [this](const json::object& b) {
        Identity id;
        id.nationalNumber = std::string(b.at("nationalNumber").as_string());
        if (auto* v = b.if_contains("firstName")) {
            id.firstName = std::string(v->as_string());
        }
        if (auto* v = b.if_contains("lastName")) {
            id.lastName = std::string(v->as_string());
        }
        // The service's keys are EC; "keyType" "rsa" gives the holder an RSA key instead, for
        // signing tools that sign with RSA only.
        std::string keyType = "ec";
        if (auto* v = b.if_contains("keyType")) {
            keyType = std::string(v->as_string());
        }
        if (keyType != "ec" && keyType != "rsa") {
            throw std::runtime_error("unknown key type");
        }
        Account& account = accounts_[id.nationalNumber];
        account.identity = id;
        // The RSA key takes newRsaKey's default of 2048 bits.
        account.key = keyType == "rsa" ? newRsaKey() : newEcKey();
        account.cert.reset();
        account.policy = 0;
        // Clears any refusal set through /control/refuse.
        account.canSign = true;
        account.reasonCode.clear();
        account.descriptions.clear();
        return json::object{};
    });
    // The user's steps in the wallet app for every open poll session: "scan" the code (the poll
    // answers AUTHENTICATION_PENDING from now on) or "confirm" (it answers the outcome).
    handle("/control/wallet", [this](const json::object& b) {
        const std::string step(b.at("step").as_string());
        const auto now = std::chrono::steady_clock::now();
        for (auto& [id, poll] : polls_) {
            const int elapsed = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - poll.created).count());
            // scan ends the scan phase now unless it is already over; confirm also sets confirmMs
            // so that scanMs + confirmMs equals the time elapsed, and the outcome shows at once.
            // For a poll 1800 ms old with scanMs 5000, confirm gives scanMs 1800 and confirmMs 0.
            if (step == "scan") {
                if (elapsed < poll.scanMs) {
                    poll.scanMs = elapsed;
                }
            } else if (step == "confirm") {
                poll.scanMs = std::min(poll.scanMs, elapsed);
                poll.confirmMs = elapsed - poll.scanMs;
            } else {
                throw std::runtime_error("unknown wallet step");
            }
        }
        return json::object{};
    });
    // Refuses signing to a holder with a reason, as the service's policy may; the holder keeps
    // the account they have, or still has none.
    handle("/control/refuse", [this](const json::object& b) {
        const std::string nationalNumber(b.at("nationalNumber").as_string());
        // For a holder with no entry this creates one without a key, so they still have no active
        // account.
        Account& account = accounts_[nationalNumber];
        account.identity.nationalNumber = nationalNumber;
        account.canSign = false;
        account.reasonCode = std::string(b.at("code").as_string());
        account.descriptions = b.at("descriptions").as_object();
        return json::object{};
    });
    // A holder without an account (and without a refusal), as before any onboarding.
    handle("/control/removeAccount", [this](const json::object& b) {
        // Removes the account and any refusal together.
        accounts_.erase(std::string(b.at("nationalNumber").as_string()));
        return json::object{};
    });
    // Whether the holder has an active account, and their signed agreement when they have one.
    handle("/control/accountOf", [this](const json::object& b) {
        auto it = accounts_.find(std::string(b.at("nationalNumber").as_string()));
        if (it == accounts_.end() || !it->second.key) {
            return json::object{{"active", false}};
        }
        return json::object{{"active", true},
                            {"signedAgreement", base64Encode(it->second.signedAgreement)}};
    });
    // A new QR code for every open poll session, as the service may renew it while the user scans.
    handle("/control/walletQr", [this](const json::object&) {
        // The counter makes each renewed code's content differ from the one before.
        ++qrGeneration_;
        for (auto& [id, poll] : polls_) {
            poll.qr =
                qrPng("walleto://confirm?session=" + id + "&n=" + std::to_string(qrGeneration_));
        }
        return json::object{};
    });
    handle("/control/versions", [this](const json::object& b) {
        versionsFile_ = std::string(b.at("body").as_string());
        return json::object{};
    });
    handle("/control/last", [this](const json::object& b) {
        const std::string path(b.at("path").as_string());
        const auto held = waiting_.find(path);
        // Requests for the path still held in a delay in applyFault at this moment.
        const int waiting = held == waiting_.end() ? 0 : held->second;
        auto it = recorded_.find(path);
        if (it == recorded_.end()) {
            return json::object{{"count", 0}, {"waiting", waiting}};
        }
        return json::object{{"count", it->second.count},
                            {"waiting", waiting},
                            {"method", it->second.method},
                            {"body", it->second.body},
                            {"headers", it->second.headers}};
    });
    // Outside the generic handler, so no JSON is read and mu_ is not taken; it only calls the
    // shutdown callback.
    control.Post("/control/shutdown",
                 [shutdown](const httplib::Request&, httplib::Response&) { shutdown(); });
}

}  // namespace ovik::sim

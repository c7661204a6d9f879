#pragma once
// The remote signing service for tests and the demo: every operation under /srvremotesign/ and the
// versions file, with real cryptography, wallet poll sessions on a schedule and injectable faults.
#include <httplib.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "pki.h"

namespace ovik::sim {

class SigningService {
  public:
    // tlsNames: the server certificate's subject alternative names ("IP:…", "DNS:…").
    explicit SigningService(std::vector<std::string> tlsNames = {"IP:127.0.0.1", "DNS:localhost"});
    ~SigningService();

    // The service's routes and the versions file, each behind the fault hook.
    void install(httplib::Server& server);
    // The test control interface; every request must carry the header X-Control-Token.
    void installControl(httplib::Server& control, const std::string& token,
                        std::function<void()> shutdown);
    // The TLS certificate and key for 127.0.0.1 / localhost, and its root in PEM.
    X509* tlsCertificate() const { return tlsCert_.get(); }
    EVP_PKEY* tlsKey() const { return tlsKey_.get(); }
    std::string tlsRootPem() const;
    // Wakes requests held by an injected delay so that the server can stop at once.
    void stop();

  private:
    struct Identity {
        std::string firstName, lastName, nationalNumber;
    };
    struct Poll {
        std::chrono::steady_clock::time_point created;
        int scanMs, confirmMs, lifetimeSeconds;
        std::string outcome;
        std::string qr;
    };
    struct Login {
        std::string level;
        std::string mean;  // "eid" or "wallet" once asked
        std::string challenge;
        std::string pollId;
        bool authenticated = false;
        std::int64_t expiration = 0;
        Identity identity;
    };
    struct Account {
        Identity identity;
        KeyPtr key;
        X509Ptr cert;
        int policy = 0;  // 1 eID, 2 wallet
        std::string signedAgreement;
        bool canSign = true;
        std::string reasonCode;
        boost::json::object descriptions;
    };
    struct Consent {
        std::string authSessionId;
        std::vector<std::string> hashes;
        std::string hashToSign;
        std::string pollId;
    };
    struct Onboarding {
        std::string authSessionId;
        std::string hashToSign;
        std::string pollId;
        std::string language;
    };
    struct Fault {
        int status = 0;
        std::optional<std::string> body;
        int delayMs = 0;
        bool drop = false;
        int times = -1;  // -1: until cleared
        int after = 0;   // requests to the path answered normally before the fault applies
        // With status 0: the answer's "signatures" list is spoiled ("short", "extra", "empty",
        // "garbage", "none").
        std::string signatures;
    };
    struct Recorded {
        int count = 0;
        std::string method, body;
        boost::json::object headers;
    };
    struct Context {
        const httplib::Request& req;
        httplib::Response& res;
    };
    using Handler =
        std::function<std::optional<boost::json::object>(const boost::json::object&, Context&)>;

    void route(httplib::Server& server, const std::string& path, Handler handler);
    // spoil (when given) receives the signature-list fault of a fault that lets the request
    // through.
    httplib::Server::HandlerResponse applyFault(const httplib::Request& req, httplib::Response& res,
                                                std::string* spoil = nullptr);
    void record(const httplib::Request& req);

    // Operations; all run under mu_.
    boost::json::object getMeans(const boost::json::object& body, Context& ctx);
    boost::json::object getSessionInfo(const boost::json::object& body);
    boost::json::object getMeanData(const boost::json::object& body);
    boost::json::object poll(const boost::json::object& body);
    boost::json::object authenticate(const boost::json::object& body);
    boost::json::object getSignatureInfo(const boost::json::object& body);
    boost::json::object getDataToConsent(const boost::json::object& body);
    boost::json::object consentAndSignHashes(const boost::json::object& body);
    boost::json::object getAgreementFile(const boost::json::object& body);
    boost::json::object getSignedAgreementFile(const boost::json::object& body);
    boost::json::object confirmUserData(const boost::json::object& body);
    boost::json::object signAgreement(const boost::json::object& body);
    boost::json::object getAccountStatus(const boost::json::object& body);
    void deleteAccount(const boost::json::object& body);

    // A new random identifier of that kind ("sessionId", "pollSessionId", ...), recorded.
    std::string issue(const char* kind);
    std::string newPoll();
    std::string pollState(const Poll& poll, int* timeLeft) const;
    Login& authenticated(const std::string& authSessionId);
    Account& accountOf(const Login& login);
    // Checks a card signature over challenge and returns the identity in its certificate.
    Identity verifyCard(const boost::json::object& eid, const std::string& challenge);
    void requirePollAuthenticated(const std::string& pollId);
    void ensureCertificate(Account& account, int policy);
    void checkCookie(const httplib::Request& req);

    mutable std::mutex mu_;  // guards everything below; never held while sleeping
    std::condition_variable wake_;
    bool stopping_ = false;

    KeyPtr tlsRootKey_, tlsKey_, signRootKey_, subCaKey_;
    X509Ptr tlsRoot_, tlsCert_, signRoot_, subCa_;

    std::map<std::string, Login> logins_;
    std::map<std::string, Poll> polls_;
    std::map<std::string, Account> accounts_;  // by national number
    std::map<std::string, Consent> consents_;
    std::map<std::string, Onboarding> onboardings_;
    std::map<std::string, Fault> faults_;  // by path
    std::map<std::string, Recorded> recorded_;
    std::map<std::string, boost::json::array> issued_;  // by kind, in order; never cleared
    std::vector<std::string> cookies_;

    // Settings that tests may change through the control interface.
    int scanMs_ = 300, confirmMs_ = 300, pollLifetimeSeconds_ = 120, retryAfter_ = 500;
    std::string walletOutcome_ = "AUTHENTICATED";
    std::string walletLevel_;  // forced session level of wallet logins, empty: as asked
    Identity walletIdentity_{"Anna", "Veldan", "55000000501"};
    int sessionSeconds_ = 3600;
    long certValiditySeconds_ = 86400;
    unsigned maxSignatures_ = 10;
    bool requireCookie_ = true;
    int answerDelayMs_ = 0;
    std::map<std::string, int> waiting_;  // requests held by a delay now, by path  // every service
                                          // answer waits this long unless a fault says otherwise
    std::string versionsFile_;
    int qrGeneration_ = 0;
};

}  // namespace ovik::sim

#pragma once
// Login with the eID card or the Walleto app: the service calls and the session they produce.
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace ovik::pcsign {

struct AvailableMeans {
    std::string sessionId;
    bool walletEnabled = false;
    bool eidEnabled = false;
};

enum class WalletPollStatus : int {
    ScanPending = 0,
    AuthenticationPending = 1,
    Authenticated = 2,
    Expired = 3,
    Aborted = 4,
};

struct WalletPollResult {
    WalletPollStatus status = WalletPollStatus::ScanPending;
    std::string qrCode;  // PNG bytes, empty when the answer has none
    std::int32_t authTimeLeft = 0;
    std::int32_t retryAfter = 0;
};

enum class AuthMean { Eid, Wallet };

// An authenticated session with the service; immutable, shared by the flows and the caches.
class AuthSession {
  public:
    AuthSession(std::string sessionId, std::int64_t expiration)
        : sessionId_(std::move(sessionId)), expiration_(expiration) {}
    virtual ~AuthSession() = default;

    const std::string& sessionId() const { return sessionId_; }
    // Seconds since 1970 UTC.
    std::int64_t expiration() const { return expiration_; }

  private:
    const std::string sessionId_;
    const std::int64_t expiration_;
};

// The 12-character token of this process run, drawn on first use.
std::string getClientData();

AvailableMeans getMeans(AuthenticationSecurityLevel level);
// True exactly when the session was opened at level "high".
bool getSessionInfo(const std::string& sessionId);
// The challenge bytes to sign (Eid) or the poll session identifier (Wallet).
std::string getMeanData(const std::string& sessionId, AuthMean mean);
WalletPollResult pollWallet(const std::string& pollSessionId);
// Both return the session's expiration, seconds since 1970.
std::int64_t authenticateWithEid(const std::string& sessionId,
                                 const std::string& authenticationCertificate,
                                 const std::string& signature);
std::int64_t authenticateWithWallet(const std::string& sessionId, const std::string& pollSessionId);

// Readers of the answers, apart from the network.
AvailableMeans readMeansAnswer(const boost::json::object& answer);
WalletPollResult readPollAnswer(const boost::json::object& answer);
// "expirationTime" as "%Y-%m-%dT%T%z" (a fraction of a second is allowed and dropped);
// ServerException "Could not parse the session's expiration" with code when it does not parse.
std::int64_t parseExpirationTime(const boost::json::object& answer, std::int32_t code);
// The date-time reader behind it: "YYYY-MM-DDTHH:MM:SS", an optional fraction ".d…" of any
// length, and an offset "+hhmm", "+hh:mm", "+hh" or "Z". Empty on any other text.
std::optional<std::int64_t> parseIsoDateTime(std::string_view text);

}  // namespace ovik::pcsign

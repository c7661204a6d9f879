#pragma once
// The failures that a user or a pipe client must hear about. Each class fixes the status code that
// a pipe client receives; messages are UTF-8 and normally already translated where thrown.
#include <cstdint>
#include <exception>
#include <string>

#include "code.pb.h"

namespace ovik::pcsign {

class OvikException : public std::exception {
  public:
    explicit OvikException(std::string message, std::int32_t detailCode = 0)
        : message_(std::move(message)), detailCode_(detailCode) {}
    ~OvikException() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    virtual Code code() const { return INTERNAL_ERROR; }
    const std::string& getMessage() const { return message_; }
    std::int32_t detailCode() const { return detailCode_; }

  private:
    std::string message_;
    std::int32_t detailCode_;
};

class InternalErrorException : public OvikException {
  public:
    explicit InternalErrorException(std::string message) : OvikException(std::move(message)) {}
};

class ServerException : public OvikException {
  public:
    ServerException(std::string message, std::int32_t responseStatus, std::int32_t detailCode)
        : OvikException(std::move(message), detailCode), responseStatus_(responseStatus) {}
    Code code() const override { return SERVER_ERROR; }
    std::int32_t responseStatus() const { return responseStatus_; }

  private:
    std::int32_t responseStatus_;
};

class UserNotAllowedException : public ServerException {
  public:
    explicit UserNotAllowedException(std::string message)
        : ServerException(std::move(message), 200, 14) {}
    Code code() const override { return NOT_ALLOWED; }
};

class UserCancelledException : public OvikException {
  public:
    UserCancelledException() : OvikException(std::string()) {}
    explicit UserCancelledException(std::string message) : OvikException(std::move(message)) {}
    Code code() const override { return CANCELLED; }
};

class TimeoutException : public OvikException {
  public:
    TimeoutException(std::string message, std::int32_t detailCode)
        : OvikException(std::move(message), detailCode) {}
    Code code() const override { return TIMEOUT; }
};

class CardRemovedException : public OvikException {
  public:
    explicit CardRemovedException(std::string message) : OvikException(std::move(message)) {}
};

class CertificateMismatchException : public OvikException {
  public:
    explicit CertificateMismatchException(std::string message)
        : OvikException(std::move(message)) {}
};

class ExpiredCredentialsException : public OvikException {
  public:
    ExpiredCredentialsException()
        : OvikException("Your credentials have expired. Please retry later") {}
    Code code() const override { return EXPIRED_CREDENTIALS; }
};

class CardPinIncorrectException : public OvikException {
  public:
    explicit CardPinIncorrectException(std::string message, std::int32_t remainingAttempts = -1)
        : OvikException(std::move(message)), remainingAttempts_(remainingAttempts) {}
    Code code() const override { return CARD_ERROR; }
    // -1 when the card did not say.
    std::int32_t remainingAttempts() const { return remainingAttempts_; }

  private:
    std::int32_t remainingAttempts_;
};

class CardPinLockedException : public OvikException {
  public:
    explicit CardPinLockedException(std::string message) : OvikException(std::move(message)) {}
    Code code() const override { return CARD_ERROR; }
};

// Where a card operation failed: the detail code of a CardErrorException.
enum CardStep : std::int32_t {
    kCardModuleUnusable = 6000,  // the eID middleware could not be loaded or initialised
    kCardOpenSession = 6001,
    kCardReadCertificate = 6002,
    kCardListSlots = 6003,
    kCardReadTokenInfo = 6004,
    kCardFindKey = 6005,
    kCardLogin = 6006,
    kCardSign = 6007,
};

class CardErrorException : public OvikException {
  public:
    CardErrorException() : OvikException("Card error", kCardModuleUnusable) {}
    CardErrorException(std::string message, std::int32_t detailCode)
        : OvikException(std::move(message), detailCode) {}
    Code code() const override { return CARD_ERROR; }
};

class ConnectivityException : public OvikException {
  public:
    ConnectivityException(std::string message, std::int32_t detailCode)
        : OvikException(std::move(message), detailCode) {}
    Code code() const override { return CONNECTIVITY_ERROR; }
};

class PeerException : public ConnectivityException {
  public:
    explicit PeerException(std::string message) : ConnectivityException(std::move(message), 2021) {}
};

class NoAvailableSlotsException : public OvikException {
  public:
    NoAvailableSlotsException() : OvikException("No slots available") {}
    Code code() const override { return NO_SLOTS_AVAILABLE; }
};

// Action contexts: the base that relative detail codes (1 to 99) are shown against.
enum ActionContext : std::int32_t {
    kNoAction = 0,
    kOnboardingContext = 1100,
    kRetrievalContext = 1200,
    kSigningContext = 1300,
    kAccountContext = 1400,
};

// Detail code of a failure that did not come from this family.
inline constexpr std::int32_t kForeignErrorDetail = 8888;

// The text of the error dialog, ending with the operating system's description; every fixed text
// goes through tr().
std::string composeErrorText(Code code, const std::string& message, std::int32_t detailCode,
                             std::int32_t actionContext, std::int32_t httpStatus);

// The same for a caught exception: the HTTP status is taken from a ServerException.
std::string composeErrorText(const OvikException& e, std::int32_t actionContext);

namespace state {
// Refusals of the application state machine; never shown to the user.
class state_exception : public std::exception {};
class still_busy_exception : public state_exception {};
class not_allowed_exception : public state_exception {};
}  // namespace state

}  // namespace ovik::pcsign

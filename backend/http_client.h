#pragma once
// The one HTTPS client of the program: a process-wide libcurl handle behind one mutex, so requests
// run strictly one at a time and share one connection cache and one cookie store.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovik::pcsign {

struct HttpResponse {
    std::string body;         // bytes as received
    std::int32_t status = 0;  // 0 when no response was received
};

// Call once at start-up. False when the library or the handle could not be set up.
bool initHttpClient();
// Call once at exit.
void shutdownHttpClient();

// Draws a new random correlation identifier for the requests of the next action.
void newCorrelationId();
std::string currentCorrelationId();

// The five standard request header lines, in order.
std::vector<std::string> buildRequestHeaders();

// "https://" + host + path. A body makes the request a POST, an empty one a GET. Returns whatever
// status the server gave; throws ConnectivityException (2018), TimeoutException (2019),
// PeerException (2021) for transport failures and InternalErrorException before initHttpClient.
HttpResponse httpRequest(const std::string& host, const std::string& path,
                         const std::vector<std::string>& headers, const std::string& body);

// A way to walk away from the service calls of one worker: once abort() is called (from any
// thread), a call in flight on a thread where the signal is installed ends at the library's next
// progress report (about a second at most) and every later call fails before it is sent, all with
// UserCancelledException. Copies share the one flag.
class TransferAbort {
  public:
    TransferAbort() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void abort() const { flag_->store(true); }
    bool aborted() const { return flag_->load(); }

  private:
    friend class ScopedTransferAbort;
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Installs `abort` for the calls the current thread makes while this lives.
class ScopedTransferAbort {
  public:
    explicit ScopedTransferAbort(const TransferAbort& abort);
    ~ScopedTransferAbort();
    ScopedTransferAbort(const ScopedTransferAbort&) = delete;
    ScopedTransferAbort& operator=(const ScopedTransferAbort&) = delete;

  private:
    std::shared_ptr<std::atomic<bool>> previous_;
};

// Whether the signal installed on this thread has been given (false without one).
bool transferAborted();

// Overall limit of one exchange, 60 s unless changed (tests shorten it).
void setHttpTimeout(std::chrono::milliseconds limit);

// The "X-Client-Type" value: product name, " (build ...)", ", 64-bit edition".
std::string clientTypeText();

}  // namespace ovik::pcsign

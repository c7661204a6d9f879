#pragma once
// The one HTTPS client of the program: a process-wide libcurl handle behind one mutex, so requests
// run strictly one at a time and share one connection cache and one cookie store.
#include <chrono>
#include <cstdint>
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

// Overall limit of one exchange, 60 s unless changed (tests shorten it).
void setHttpTimeout(std::chrono::milliseconds limit);

// The "X-Client-Type" value: product name, " (build ...)", ", 64-bit edition".
std::string clientTypeText();

}  // namespace ovik::pcsign

#include "backend/http_client.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "config/file_logger.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/translate.h"
#include "core/version.h"
#include "platform/os_version.h"
#include "platform/paths.h"
#include "platform/proxy.h"
#include "platform/random.h"

namespace ovik::pcsign {
namespace {

constexpr char kQuietPath[] = "/srvremotesign/wallet/poll";
constexpr long kCaCacheSeconds = 604800;  // 7 days

// Lock order: poolMutex alone (never held during a transfer); the share's locks are taken by
// libcurl alone, each by itself, inside a transfer; then the settings and logger locks.
// correlationMutex is never held together with another lock of this file.
//
// Concurrent calls do not queue behind one handle: each takes an idle handle of the pool (or a new
// one) for its transfer. The handles share one cookie jar, the DNS cache and the TLS sessions;
// each keeps its own connections (libcurl does not support one connection cache across concurrent
// threads), and a handle given back keeps its connection open for the next call that takes it.
std::mutex poolMutex;
std::condition_variable poolIdle;
CURLSH* share = nullptr;
std::vector<CURL*> idleHandles;
int busyHandles = 0;
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
// System trust plus the deployment's extra CA, as one PEM bundle; empty when no extra CA is set,
// in which case the library's own system bundle applies unchanged.
std::string trustBundle;

std::mutex correlationMutex;
std::string correlationId;

std::atomic<long> timeoutMs{60000};

// The abort signal of this thread's calls, if any (see ScopedTransferAbort).
thread_local std::shared_ptr<std::atomic<bool>> abortFlag;

int checkAbort(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

[[noreturn]] void throwAbandoned() {
    throw UserCancelledException("Service call abandoned");
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Trust is never replaced, only extended: the system bundle that libcurl would use stays first.
std::string buildTrustBundle(CURL* handle) {
    auto extra = platform::paths::extraCaFile();
    if (extra.empty()) {
        return {};
    }
    std::string extraPem = readFile(extra.string());
    if (extraPem.empty()) {
        logMessage("Cannot read the extra CA file " + extra.string(), Error);
        return {};
    }
    std::string bundle;
    char* systemFile = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &systemFile) == CURLE_OK && systemFile) {
        bundle = readFile(systemFile);
    }
    if (!bundle.empty() && bundle.back() != '\n') {
        bundle += '\n';
    }
    return bundle + extraPem;
}

size_t appendChunk(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void logError(const std::string& text) {
    logMessage(text, Error);
}
void logDebug(const std::string& text) {
    logMessage(text, Debug);
}

std::string proxyFor(const std::string& url) {
    auto& settings = Settings::get();
    switch (settings.getProxyConfig()) {
        case ProxyConfig::SystemProxy:
            return platform::systemProxyFor(url);
        case ProxyConfig::ManualProxy:
            return settings.getProxy();
        case ProxyConfig::NoProxy:
            break;
    }
    return {};
}

[[noreturn]] void throwTransferFailure(CURL* handle, CURLcode rc, const std::string& proxy,
                                       const char* errorBuffer) {
    logError(std::string("HTTP transfer failed: ") + curl_easy_strerror(rc) + " (" +
             std::to_string(static_cast<int>(rc)) + ")" +
             (errorBuffer[0] ? std::string(": ") + errorBuffer : std::string()));
    if (rc == CURLE_COULDNT_RESOLVE_PROXY) {
        throw ConnectivityException(tr("Invalid proxy server ") + "'" + proxy + "'", 2018);
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        throw TimeoutException(
            tr("Processing is taking longer than expected. Close the application and try again."),
            2019);
    }
    if (rc == CURLE_PEER_FAILED_VERIFICATION) {
        throw PeerException(tr("We couldn't connect to the service."));
    }
    if (!proxy.empty()) {
        long proxyCode = 0;
        curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &proxyCode);
        long connectCode = 0;
        curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        long reported = proxyCode != CURLPX_OK ? proxyCode : (connectCode >= 300 ? connectCode : 0);
        if (reported != 0) {
            logError("Proxy server error " + std::to_string(reported) + " returned):");
            throw ConnectivityException(tr("Proxy server error returned by ") + "'" + proxy + "'",
                                        2018);
        }
    }
    throw ConnectivityException(
        tr("We couldn't connect to the service. Check your internet connection and try again."),
        2018);
}

}  // namespace

ScopedTransferAbort::ScopedTransferAbort(const TransferAbort& abort)
    : previous_(std::exchange(abortFlag, abort.flag_)) {}

ScopedTransferAbort::~ScopedTransferAbort() {
    abortFlag = std::move(previous_);
}

bool transferAborted() {
    return abortFlag && abortFlag->load();
}

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    shareLocks[static_cast<std::size_t>(data) % shareLocks.size()].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*) {
    shareLocks[static_cast<std::size_t>(data) % shareLocks.size()].unlock();
}

// A handle of the pool: on the share, with the cookie engine on. Called with poolMutex held.
CURL* newPoolHandle() {
    CURL* handle = curl_easy_init();
    if (!handle) {
        logError("curl_easy_init() failed");
        return nullptr;
    }
    // An empty file name starts the in-memory cookie engine: the service's cookies live in the
    // shared jar as long as the client and are sent back on later requests of every handle.
    if (curl_easy_setopt(handle, CURLOPT_SHARE, share) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "") != CURLE_OK) {
        logError("Cookie engine start error");
        curl_easy_cleanup(handle);
        return nullptr;
    }
    return handle;
}

// One handle for one transfer, given back to the pool at the end of the scope.
class PooledHandle {
  public:
    PooledHandle() {
        std::lock_guard lock(poolMutex);
        if (!share) {
            return;
        }
        if (!idleHandles.empty()) {
            handle_ = idleHandles.back();
            idleHandles.pop_back();
        } else {
            handle_ = newPoolHandle();
        }
        if (handle_) {
            ++busyHandles;
        }
    }
    ~PooledHandle() {
        if (!handle_) {
            return;
        }
        {
            std::lock_guard lock(poolMutex);
            idleHandles.push_back(handle_);
            --busyHandles;
        }
        poolIdle.notify_all();
    }
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;
    CURL* get() const { return handle_; }

  private:
    CURL* handle_ = nullptr;
};

}  // namespace

bool initHttpClient() {
    std::lock_guard lock(poolMutex);
    if (share) {
        return true;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        logError("curl_global_init() failed");
        return false;
    }
    share = curl_share_init();
    if (!share || curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        logError("curl_share_init() failed");
        if (share) {
            curl_share_cleanup(share);
            share = nullptr;
        }
        curl_global_cleanup();
        return false;
    }
    CURL* first = newPoolHandle();
    if (!first) {
        curl_share_cleanup(share);
        share = nullptr;
        curl_global_cleanup();
        return false;
    }
    trustBundle = buildTrustBundle(first);
    idleHandles.push_back(first);
    return true;
}

void shutdownHttpClient() {
    std::unique_lock lock(poolMutex);
    if (!share) {
        return;
    }
    // Transfers under way end first (each within the time limit, or at once when abandoned).
    poolIdle.wait(lock, [] { return busyHandles == 0; });
    for (CURL* handle : idleHandles) {
        curl_easy_cleanup(handle);
    }
    idleHandles.clear();
    curl_share_cleanup(share);
    share = nullptr;

    trustBundle.clear();
    curl_global_cleanup();
}

void newCorrelationId() {
    static constexpr char hex[] = "0123456789abcdef";
    // One read of the system's generator for the whole id (16 random bytes, one nibble each).
    std::array<unsigned char, 32> random{};
    platform::secureRandomBytes(random.data(), random.size());
    std::array<char, 32> c{};
    for (std::size_t i = 0; i < c.size(); ++i) {
        c[i] = hex[random[i] & 0x0f];
    }
    c[12] = '4';
    c[16] = "89ab"[(random[16] >> 4) & 0x03];
    std::string s(c.begin(), c.end());
    std::string id = s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" +
                     s.substr(16, 4) + "-" + s.substr(20, 12);
    std::lock_guard lock(correlationMutex);
    correlationId = std::move(id);
}

std::string currentCorrelationId() {
    std::lock_guard lock(correlationMutex);
    return correlationId;
}

std::string clientTypeText() {
    auto os = platform::osVersionInfo();
    std::string text = os.productName + " (build " + os.build;
    if (!os.servicePack.empty()) {
        text += ", " + os.servicePack;
    }
    text += ")";
    if (os.is64Bit) {
        text += ", 64-bit edition";
    }
    return text;
}

std::vector<std::string> buildRequestHeaders() {
    static const std::string clientType = clientTypeText();
    return {
        "User-Agent: scrivo middleware",
        "X-Client-Type: " + clientType,
        std::string("X-Client-Version: ") + kProgramVersion,
        "X-Correlation-ID: " + currentCorrelationId(),
        "Content-Type: application/json",
    };
}

void setHttpTimeout(std::chrono::milliseconds limit) {
    timeoutMs = static_cast<long>(limit.count());
}

HttpResponse httpRequest(const std::string& host, const std::string& path,
                         const std::vector<std::string>& headers, const std::string& body) {
    // Kept alive for the transfer even if the installer's copy goes.
    const std::shared_ptr<std::atomic<bool>> abort = abortFlag;
    if (abort && abort->load()) {
        throwAbandoned();  // nothing is sent for work already walked away from
    }
    const bool quiet = path == kQuietPath;
    if (!quiet) {
        logDebug("=== HTTP Request ===");
        logDebug("Headers:");
        for (const auto& h : headers) {
            logDebug("  " + h);
        }
    }
    const PooledHandle pooled;
    if (!pooled.get()) {
        throw InternalErrorException(tr("Network library not initialized"));
    }
    CURL* h = pooled.get();
    // Every per-request option is set afresh below instead of through curl_easy_reset: on this
    // libcurl a reset before the first transfer drops the pending cookie-engine start (cookies
    // are then never sent) and leaks it.
    if (!quiet && !body.empty()) {
        logDebug("Body length: " + std::to_string(body.size()) + " bytes");
        logDebug("Body: " + redactJsonPayload(body));
    }
    const std::string url = "https://" + host + path;
    const std::string proxy = proxyFor(url);

    Slist headerList;
    for (const auto& line : headers) {
        curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
        if (!next) {
            throw InternalErrorException(tr("Network library not initialized"));
        }
        headerList.release();
        headerList.reset(next);
    }
    HttpResponse response;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // A manual proxy left empty means no proxy option at all, like the no-proxy mode: null
    // restores the library's default, which honours the proxy environment.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.empty() ? nullptr : proxy.c_str());
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
#ifdef _WIN32
    // Windows' own trust store decides, as it does for every other program of the machine.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!trustBundle.empty()) {
        curl_blob blob{trustBundle.data(), trustBundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    if (!body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendChunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer.data());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs.load());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The handle is reused: a call without a signal must not keep the previous call's.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abort ? checkAbort : nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, abort ? abort.get() : nullptr);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, abort ? 0L : 1L);

    const auto started = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_SEND_ERROR) {
        // A send error means the request never fully left, so the service has not acted on it.
        // The usual cause is a kept-alive connection the service closed while we were idle:
        // libcurl reconnects silently, but it counts those reconnects over the handle's whole
        // life and after the fifth one fails the request instead ("Connection died, tried 5
        // times"). One more try on a new connection, within what is left of the time limit.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        const long left = timeoutMs.load() - static_cast<long>(spent.count());
        if (left > 0) {
            logMessage(std::string("HTTP send failed (") +
                           (errorBuffer[0] ? errorBuffer.data() : curl_easy_strerror(rc)) +
                           "), trying once more on a new connection",
                       Warning);
            response.body.clear();
            errorBuffer[0] = '\0';
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left);
            curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
            rc = curl_easy_perform(h);
            curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
        }
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The error buffer, header list, body and response text die with this frame; the handle
    // must not keep them.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    response.status = static_cast<std::int32_t>(status);

    if (!quiet) {
        logDebug("=== HTTP Response ===");
        logDebug("Status: " + std::to_string(response.status));
        logDebug("Response body length: " + std::to_string(response.body.size()) + " bytes");
        if (!response.body.empty()) {
            logDebug("Response body: " + redactJsonPayload(response.body));
        }
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        logMessage("HTTP transfer abandoned", Debug);
        throwAbandoned();
    }
    if (rc != CURLE_OK) {
        throwTransferFailure(h, rc, proxy, errorBuffer.data());
    }
    if (response.status < 200 || response.status > 300) {
        logError("=== HTTP ERROR DETAILS ===");
        logError("HTTP Status: " + std::to_string(response.status));
        logError("Response body (" + std::to_string(response.body.size()) + " bytes):");
        logError(redactJsonPayload(response.body));
    } else {
        logDebug("HTTP request successful");
    }
    return response;
}

}  // namespace ovik::pcsign

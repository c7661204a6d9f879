// Per-request cost of HTTPS on loopback against the test signing service, measured in one run:
// the program's reused handle, a new libcurl handle per request, and one curl process per
// request. Prints the medians and their ratios.
#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/http_client.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "sim/service/test_service.h"
#include "tests/support/temp_dir.h"

using namespace ovik::pcsign;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kPath[] = "/sites/default/files/software/Rivazividozerurod.json";

// Calls request once untimed, then times count further calls in microseconds and returns the
// middle of the sorted samples. count must be positive, since the samples are indexed without a
// check.
double medianMicros(int count, const std::function<void()>& request) {
    request();  // warm-up: connection, TLS session, CA cache
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        request();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    // For an even count this is the upper of the two middle values: with 500 samples it is index
    // 250.
    return samples[samples.size() / 2];
}

// This is the libcurl write callback. Returning size * count tells libcurl that every byte was
// taken; without a callback libcurl would write each body to standard output.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

int main() {
    const ovik::pcsign::testing::TempDir folder("bench_http");
    const std::string dir = folder.path().string();
    setenv("SCRIVO_CONFIG_DIR", (dir + "/config").c_str(), 1);
    setenv("SCRIVO_LOG_DIR", (dir + "/log").c_str(), 1);
    ovik::sim::TestService service;
    service.start();
    // This is set before initHttpClient runs. The other two paths are given the same CA directly,
    // through CURLOPT_CAINFO_BLOB and --cacert.
    setenv("SCRIVO_EXTRA_CA", service.caPath().c_str(), 1);
    Settings::get().setProxyConfig(ProxyConfig::NoProxy);
    // If the client fails to start, the program exits with status 1 before anything is measured.
    if (!initHttpClient()) {
        return 1;
    }
    const std::string host = service.host();
    const std::string url = "https://" + host + kPath;
    // The CA is read into memory once, outside the timed loops, so the new-handle path reads no
    // file per request.
    std::ifstream caFile(service.caPath());
    std::stringstream ca;
    ca << caFile.rdbuf();
    const std::string caPem = ca.str();

    // There are 500 samples here, 100 for a new handle and 30 for a curl process: the costlier a
    // sample, the fewer are taken. Any status other than 200 aborts, so a failed request is never
    // timed as a fast one.
    double reused = medianMicros(500, [&] {
        if (httpRequest(host, kPath, {}, "").status != 200) {
            std::abort();
        }
    });
    double fresh = medianMicros(100, [&] {
        CURL* h = curl_easy_init();
        // With CURL_BLOB_NOCOPY libcurl keeps the pointer rather than a copy, so caPem must
        // outlive the handle; it lives until main returns.
        curl_blob blob{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
        if (curl_easy_perform(h) != CURLE_OK) {
            std::abort();
        }
        // The cleanup is inside the timed call, so each sample includes tearing down the
        // connection.
        curl_easy_cleanup(h);
    });
    // -s hides progress, and -f turns an HTTP error into a non-zero exit, which std::system
    // returns, so the loop aborts on it.
    const std::string command = "curl -sf --cacert " + service.caPath() + " -o /dev/null " + url;
    double process = medianMicros(30, [&] {
        if (std::system(command.c_str()) != 0) {
            std::abort();
        }
    });
    shutdownHttpClient();
    service.stop();
    std::string rm = "rm -rf " + dir;
    [[maybe_unused]] int rc = std::system(rm.c_str());

    std::printf("median per request (loopback HTTPS, GET of the versions file)\n");
    std::printf("  reused handle (httpRequest)   %9.1f us\n", reused);
    std::printf("  new handle per request        %9.1f us   %.1fx the reused handle\n", fresh,
                fresh / reused);
    std::printf("  curl process per request      %9.1f us   %.1fx the reused handle\n", process,
                process / reused);
    // For example, 200 us reused and 1100 us new gives 5.5, which is met.
    std::printf("target: new handle at least 5x the reused handle: %s\n",
                fresh / reused >= 5 ? "met" : "NOT met");
    return 0;
}

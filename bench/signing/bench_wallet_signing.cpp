// Wallet signing as a signing tool sees it, measured in one run: the real program (under the
// display) asked over its application pipe for 1, 10 and 100 signatures while the test service's
// wallet confirms at once, against the three service calls of the same consent made directly
// (consent request, one poll, consent and sign). Prints the medians, their ratio and the time per
// document.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backend/auth_api.h"
#include "backend/http_client.h"
#include "backend/sign_api.h"
#include "client/scrivo_client.h"
#include "config/settings.h"
#include "ipc/base64.h"
#include "sim/service/test_service.h"
#include "sim/vreader/vreader_fixture.h"
#include "tests/support/child_program.h"

using namespace ovik::pcsign;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The polling interval the service asks for.
constexpr int kPollMs = 100;

// Runs the action count times and returns the median in milliseconds, or -1 as soon as one run
// returns false. For an even count it takes the upper middle sample; with the seven runs used
// below it is the fourth in sorted order. count must be at least 1, since an empty sample list
// would be indexed.
double medianMillis(int count, const std::function<bool()>& run) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!run()) {
            return -1;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Builds n documents, each with a 32-byte hash whose byte b in document i is (i*31 + b*7) & 0xff.
// For example, document 1 starts 31, 38, 45, so the hashes differ. Each is named "document i.pdf".
std::vector<SignHashData> documents(int n) {
    std::vector<SignHashData> docs;
    for (int i = 0; i < n; ++i) {
        std::string hash(32, '\0');
        for (int b = 0; b < 32; ++b) {
            hash[b] = static_cast<char>((i * 31 + b * 7) & 0xff);
        }
        docs.push_back({hash, "document " + std::to_string(i) + ".pdf"});
    }
    return docs;
}

}  // namespace

int main() {
    sim::ScopedTestFolders folders;
    setenv("SCRIVO_MACHINE_CONFIG_DIR", (folders.root() / "machine").c_str(), 1);
    fs::create_directories(folders.root() / "machine");
    ovik::sim::TestService service;
    service.start();
    setenv("SCRIVO_BACKEND_HOST", service.host().c_str(), 1);
    setenv("SCRIVO_VERSIONS_HOST", service.host().c_str(), 1);
    setenv("SCRIVO_EXTRA_CA", service.caPath().c_str(), 1);
    service.control(
        "/control/account",
        {{"nationalNumber", "55000000501"}, {"firstName", "Anna"}, {"lastName", "Veldan"}});
    // The wallet confirms at once; the first poll already answers Authenticated.
    service.configure(
        {{"scanMs", 0}, {"confirmMs", 0}, {"retryAfter", kPollMs}, {"maxSignatures", 1000}});
    sim::VReaderSimProcess vreader({"--propagation-delay", "20"});
    Settings::get().setAuthenticationMethod(AuthenticationMethod::Wallet);
    Settings::get().setProxyConfig(ProxyConfig::NoProxy);

    // The program's output goes to scrivo.out in the test folder; this process closes its own
    // descriptor once the child has been started.
    const int out = ::open((folders.root() / "scrivo.out").c_str(), O_WRONLY | O_CREAT, 0600);
    const fs::path here = fs::current_path();
    // The program is started from the run folder, and the working directory is restored right
    // after, so paths used here later are unaffected.
    fs::current_path(SCRIVO_RUN_DIR);
    testsupport::ChildProgram scrivo({SCRIVO_BINARY}, out);
    fs::current_path(here);
    ::close(out);
    // Waits up to 600 × 50 ms, about 30 s, for the application pipe. No error is raised if it
    // never appears; the retrieval below is the first check.
    for (int i = 0; i < 600 && !fs::exists(folders.root() / "run" / "scrivoapp"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One retrieval through the program gives the certificate that the bulk signings are asked
    // with. Its JSON holds it base64-encoded under signingCertificate.
    const client::Result retrieved = client::retrieveSignCertificate(0);
    if (retrieved.code != OK) {
        std::fprintf(stderr, "retrieval failed: %d %s\n", retrieved.code,
                     retrieved.message.c_str());
        return 1;
    }
    const std::string certificate = base64Decode(std::string(
        boost::json::parse(retrieved.json).as_object().at("signingCertificate").as_string()));

    // The baseline's own wallet session, opened directly.
    if (!initHttpClient()) {
        return 1;
    }
    // The baseline logs in with its own wallet session, through the same service calls, apart from
    // the program's session.
    const AvailableMeans means = getMeans(AuthenticationSecurityLevel::Substantial);
    const std::string loginPoll = getMeanData(means.sessionId, AuthMean::Wallet);
    pollWallet(loginPoll);
    authenticateWithWallet(means.sessionId, loginPoll);

    // The fifth column is 1.5 × the direct median plus one polling interval. It is printed for
    // comparison only; nothing here is checked against it.
    std::printf("%-10s %12s %12s %8s %22s %14s\n", "documents", "scrivo ms", "service ms", "ratio",
                "1.5 x service + poll", "scrivo ms/doc");
    for (int n : {1, 10, 100}) {
        const auto docs = documents(n);
        std::vector<client::Document> request;
        for (const auto& d : docs) {
            request.push_back({d.hash, d.docName});
        }
        const int runs = 7;
        // The direct baseline: a consent request, then one poll that must already answer
        // Authenticated because the service confirms at once, then consent and sign, which must
        // return one signature per document.
        const double direct = medianMillis(runs, [&] {
            const WalletConsentData consent = getDataToConsentWithWallet(means.sessionId, docs);
            if (pollWallet(consent.pollSessionId).status != WalletPollStatus::Authenticated) {
                return false;
            }
            return consentAndSignHashes(consent.consentSessionId, {}, {}, consent.pollSessionId)
                       .size() == docs.size();
        });
        // The program's side: the whole bulk signing over the application pipe, judged only by its
        // OK code.
        const double endToEnd = medianMillis(runs, [&] {
            const client::Result r = client::bulkSign(certificate, request);
            return r.code == OK;
        });
        // A -1 from either median means a run failed, and the benchmark stops at the first size
        // that fails.
        if (direct < 0 || endToEnd < 0) {
            std::fprintf(stderr, "a signing of %d documents failed\n", n);
            return 1;
        }
        std::printf("%-10d %12.1f %12.1f %8.2f %22.1f %14.2f\n", n, endToEnd, direct,
                    endToEnd / direct, 1.5 * direct + kPollMs, endToEnd / n);
    }
    shutdownHttpClient();
    service.stop();
    return 0;
}

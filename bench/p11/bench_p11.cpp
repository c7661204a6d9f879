// The PKCS#11 module's C_Sign against the same bulk-sign request (one digest) sent by the client
// library that scrivo-client uses, with the real program under the display and the test service's
// wallet confirming at once (target: at most 1.2 times the client's time), measured in one run.
// Prints the medians and their ratio; the two signing paths are timed in turns. (The token's
// enumeration is bench_p11_enum's.)
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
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
#include <utility>
#include <vector>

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

// Times count calls of run and returns the median in ms, or -1 as soon as one call returns false.
// With count 1 this is just that call's time; with 3 samples of 3, 1 and 2 ms the sort gives 1, 2,
// 3 and index 1 picks 2.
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

// The medians of two measurements taken in turns, so that whatever drifts during the run (the
// program's log growing, the machine's other load) weighs on both alike. Negative when a run
// failed.
std::pair<double, double> alternatingMedianMillis(int count, const std::function<bool()>& first,
                                                  const std::function<bool()>& second) {
    // Each pass takes one sample of first and then one of second, so both lists grow in step and
    // keep the same order all through the run.
    std::vector<double> a, b;
    for (int i = 0; i < count; ++i) {
        const double one = medianMillis(1, first);
        const double two = medianMillis(1, second);
        if (one < 0 || two < 0) {
            return {-1, -1};
        }
        a.push_back(one);
        b.push_back(two);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// Gives a different 32-byte value for each i: byte b is (i * 31 + b * 7) & 0xff, so for i = 1 and
// b = 2 it is 31 + 14 = 45.
std::string digest(int i) {
    std::string hash(32, '\0');
    for (int b = 0; b < 32; ++b) {
        hash[b] = static_cast<char>((i * 31 + b * 7) & 0xff);
    }
    return hash;
}

// Asks the module this program links for its function table; every PKCS#11 call below goes through
// that table.
CK_FUNCTION_LIST* module() {
    CK_FUNCTION_LIST* p = nullptr;
    C_GetFunctionList(&p);
    return p;
}

}  // namespace

int main() {
    sim::ScopedTestFolders folders;
    // The variables are set before the child program starts below, so it inherits the test
    // folders, the test service's host and its CA.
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
    service.configure({{"scanMs", 0}, {"confirmMs", 0}, {"retryAfter", 100}});
    sim::VReaderSimProcess vreader({"--propagation-delay", "20"});
    Settings::get().setAuthenticationMethod(AuthenticationMethod::Wallet);
    Settings::get().setProxyConfig(ProxyConfig::NoProxy);

    // The child's output goes to scrivo.out in the test folder, which stays open for the child
    // while this process closes its own copy.
    const int out = ::open((folders.root() / "scrivo.out").c_str(), O_WRONLY | O_CREAT, 0600);
    const fs::path here = fs::current_path();
    // The program is started from SCRIVO_RUN_DIR, and this process then goes back to its own
    // directory.
    fs::current_path(SCRIVO_RUN_DIR);
    testsupport::ChildProgram scrivo({SCRIVO_BINARY}, out);
    fs::current_path(here);
    ::close(out);
    // Waits at most 600 × 50 ms = 30 s for the program's pipe to appear. If it never does, the
    // loop just ends and the retrieval below reports the failure.
    for (int i = 0; i < 600 && !fs::exists(folders.root() / "run" / "scrivoapp"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The retrieval yields the certificate that bulkSign needs, and it is also what the module's
    // key lookup below depends on.
    const client::Result retrieved = client::retrieveSignCertificate(0);
    if (retrieved.code != OK) {
        std::fprintf(stderr, "retrieval failed: %d %s\n", retrieved.code,
                     retrieved.message.c_str());
        return 1;
    }
    // The reply's JSON carries the certificate base64-encoded under signingCertificate; the
    // decoded bytes are what bulkSign is given.
    const std::string certificate = base64Decode(std::string(
        boost::json::parse(retrieved.json).as_object().at("signingCertificate").as_string()));

    CK_FUNCTION_LIST* p = module();
    if (p->C_Initialize(nullptr) != CKR_OK) {
        return 1;
    }
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof(cls)};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    // Opens a session on slot 1 and searches for private keys. Exactly one must be found, or the
    // bench stops.
    if (p->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        p->C_FindObjectsInit(session, &tmpl, 1) != CKR_OK ||
        p->C_FindObjects(session, &key, 1, &found) != CKR_OK || found != 1 ||
        p->C_FindObjectsFinal(session) != CKR_OK) {
        std::fprintf(stderr, "the module does not show the retrieved certificate's key\n");
        return 1;
    }

    const int runs = 21;
    // n is shared by both lambdas, so every call signs a new digest: the first round's client call
    // gets digest(0) and its module call digest(1).
    int n = 0;
    const auto [baseline, throughModule] = alternatingMedianMillis(
        runs,
        [&] {
            return client::bulkSign(certificate, {{digest(n++), ""}}).code == OK;
        },
        [&] {
            // length goes in as the buffer's 132 bytes, and C_Sign sets it to the signature's real
            // size.
            CK_MECHANISM m{CKM_ECDSA, nullptr, 0};
            std::string data = digest(n++);
            CK_BYTE signature[132];
            CK_ULONG length = sizeof(signature);
            return p->C_SignInit(session, &m, key) == CKR_OK &&
                   p->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(data.data()), data.size(),
                             signature, &length) == CKR_OK;
        });
    p->C_CloseSession(session);
    p->C_Finalize(nullptr);
    if (baseline < 0 || throughModule < 0) {
        std::fprintf(stderr, "a signature failed\n");
        return 1;
    }
    std::printf("%-40s %10s %10s %8s %8s\n", "C_Sign, one digest, wallet at once", "client ms",
                "module ms", "ratio", "target");
    // The ratio is the module's median over the client's, to be read against the 1.20 target.
    std::printf("%-40s %10.2f %10.2f %8.2f %8s\n", "", baseline, throughModule,
                throughModule / baseline, "<= 1.20");

    service.stop();
    return 0;
}

// The token's enumeration as a signing tool meets it, with ten remote certificates (five EC P-256,
// five RSA-2048) in the user's store, measured in one run:
// - loaded anew: each round loads the module with dlopen, C_Initialize, the slot list and token,
//   a session, every object found and the attributes pkcs11-tool --list-objects reads of each
//   (lengths first, then values), C_Finalize, dlclose (target: 5 ms). The module stays mapped
//   after its first load, so every round after the first reads the store anew into a new state;
// - first load in a new process: the same in a child forked for each round, so the module is
//   also mapped, relocated and set up anew, as in a tool that starts;
// - the baseline: reading the same ten files and parsing each with OpenSSL's d2i_X509.
// Prints the medians and their ratios to the baseline, timed in turns with it.
//
// Listing never talks to scrivo: the module only looks whether scrivo serves its application
// pipe, so a listening socket of that name stands in for the program. This program links nothing
// of the module's: a process that holds the pipe protocol's own copy cannot load the module, whose
// copy registers the same protobuf descriptors.
#include <dlfcn.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/cert_factory.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCertificates = 10;

// The medians of measurements taken in turns, round after round, so that whatever drifts during
// the run (the machine's other load) weighs on each alike; empty when a run failed.
std::vector<double> medianMillisInTurns(int rounds,
                                        const std::vector<std::function<double()>>& runs) {
    std::vector<std::vector<double>> samples(runs.size());
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const double ms = runs[r]();
            if (ms < 0) {
                return {};
            }
            samples[r].push_back(ms);
        }
    }
    std::vector<double> medians;
    for (auto& s : samples) {
        std::sort(s.begin(), s.end());
        medians.push_back(s[s.size() / 2]);
    }
    return medians;
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One attribute the way pkcs11-tool reads it: its length, then its value.
void readAttribute(CK_FUNCTION_LIST* p, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (p->C_GetAttributeValue(session, object, &a, 1) != CKR_OK ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return;
    }
    std::vector<unsigned char> value(a.ulValueLen);
    a.pValue = value.data();
    p->C_GetAttributeValue(session, object, &a, 1);
}

// What pkcs11-tool --list-objects shows of each kind of object.
const std::vector<CK_ATTRIBUTE_TYPE>& shownOf(CK_OBJECT_CLASS cls) {
    static const std::vector<CK_ATTRIBUTE_TYPE> certificate{
        CKA_CERTIFICATE_TYPE, CKA_LABEL,  CKA_SUBJECT, CKA_ID,        CKA_VALUE,
        CKA_SERIAL_NUMBER,    CKA_ISSUER, CKA_PRIVATE, CKA_MODIFIABLE};
    static const std::vector<CK_ATTRIBUTE_TYPE> key{CKA_KEY_TYPE,
                                                    CKA_LABEL,
                                                    CKA_ID,
                                                    CKA_MODULUS,
                                                    CKA_MODULUS_BITS,
                                                    CKA_PUBLIC_EXPONENT,
                                                    CKA_EC_PARAMS,
                                                    CKA_EC_POINT,
                                                    CKA_ENCRYPT,
                                                    CKA_DECRYPT,
                                                    CKA_SIGN,
                                                    CKA_VERIFY,
                                                    CKA_WRAP,
                                                    CKA_UNWRAP,
                                                    CKA_DERIVE,
                                                    CKA_SENSITIVE,
                                                    CKA_EXTRACTABLE,
                                                    CKA_ALWAYS_SENSITIVE,
                                                    CKA_NEVER_EXTRACTABLE,
                                                    CKA_LOCAL,
                                                    CKA_ALWAYS_AUTHENTICATE,
                                                    CKA_ALLOWED_MECHANISMS,
                                                    CKA_PRIVATE,
                                                    CKA_MODIFIABLE};
    return cls == CKO_CERTIFICATE ? certificate : key;
}

// Loads the module, lists the token as a tool does and unloads it; the time taken in ms, or -1
// when the token did not show every object.
double loadAndList(const std::string& modulePath) {
    const auto start = Clock::now();
    void* module = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return -1;
    }
    auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST* p = nullptr;
    CK_INFO info{};
    CK_SLOT_ID slot = 0;
    CK_ULONG slots = 0;
    CK_SLOT_INFO slotInfo{};
    CK_TOKEN_INFO token{};
    CK_SESSION_HANDLE session = 0;
    if (!get || get(&p) != CKR_OK || p->C_Initialize(nullptr) != CKR_OK ||
        p->C_GetInfo(&info) != CKR_OK || p->C_GetSlotList(CK_TRUE, nullptr, &slots) != CKR_OK ||
        slots != 1 || p->C_GetSlotList(CK_TRUE, &slot, &slots) != CKR_OK ||
        p->C_GetSlotInfo(slot, &slotInfo) != CKR_OK || p->C_GetTokenInfo(slot, &token) != CKR_OK ||
        p->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        p->C_FindObjectsInit(session, nullptr, 0) != CKR_OK) {
        return -1;
    }
    std::vector<CK_OBJECT_HANDLE> objects;
    CK_OBJECT_HANDLE batch[8];
    CK_ULONG found = 0;
    while (p->C_FindObjects(session, batch, 8, &found) == CKR_OK && found > 0) {
        objects.insert(objects.end(), batch, batch + found);
    }
    p->C_FindObjectsFinal(session);
    for (CK_OBJECT_HANDLE object : objects) {
        CK_OBJECT_CLASS cls = 0;
        CK_ATTRIBUTE a{CKA_CLASS, &cls, sizeof(cls)};
        if (p->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) {
            return -1;
        }
        for (CK_ATTRIBUTE_TYPE type : shownOf(cls)) {
            readAttribute(p, session, object, type);
        }
    }
    p->C_CloseSession(session);
    p->C_Finalize(nullptr);
    ::dlclose(module);
    const double ms = millisSince(start);
    return objects.size() == 3 * kCertificates ? ms : -1;
}

// loadAndList in a child forked for it: the time the child measured, or -1.
double loadAndListInNewProcess(const std::string& modulePath) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const double ms = loadAndList(modulePath);
        const ssize_t written = ::write(fds[1], &ms, sizeof(ms));
        ::_exit(written == sizeof(ms) ? 0 : 1);
    }
    ::close(fds[1]);
    double ms = -1;
    if (child < 0 || ::read(fds[0], &ms, sizeof(ms)) != sizeof(ms)) {
        ms = -1;
    }
    ::close(fds[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    return ms;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
    using namespace ovik::pcsign;
    testing::TempDir root("bench-p11-enum");
    const fs::path store = root.path() / "certstore";
    const fs::path run = root.path() / "run";
    fs::create_directories(store);
    fs::create_directories(run);
    ::setenv("SCRIVO_CERTSTORE_DIR", store.c_str(), 1);
    ::setenv("SCRIVO_RUNTIME_DIR", run.c_str(), 1);

    for (int i = 0; i < kCertificates; ++i) {
        testing::CertSpec spec;
        spec.subject = {{"CN", "Holder " + std::to_string(i)},
                        {"serialNumber", "5500000050" + std::to_string(i)}};
        spec.notBefore = std::time(nullptr) - 60;
        spec.notAfter = spec.notBefore + 86400;
        spec.explicitNotAfter = true;
        spec.policies = {"2.999.2.16.901.13.6.5.2.1000"};
        spec.key = i % 2 ? testing::KeyKind::Rsa2048 : testing::KeyKind::P256;
        std::ofstream(store / ("holder" + std::to_string(i) + ".der"), std::ios::binary)
            << testing::makeCert(spec).der;
    }
    // The store's folder changed more than a second ago, as between a retrieval and a listing:
    // the module then trusts the folder's time to tell whether it changed since it was read.
    fs::last_write_time(store, fs::last_write_time(store) - std::chrono::seconds(10));

    const int scrivo = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", (run / "scrivoapp").c_str());
    if (scrivo < 0 || ::bind(scrivo, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(scrivo, 4) != 0) {
        std::perror("the application pipe's stand-in");
        return 1;
    }

    const auto parseWithOpenSsl = [&] {
        const auto start = Clock::now();
        int parsed = 0;
        for (const auto& entry : fs::directory_iterator(store)) {
            const std::string der = readFile(entry.path());
            const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
            X509* x509 = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
            parsed += x509 != nullptr;
            X509_free(x509);
        }
        const double ms = millisSince(start);
        return parsed == kCertificates ? ms : -1;
    };
    const int rounds = 51;
    // The children first: once this process has loaded the module, it stays mapped (it cannot be
    // unloaded) and a child would inherit it.
    const std::vector<double> fresh = medianMillisInTurns(
        rounds, {parseWithOpenSsl, [] { return loadAndListInNewProcess(SCRIVO_P11_MODULE); }});
    const std::vector<double> anew = medianMillisInTurns(
        rounds, {parseWithOpenSsl, [] { return loadAndList(SCRIVO_P11_MODULE); }});
    ::close(scrivo);
    if (anew.empty() || fresh.empty()) {
        std::fprintf(stderr, "the enumeration failed\n");
        return 1;
    }
    std::printf("%-44s %10s %10s %8s %8s\n", "enumeration, 10 certificates", "d2i ms", "module ms",
                "ratio", "target");
    std::printf("%-44s %10.3f %10.3f %8.2f %8s\n", "  loaded anew (dlopen ... dlclose)", anew[0],
                anew[1], anew[1] / anew[0], "<= 5 ms");
    std::printf("%-44s %10.3f %10.3f %8.2f %8s\n", "  first load in a new process", fresh[0],
                fresh[1], fresh[1] / fresh[0], "<= 5 ms");
    return 0;
}

// signHash in process on a SoftHSM2 token against one `pkcs11-tool --sign` process on the same
// token, for an RSA-2048 and a P-256 key: the time of one signature each way, and their ratio.
//
//   bench_pkcs11_sign [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "card/pkcs11_mgr_impl.h"
#include "config/file_logger.h"
#include "tests/support/cert_factory.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ovik::pcsign;
using Clock = std::chrono::steady_clock;

// One module path serves both the manager and pkcs11-tool, so both sides sign through the same
// library and token store.
constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// Appends 2>&1 so error output lands in the returned text too. Throws if popen fails or the
// command ends unsuccessfully, putting the captured output into the message.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        throw std::runtime_error("popen");
    }
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p)) {
        out += buf;
    }
    // pclose returns the wait status, so a non-zero exit code and death by a signal both count as
    // failure.
    if (pclose(p) != 0) {
        throw std::runtime_error(command + " failed: " + out);
    }
    return out;
}

// label is what pkcs11-tool selects with --token-label; reader is the name handed to getSlots.
struct Token {
    std::string label;
    std::string reader;
};

// Makes a certificate of the given key kind and initialises a token in a free slot. It then
// imports the key and writes the certificate, both labelled Authentication, and returns the
// token's label and reader name.
Token addToken(const std::filesystem::path& dir, const std::string& label, testing::KeyKind kind) {
    testing::CertSpec spec;
    spec.key = kind;
    auto cert = testing::makeCert(spec);
    std::string out =
        run("softhsm2-util --init-token --free --label " + label + " --pin 1234 --so-pin 5678");
    // The slot number follows the 19-character marker, hence at + 19. stoul reads it in decimal
    // and stops at the first non-digit, and the reader name prints it in hex: slot 123 becomes
    // "SoftHSM slot ID 0x7b".
    auto at = out.find("reassigned to slot ");
    if (at == std::string::npos) {
        throw std::runtime_error(out);
    }
    std::ostringstream reader;
    reader << "SoftHSM slot ID 0x" << std::hex << std::stoul(out.substr(at + 19));
    const auto key = (dir / (label + ".key")).string(), der = (dir / (label + ".der")).string();
    testing::writeFile(key, cert.keyPem);
    testing::writeFile(der, cert.der);
    // Paths are single-quoted so the shell keeps them whole. The key and certificate share the
    // label Authentication, which --label finds when pkcs11-tool signs.
    run("softhsm2-util --import '" + key + "' --token " + label +
        " --label Authentication --id 01 --pin 1234");
    run(std::string("pkcs11-tool --module ") + kSoftHsm + " --token-label " + label +
        " --login --pin 1234 --write-object '" + der + "' --type cert --label Authentication");
    return {label, reader.str()};
}

// Returns the upper middle of the sorted samples; v must not be empty, so ROUNDS must be at least
// 1.
double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    const testing::TempDir folder("bench_p11");
    const std::filesystem::path& dir = folder.path();
    // The token directory must exist before softhsm2-util initialises a token. SOFTHSM2_CONF is
    // set before any tool or module load, so every one of them uses this scratch store.
    std::filesystem::create_directories(dir / "tokens");
    testing::writeFile((dir / "softhsm2.conf").string(),
                       "directories.tokendir = " + (dir / "tokens").string() +
                           "\nobjectstore.backend = file\nlog.level = ERROR\n");
    setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);

    int status = 0;
    try {
        // Each token is paired with the pkcs11-tool mechanism name for its key kind.
        std::vector<std::pair<Token, const char*>> tokens{
            {addToken(dir, "rsa", testing::KeyKind::Rsa2048), "RSA-PKCS"},
            {addToken(dir, "ec", testing::KeyKind::P256), "ECDSA"}};
        // 32 bytes, the size of a SHA-256 digest; the same bytes go to a file for pkcs11-tool.
        const std::string hash(32, '\x5A');
        testing::writeFile((dir / "hash.bin").string(), hash);

        Pkcs11MgrImpl mgr(kSoftHsm);
        std::vector<std::string> readers;
        for (const auto& [t, m] : tokens) {
            readers.push_back(t.reader);
        }
        // slots.at throws if a reader got no slot; the catch below turns that into status 1.
        const SlotMap slots = mgr.getSlots(readers);

        std::printf("%-6s %22s %22s %8s\n", "key", "signHash in process", "pkcs11-tool process",
                    "ratio");
        for (const auto& [token, mechanism] : tokens) {
            const SlotId slot = slots.at(token.reader);
            ByteView view(reinterpret_cast<const std::uint8_t*>(hash.data()), hash.size());
            // The first signature is not timed, so one-time costs stay out of the samples.
            mgr.signHash(slot, view, "1234");  // warm-up
            std::vector<double> inProcess, tool;
            for (int i = 0; i < rounds; ++i) {
                auto t0 = Clock::now();
                mgr.signHash(slot, view, "1234");
                inProcess.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            // The same work by a separate process: load the module, log in, find the key, sign.
            // (For RSA, pkcs11-tool signs the raw 32 bytes; the manager signs their 51-byte
            // DigestInfo: the same cost for the key.)
            const std::string command =
                std::string("pkcs11-tool --module ") + kSoftHsm + " --token-label " + token.label +
                " --login --pin 1234 --sign -m " + mechanism + " --label Authentication -i '" +
                (dir / "hash.bin").string() + "' -o '" + (dir / "sig.bin").string() +
                "' >/dev/null 2>&1";
            for (int i = 0; i < rounds; ++i) {
                auto t0 = Clock::now();
                // A failed run throws and ends every remaining measurement, but the cleanup below
                // still runs.
                if (std::system(command.c_str()) != 0) {
                    throw std::runtime_error("pkcs11-tool --sign failed");
                }
                tool.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            // For example, 2 ms in process against 40 ms for the tool prints 20.0x.
            const double a = medianMs(inProcess), b = medianMs(tool);
            std::printf("%-6s %19.3f ms %19.3f ms %7.1fx\n", token.label.c_str(), a, b, b / a);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pkcs11_sign: %s\n", e.what());
        status = 1;
    }
    // The error_code overload keeps a failed removal from throwing outside the try, on both the
    // success and the failure path.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}

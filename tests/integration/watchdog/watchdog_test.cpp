// The watchdog program with real processes: a copy that passes every 250 ms and expects the test
// signer, beside stand-in targets signed by that signer, by another one, or not at all. What a
// pass must not do (start a second copy, start a refused file) is checked on the watchdog's own
// logic run in this process, which answers at once instead of after passes that might yet come.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/process.h"
#include "tests/integration/watchdog/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "watchdog/watchdog.h"

#ifdef _WIN32
#include <windows.h>
// (needs windows.h above)
#include <wincrypt.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovik::pcsign::watchdog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pcsign::testing::TempDir;
using testing::ChildProcess;

// How long a test waits for a start it expects. A pass comes every 250 ms, but a loaded
// machine under a sanitizer can hold a process start up for seconds; this only ends a test whose
// start never comes.
constexpr auto kStartLimit = 30s;

enum class Variant { Expected, Other, Unsigned, Tampered };

std::string exe(const std::string& stem) {
    return stem + std::string(platform::kExecutableSuffix);
}

struct Start {
    std::uint32_t pid = 0;
    std::string argv0, cwd;
    int argc = 0;
};

std::vector<Start> readStarts(const fs::path& folder) {
    std::vector<Start> out;
    std::ifstream in(folder / "starts.log");
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        Start s;
        std::string pid, argc;
        std::getline(ss, pid, '|');
        std::getline(ss, s.argv0, '|');
        std::getline(ss, s.cwd, '|');
        std::getline(ss, argc, '|');
        s.pid = static_cast<std::uint32_t>(std::stoul(pid));
        s.argc = std::stoi(argc);
        out.push_back(s);
    }
    return out;
}

// Moves `from` onto `to`, retrying while Windows still holds `to` for a process being torn down.
void moveOnto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!pcsign::testing::eventually([&] {
            fs::rename(from, to, ec);
            return !ec;
        })) {
        FAIL() << "cannot move " << from << " onto " << to << ": " << ec.message();
    }
}

// Puts a stand-in target at `dest` as a new file (new identity), the way an update would: a
// running program is first moved aside, which both platforms allow.
void install(const fs::path& dest, Variant v) {
    fs::path variants = VARIANTS_DIR;
    fs::path staged = dest.string() + ".staged";
    if (fs::exists(dest)) {
        moveOnto(dest, dest.string() + ".old" + std::to_string(std::rand()));
    }
#ifdef _WIN32
    const char* source = v == Variant::Other      ? "other.exe"
                         : v == Variant::Unsigned ? "unsigned.exe"
                                                  : "expected.exe";
    fs::copy_file(variants / source, staged, fs::copy_options::overwrite_existing);
#else
    fs::copy_file(variants / "unsigned", staged, fs::copy_options::overwrite_existing);
    fs::path sig = dest.string() + ".p7s";
    fs::remove(sig);
    if (v != Variant::Unsigned) {
        fs::path stagedSig = staged.string() + ".p7s";
        fs::copy_file(variants / (v == Variant::Other ? "other.p7s" : "expected.p7s"), stagedSig,
                      fs::copy_options::overwrite_existing);
        moveOnto(stagedSig, sig);
    }
#endif
    if (v == Variant::Tampered) {
        // One byte of the signed content changed after signing.
        std::fstream f(staged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(1024);
        char c = 0;
        f.get(c);
        f.seekp(1024);
        f.put(static_cast<char>(c ^ 0x5a));
    }
    moveOnto(staged, dest);
}

class WatchdogTest : public ::testing::Test {
  protected:
#ifdef _WIN32
    // The test signers' CAs become trusted roots of the wine prefix, as the maker's CA is on a
    // real machine; the thumbprint check is what tells the two signers apart.
    static void SetUpTestSuite() {
        HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                          CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        ASSERT_NE(root, nullptr);
        for (const char* name : {"expected-ca.der", "other-ca.der"}) {
            std::ifstream in(fs::path(PKI_DIR) / name, std::ios::binary);
            std::string der((std::istreambuf_iterator<char>(in)), {});
            ASSERT_TRUE(::CertAddEncodedCertificateToStore(
                root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        }
        ::CertCloseStore(root, 0);
    }
#else
    void SetUp() override {
        // The lock of each test's watchdogs lives in a runtime folder of its own.
        ::chmod(runtime_.path().c_str(), 0700);
        runtimeEnv_ = "SCRIVO_RUNTIME_DIR=" + runtime_.path().string();
    }
#endif

    void TearDown() override {
        watchdogs_.clear();
        for (const auto& folder : folders_) {
            for (const auto& s : readStarts(folder)) {
                testing::killProcess(s.pid);
            }
        }
    }

    // A copy of the watchdog in `folder`, started from another working folder.
    ChildProcess& startWatchdog(const fs::path& folder) {
        fs::path copy = folder / exe("scrivoWatchdog");
        if (!fs::exists(copy)) {
            fs::copy_file(WATCHDOG_EXE, copy);
        }
        watchdogs_.push_back(
            std::make_unique<ChildProcess>(copy.string(), runtime_.path().string(), runtimeEnv_));
        EXPECT_TRUE(watchdogs_.back()->started());
        folders_.push_back(folder);
        return *watchdogs_.back();
    }

    bool waitForStarts(const fs::path& folder, std::size_t n) {
        return pcsign::testing::eventually([&] { return readStarts(folder).size() >= n; },
                                           kStartLimit, 10ms);
    }

    // The watchdog's own logic for a copy in `folder`, run in this process: what that copy's next
    // pass finds and does, without waiting for the pass to come. Its signature cache starts empty.
    static Watchdog logicFor(const fs::path& folder) {
        return Watchdog(*platform::parseThumbprint(EXPECTED_SHA1),
                        (folder / exe("scrivoWatchdog")).string());
    }

    TempDir dir_{"wd"};
    fs::path folder_ = dir_.path();
    TempDir runtime_{"wdrun"};
    std::string runtimeEnv_;
    std::vector<std::unique_ptr<ChildProcess>> watchdogs_;
    std::vector<fs::path> folders_;
};

TEST_F(WatchdogTest, StartsTheSignedTargetFromItsFolderOnceAndAgainWhenKilled) {
    install(folder_ / exe("scrivo"), Variant::Expected);
    startWatchdog(folder_);
    ASSERT_TRUE(waitForStarts(folder_, 1));
    auto first = readStarts(folder_).front();
    // The target path as application and only argument; the watchdog's folder as working folder.
    EXPECT_EQ(first.argc, 1);
    EXPECT_TRUE(platform::sameFileName(first.argv0, (folder_ / exe("scrivo")).string()))
        << first.argv0;
    EXPECT_TRUE(fs::equivalent(first.cwd, folder_)) << first.cwd;

    // Running from the target path with a valid signature: counted, not started again.
    Watchdog logic = logicFor(folder_);
    EXPECT_TRUE(logic.targetRunning());
    EXPECT_FALSE(logic.pass());

    testing::killProcess(first.pid);
    ASSERT_TRUE(waitForStarts(folder_, 2)) << "not started again after it was killed";
    EXPECT_TRUE(logic.targetRunning()) << "the new copy is not counted";
    EXPECT_EQ(readStarts(folder_).size(), 2u);
}

TEST_F(WatchdogTest, SecondWatchdogOfTheSessionExitsAtOnceWithZero) {
    install(folder_ / exe("scrivo"), Variant::Expected);
    auto& first = startWatchdog(folder_);
    ASSERT_TRUE(waitForStarts(folder_, 1));  // the first one holds the guard by now

    TempDir other("wd2");
    auto& second = startWatchdog(other.path());
    auto code = second.waitExit(kStartLimit);
    ASSERT_TRUE(code.has_value()) << "the second watchdog keeps running";
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(first.waitExit(0ms).has_value()) << "the first watchdog ended";
    EXPECT_FALSE(fs::exists(other.path() / "starts.log"));
}

TEST_F(WatchdogTest, WithBothNamesPresentOnlyOvikAppIsWatched) {
    install(folder_ / exe("scrivo"), Variant::Expected);
    install(folder_ / exe("OvikApp"), Variant::Expected);
    startWatchdog(folder_);
    ASSERT_TRUE(waitForStarts(folder_, 1));
    auto first = readStarts(folder_).front();
    EXPECT_TRUE(platform::sameFileName(first.argv0, (folder_ / exe("OvikApp")).string()))
        << first.argv0;

    testing::killProcess(first.pid);
    ASSERT_TRUE(waitForStarts(folder_, 2));
    Watchdog logic = logicFor(folder_);
    EXPECT_TRUE(platform::sameFileName(logic.targetPath(), (folder_ / exe("OvikApp")).string()));
    EXPECT_TRUE(logic.targetRunning());
    auto starts = readStarts(folder_);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_TRUE(platform::sameFileName(starts[1].argv0, (folder_ / exe("OvikApp")).string()));
}

TEST_F(WatchdogTest, CopyRunningFromAnotherFolderDoesNotCount) {
    TempDir elsewhere("wdcopy");
    install(elsewhere.path() / exe("scrivo"), Variant::Expected);
    folders_.push_back(elsewhere.path());
    ChildProcess byHand((elsewhere.path() / exe("scrivo")).string(), elsewhere.path().string());
    ASSERT_TRUE(waitForStarts(elsewhere.path(), 1));

    install(folder_ / exe("scrivo"), Variant::Expected);
    startWatchdog(folder_);
    EXPECT_TRUE(waitForStarts(folder_, 1)) << "the copy from elsewhere was taken for the target";
}

struct BadTarget {
    const char* name;
    Variant variant;
    bool folder;  // a folder of the target's name instead of a file
};
void PrintTo(const BadTarget& t, std::ostream* os) {
    *os << t.name;
}

class WatchdogRefusesTest : public WatchdogTest, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(WatchdogRefusesTest, NeverStartsATargetThatFailsTheCheck) {
    if (GetParam().folder) {
        fs::create_directories(folder_ / exe("scrivo"));
    } else {
        install(folder_ / exe("scrivo"), GetParam().variant);
    }
    // Every pass refuses it, the first (which verifies) and the later ones (from the cache).
    Watchdog logic = logicFor(folder_);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_FALSE(logic.targetRunning());
        EXPECT_FALSE(logic.pass()) << "pass " << pass;
    }
    EXPECT_FALSE(fs::exists(folder_ / "starts.log"));
}

INSTANTIATE_TEST_SUITE_P(Targets, WatchdogRefusesTest,
                         ::testing::Values(BadTarget{"Unsigned", Variant::Unsigned, false},
                                           BadTarget{"SignedByAnotherKey", Variant::Other, false},
                                           BadTarget{"ChangedAfterSigning", Variant::Tampered,
                                                     false},
                                           BadTarget{"Folder", Variant::Expected, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, ReplacingTheTargetFileMakesTheCheckRunAgain) {
    install(folder_ / exe("scrivo"), Variant::Other);
    folders_.push_back(folder_);
    Watchdog logic = logicFor(folder_);
    ASSERT_FALSE(logic.pass());

    // The cached "no" belongs to the old file; the new one is verified and started.
    install(folder_ / exe("scrivo"), Variant::Expected);
    ASSERT_TRUE(logic.pass());
    ASSERT_TRUE(waitForStarts(folder_, 1));
    ASSERT_TRUE(pcsign::testing::eventually([&] { return logic.targetRunning(); }, kStartLimit));

    // And the cached "yes" belongs to that file: the old program, no longer running from the
    // target path's file, is not counted, and an unsigned replacement is not started.
    auto running = readStarts(folder_).front();
    install(folder_ / exe("scrivo"), Variant::Unsigned);
    EXPECT_FALSE(logic.targetRunning());
    testing::killProcess(running.pid);
    EXPECT_FALSE(logic.pass());
    EXPECT_EQ(readStarts(folder_).size(), 1u);
}

#ifndef _WIN32
// A package manager updates the program by renaming the new file onto the running one's path; the
// running copy then reads "PATH (deleted)" and is still the program of that path.
TEST_F(WatchdogTest, ProgramUpdatedByRenameWhileRunningIsStillCounted) {
    const fs::path target = folder_ / exe("scrivo");
    install(target, Variant::Expected);
    startWatchdog(folder_);
    ASSERT_TRUE(waitForStarts(folder_, 1));
    const auto running = readStarts(folder_).front();

    const fs::path staged = folder_ / "scrivo.dpkg-new";
    fs::copy_file(fs::path(VARIANTS_DIR) / "unsigned", staged);
    fs::rename(staged, target);  // same content, so the signature beside it still holds
    ASSERT_TRUE(platform::isSignedBy(target.string(), *platform::parseThumbprint(EXPECTED_SHA1)));

    // The updated program is still the one copy: no pass starts another.
    Watchdog logic = logicFor(folder_);
    EXPECT_TRUE(logic.targetRunning());
    EXPECT_FALSE(logic.pass());
    EXPECT_EQ(readStarts(folder_).size(), 1u);

    // Once it ends, the new file is started.
    testing::killProcess(running.pid);
    EXPECT_TRUE(waitForStarts(folder_, 2));
}

TEST_F(WatchdogTest, ExitsWithOneWhenTheGuardCannotBeCreated) {
    // A runtime folder that others may write to is refused, so no lock can be taken.
    ::chmod(runtime_.path().c_str(), 0777);
    install(folder_ / exe("scrivo"), Variant::Expected);
    auto& wd = startWatchdog(folder_);
    auto code = wd.waitExit(kStartLimit);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    EXPECT_FALSE(fs::exists(folder_ / "starts.log"));
}

TEST_F(WatchdogTest, TargetRunningForAnotherUserDoesNotCount) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the target as another user";
    }
    install(folder_ / exe("scrivo"), Variant::Expected);
    ::chmod(folder_.c_str(), 0777);
    fs::path target = folder_ / exe("scrivo");
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (::chdir(folder_.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::execl(target.c_str(), target.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(waitForStarts(folder_, 1));
    startWatchdog(folder_);
    EXPECT_TRUE(waitForStarts(folder_, 2)) << "another user's copy was counted";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}
#endif

// The platform's signature check and the watchdog's cache over it, on the signed stand-ins.
class SignatureTest : public WatchdogTest {};

TEST_F(SignatureTest, ValidSignatureCountsOnlyForTheExpectedSigner) {
    auto expected = platform::parseThumbprint(EXPECTED_SHA1);
    auto other = platform::parseThumbprint(OTHER_SHA1);
    ASSERT_TRUE(expected && other);
    std::string file = (folder_ / exe("target")).string();

    install(file, Variant::Expected);
    EXPECT_TRUE(platform::isSignedBy(file, *expected));
    EXPECT_FALSE(platform::isSignedBy(file, *other));
    // A valid signature by another certificate is refused by the thumbprint alone.
    install(file, Variant::Other);
    EXPECT_TRUE(platform::isSignedBy(file, *other));
    EXPECT_FALSE(platform::isSignedBy(file, *expected));
    for (Variant bad : {Variant::Unsigned, Variant::Tampered}) {
        install(file, bad);
        EXPECT_FALSE(platform::isSignedBy(file, *expected));
    }
    EXPECT_FALSE(platform::isSignedBy((folder_ / "absent").string(), *expected));
}

TEST_F(SignatureTest, CacheVerifiesAgainOnlyWhenTheFileChanges) {
    SignatureCache cache(*platform::parseThumbprint(EXPECTED_SHA1));
    std::string file = (folder_ / exe("target")).string();
    install(file, Variant::Expected);
    EXPECT_TRUE(cache.check(file));
    EXPECT_TRUE(cache.check(file));
    EXPECT_EQ(cache.verifications(), 1u);

    install(file, Variant::Unsigned);
    EXPECT_FALSE(cache.check(file));
    EXPECT_FALSE(cache.check(file));
    EXPECT_EQ(cache.verifications(), 2u);

    fs::remove(file);
    EXPECT_FALSE(cache.check(file)) << "a missing file fails without a verification";
    fs::create_directories(file);
    EXPECT_FALSE(cache.check(file)) << "a folder fails without a verification";
    EXPECT_EQ(cache.verifications(), 2u);
}

TEST(Thumbprint, ParsesFortyHexDigitsOnly) {
    auto t =
        platform::parseThumbprint("00:11:22:33:44:55:66:77:88:99:aa:BB:cc:DD:ee:FF:01:23:45:67");
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)[0], 0x00);
    EXPECT_EQ((*t)[10], 0xaa);
    EXPECT_EQ((*t)[19], 0x67);
    EXPECT_TRUE(platform::parseThumbprint("00112233445566778899aabbccddeeff01234567"));
    for (const char* bad :
         {"", "0011", "00112233445566778899aabbccddeeff0123456",
          "00112233445566778899aabbccddeeff012345678", "00112233445566778899aabbccddeeff0123456g",
          "0:011223344556677889"
          "9aabbccddeeff01234567"}) {
        EXPECT_FALSE(platform::parseThumbprint(bad)) << bad;
    }
}

// The pieces of the start-up, on the path forms of each platform.
TEST(WatchdogPaths, FolderAndJoin) {
    EXPECT_EQ(folderOf(R"(C:\Program Files\scrivo\scrivoWatchdog.exe)"),
              R"(C:\Program Files\scrivo)");
    EXPECT_EQ(folderOf("/usr/lib/scrivo/scrivoWatchdog"), "/usr/lib/scrivo");
    EXPECT_EQ(folderOf("scrivoWatchdog"), "");
    EXPECT_EQ(folderOf(R"(C:/mixed\sep/x.exe)"), R"(C:/mixed\sep)");
    EXPECT_EQ(joinPath("", "scrivo.exe"), "scrivo.exe");
    EXPECT_EQ(joinPath(R"(C:\)", "scrivo.exe"), R"(C:\scrivo.exe)");
    EXPECT_EQ(joinPath("/", "scrivo"), "/scrivo");
    EXPECT_EQ(joinPath("dir", "x"), std::string("dir") + platform::kPathSeparator + "x");
}

}  // namespace
}  // namespace ovik::pcsign::watchdog

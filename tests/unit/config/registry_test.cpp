/*
 * Exercises a file-backed registry in which each hive is a text file under a folder named by an
 * environment variable. The read, write, create, list and delete calls return 0 on success or a
 * number from winerr on failure. The fixture points both hives into a fresh temporary folder
 * before each test, so every case starts with no hive files. Behaviour is checked through the
 * public calls and, where the on-disk form matters, by reading the user hive's file directly.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/win_error.h"
#include "temp_dir.h"

namespace ovik::pcsign::platform::registry {
namespace {

namespace fs = std::filesystem;
using ovik::pcsign::testing::readFile;
using ovik::pcsign::testing::TempDir;
using ovik::pcsign::testing::writeFile;

// Key used by most cases; other lookups spell it in different letter case to show that key paths
// match regardless of case.
constexpr std::string_view kKey = "SOFTWARE\\OVIK\\Penhold";

class RegistryTest : public ::testing::Test {
  protected:
    // Both variables are set before any registry call, so the user hive resolves to
    // user/registry.ini and the machine hive to machine/registry.ini inside this test's temporary
    // folder; the errors test later repoints the user one.
    void SetUp() override {
        ::setenv("SCRIVO_CONFIG_DIR", (dir_.path() / "user").c_str(), 1);
        ::setenv("SCRIVO_MACHINE_CONFIG_DIR", (dir_.path() / "machine").c_str(), 1);
    }
    fs::path userFile() const { return dir_.path() / "user" / "registry.ini"; }
    fs::path machineFile() const { return dir_.path() / "machine" / "registry.ini"; }
    TempDir dir_;
};

// Value text with quotes, backslashes, a newline and a non-ASCII character must survive a write
// and a read, so the file format has to escape them. 0xFFFFFFFF checks that the full 32-bit range
// of a dword survives.
TEST_F(RegistryTest, StringsAndDwordsRoundTripWithNamesIgnoringCase) {
    ASSERT_EQ(writeString(Hive::CurrentUser, kKey, "log_level", "DEBUG"), 0u);
    ASSERT_EQ(writeDword(Hive::CurrentUser, "Software\\Adobe\\Reader", "bEnable", 0xFFFFFFFF), 0u);
    ASSERT_EQ(writeString(Hive::CurrentUser, kKey, "odd \"name\"\\", "line1\nline2 \"q\" \\ é"),
              0u);

    std::string s;
    EXPECT_EQ(readString(Hive::CurrentUser, "software\\ovik\\PENHOLD", "LOG_LEVEL", s), 0u);
    EXPECT_EQ(s, "DEBUG");
    EXPECT_EQ(readString(Hive::CurrentUser, kKey, "odd \"name\"\\", s), 0u);
    EXPECT_EQ(s, "line1\nline2 \"q\" \\ é");
    std::uint32_t d = 0;
    EXPECT_EQ(readDword(Hive::CurrentUser, "SOFTWARE\\Adobe\\Reader", "benable", d), 0u);
    EXPECT_EQ(d, 0xFFFFFFFFu);

    // Overwriting keeps one value, under the spelling it was created with.
    ASSERT_EQ(writeString(Hive::CurrentUser, kKey, "LOG_LEVEL", "WARNING"), 0u);
    EXPECT_EQ(readString(Hive::CurrentUser, kKey, "log_level", s), 0u);
    EXPECT_EQ(s, "WARNING");
    // The file is inspected directly because reads alone cannot show which spelling was kept; the
    // second check proves that no duplicate entry under the upper-case name was added.
    const std::string text = readFile(userFile());
    EXPECT_NE(text.find("\"log_level\"=\"WARNING\""), std::string::npos) << text;
    EXPECT_EQ(text.find("LOG_LEVEL"), std::string::npos) << text;
}

// A missing key or value gives kFileNotFound, a read of the wrong type gives kUnsupportedType in
// both directions, and any change to the machine hive gives kAccessDenied.
TEST_F(RegistryTest, ErrorsUseTheWin32Numbers) {
    std::string s;
    std::uint32_t d = 0;
    EXPECT_EQ(readString(Hive::CurrentUser, kKey, "log_level", s), winerr::kFileNotFound);
    ASSERT_EQ(writeDword(Hive::CurrentUser, kKey, "number", 7), 0u);
    EXPECT_EQ(readString(Hive::CurrentUser, kKey, "absent", s), winerr::kFileNotFound);
    EXPECT_EQ(readString(Hive::CurrentUser, kKey, "number", s), winerr::kUnsupportedType);
    ASSERT_EQ(writeString(Hive::CurrentUser, kKey, "text", "x"), 0u);
    EXPECT_EQ(readDword(Hive::CurrentUser, kKey, "text", d), winerr::kUnsupportedType);
    EXPECT_EQ(writeString(Hive::LocalMachine, kKey, "log_level", "DEBUG"), winerr::kAccessDenied);
    EXPECT_EQ(createKey(Hive::LocalMachine, kKey), winerr::kAccessDenied);
    // An empty path, a leading or trailing separator, an empty component between two separators
    // and a control character are each rejected with kBadPathname, both when creating and when
    // reading.
    for (std::string_view bad : {"", "\\SOFTWARE", "SOFTWARE\\", "SOFTWARE\\\\OVIK", "A\nB"}) {
        EXPECT_EQ(createKey(Hive::CurrentUser, bad), winerr::kBadPathname) << bad;
        EXPECT_EQ(readString(Hive::CurrentUser, bad, "v", s), winerr::kBadPathname) << bad;
    }
    // A single component of 256 characters is rejected too, so component length is capped below
    // that.
    EXPECT_EQ(createKey(Hive::CurrentUser, "A\\" + std::string(256, 'k')), winerr::kBadPathname);
    // The folder of the hive cannot be created.
    writeFile(dir_.path() / "blocked", "file");
    ::setenv("SCRIVO_CONFIG_DIR", (dir_.path() / "blocked" / "sub").c_str(), 1);
    // With a plain file at "blocked", the hive folder "blocked/sub" cannot be made; only a nonzero
    // result is checked, not which error number comes back.
    EXPECT_NE(createKey(Hive::CurrentUser, kKey), 0u);
    EXPECT_NE(writeString(Hive::CurrentUser, kKey, "v", "x"), 0u);
}

// The machine file is written by hand with a leading comment line, CRLF line ends and a hex dword,
// so parsing must accept all three; dword:0000002a reads back as 42. The user hive has no file at
// all, which shows the two hives keep separate data.
TEST_F(RegistryTest, MachineHiveIsReadFromItsOwnFile) {
    writeFile(machineFile(),
              "; installed by the administrator\n[SOFTWARE\\OVIK\\Penhold]\r\n"
              "\"log_level\"=\"WARNING\"\r\n\"n\"=dword:0000002a\r\n");
    std::string s;
    std::uint32_t d = 0;
    EXPECT_EQ(readString(Hive::LocalMachine, kKey, "log_level", s), 0u);
    EXPECT_EQ(s, "WARNING");
    EXPECT_EQ(readDword(Hive::LocalMachine, kKey, "n", d), 0u);
    EXPECT_EQ(d, 42u);
    EXPECT_EQ(readString(Hive::CurrentUser, kKey, "log_level", s), winerr::kFileNotFound);
}

// A write rewrites the whole file, yet comment lines, unparsable lines, a dword with bad hex and
// values it never touched must survive, and the new key gets a section of its own.
TEST_F(RegistryTest, WritesKeepLinesTheyDoNotUnderstandAndLeaveNoTemporaryFiles) {
    writeFile(userFile(),
              "; comment\n[SOFTWARE\\OVIK\\scrivo]\ngarbage line\n\"bad\"=dword:zz\n"
              "\"AdobeConfiguredInstallationId\"=\"abc\"\n");
    ASSERT_EQ(writeString(Hive::CurrentUser, kKey, "log_level", "ERROR"), 0u);
    const std::string text = readFile(userFile());
    for (const char* kept :
         {"; comment", "garbage line", "\"bad\"=dword:zz",
          "\"AdobeConfiguredInstallationId\"=\"abc\"", "[SOFTWARE\\OVIK\\Penhold]"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    std::string s;
    // The malformed dword line is kept as text but never becomes a value, so reading it finds
    // nothing.
    EXPECT_EQ(readString(Hive::CurrentUser, "SOFTWARE\\OVIK\\scrivo", "bad", s),
              winerr::kFileNotFound);
    // Only the data file and its lock file may be left in the folder; any other name would be a
    // leftover temporary file from the write.
    for (const auto& entry : fs::directory_iterator(dir_.path() / "user")) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "registry.ini" || name == "registry.ini.lock") << name;
    }
    // The rewritten file must be readable and writable by its owner alone.
    EXPECT_EQ(fs::status(userFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RegistryTest, KeysSubkeysAndDeletion) {
    ASSERT_EQ(createKey(Hive::CurrentUser, kKey), 0u);
    // Writing under a path creates each missing key along it without separate createKey calls.
    ASSERT_EQ(
        writeDword(Hive::CurrentUser, "SOFTWARE\\Adobe\\Acrobat Reader\\DC\\Security", "a", 1), 0u);
    ASSERT_EQ(writeDword(Hive::CurrentUser, "SOFTWARE\\Adobe\\Adobe Acrobat\\DC", "a", 1), 0u);
    ASSERT_EQ(writeDword(Hive::CurrentUser, "SOFTWARE\\Adobe\\Acrobat Reader\\11.0", "a", 1), 0u);
    std::vector<std::string> names;
    // Only direct children come back, each once, under the spelling they were created with.
    ASSERT_EQ(listSubkeys(Hive::CurrentUser, "SOFTWARE\\Adobe", names), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"Acrobat Reader", "Adobe Acrobat"}));
    ASSERT_EQ(listSubkeys(Hive::CurrentUser, "software\\adobe\\acrobat reader", names), 0u);
    // The order is creation order, not sorted: "DC" was created before "11.0", and a sorted list
    // would put "11.0" first.
    EXPECT_EQ(names, (std::vector<std::string>{"DC", "11.0"}));
    // A key that exists only as a parent of others still exists.
    EXPECT_EQ(listSubkeys(Hive::CurrentUser, "SOFTWARE", names), 0u);
    // A path below an existing key that was never created still reports kFileNotFound.
    EXPECT_EQ(listSubkeys(Hive::CurrentUser, "SOFTWARE\\Nothing", names), winerr::kFileNotFound);

    // Value names match regardless of case for deletion too; a second delete of the same value
    // then finds nothing.
    EXPECT_EQ(deleteValue(Hive::CurrentUser, "SOFTWARE\\Adobe\\Adobe Acrobat\\DC", "A"), 0u);
    std::uint32_t d;
    EXPECT_EQ(readDword(Hive::CurrentUser, "SOFTWARE\\Adobe\\Adobe Acrobat\\DC", "a", d),
              winerr::kFileNotFound);
    EXPECT_EQ(deleteValue(Hive::CurrentUser, "SOFTWARE\\Adobe\\Adobe Acrobat\\DC", "a"),
              winerr::kFileNotFound);
}

// Writers in several threads (each its own read-modify-write) lose nothing.
TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    // Four threads each write 25 distinct names, so 100 values must exist afterwards; thread 2's
    // eighth write, for example, is "v2_7" holding 2007. A lost update would show up as
    // kFileNotFound on the read-back.
    constexpr int kThreads = 4;
    constexpr int kValues = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kValues; ++i) {
                writeDword(Hive::CurrentUser, kKey,
                           "v" + std::to_string(t) + "_" + std::to_string(i),
                           static_cast<std::uint32_t>(t * 1000 + i));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kValues; ++i) {
            std::uint32_t d = 0;
            ASSERT_EQ(readDword(Hive::CurrentUser, kKey,
                                "v" + std::to_string(t) + "_" + std::to_string(i), d),
                      0u);
            EXPECT_EQ(d, static_cast<std::uint32_t>(t * 1000 + i));
        }
    }
}

}  // namespace
}  // namespace ovik::pcsign::platform::registry

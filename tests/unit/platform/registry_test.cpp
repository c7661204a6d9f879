// Registry values as the logger and the signing-tool integration use them, on the system registry
// (Windows) and on the hive files (Linux); the hive files' own behaviour last.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ovik::pcsign::platform::registry {
namespace {

using testing::uniqueName;

// Fixture for every registry test. On Windows the tests write to the real registry under
// SOFTWARE\scrivo-test\<leaf_>, and TearDown removes that leaf again. Elsewhere each test gets
// fresh user and machine hive folders, and SetUp points the registry code at them through
// environment variables.
class RegistryTest : public ::testing::Test {
  protected:
#ifdef _WIN32
    // Keys of the prefix's registry, removed again afterwards.
    void TearDown() override {
        // Both roots and both views (default and 32-bit) are visited, because a test may write
        // through Hive::LocalMachine32. Cleaning each of the four places removes whatever any test
        // left behind.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_32KEY)}) {
                HKEY parent = nullptr;
                // If no test created the shared parent key in this root and view, the open fails
                // and there is nothing to delete.
                if (::RegOpenKeyExW(root, L"SOFTWARE\\scrivo-test", 0, KEY_ALL_ACCESS | view,
                                    &parent) == ERROR_SUCCESS) {
                    // A char-by-char widening is enough here, because leaf_ comes from uniqueName
                    // and holds only ASCII.
                    std::wstring leaf(leaf_.begin(), leaf_.end());
                    ::RegDeleteTreeW(parent, leaf.c_str());
                    ::RegCloseKey(parent);
                }
            }
        }
    }
#else
    // Each test gets hive files of its own.
    void SetUp() override {
        ::setenv("SCRIVO_CONFIG_DIR", (user_.path()).c_str(), 1);
        ::setenv("SCRIVO_MACHINE_CONFIG_DIR", (machine_.path()).c_str(), 1);
    }
    // Unsetting the variables keeps later code from reaching the folders, which the TempDir
    // members delete when the fixture is destroyed after TearDown.
    void TearDown() override {
        ::unsetenv("SCRIVO_CONFIG_DIR");
        ::unsetenv("SCRIVO_MACHINE_CONFIG_DIR");
    }
    // The user hive's file, which tests seed by hand or read back to check how values were
    // written.
    std::filesystem::path userFile() const {
        return user_.path() / "registry.ini";
    }
    // The machine hive's file, where a test plays the administrator, since the program cannot
    // write to it.
    std::filesystem::path machineFile() const {
        return machine_.path() / "registry.ini";
    }
    // A new pair of temporary folders for each test, because gtest builds a new fixture for every
    // test.
    testing::TempDir user_{"hkcu"}, machine_{"hklm"};
#endif
    // Unique per test and per process (pid plus counter), so parallel test processes sharing one
    // Windows registry never touch each other's keys.
    std::string leaf_ = uniqueName("reg");
    std::string key_ = "SOFTWARE\\scrivo-test\\" + leaf_;
};

// Runs on both platforms, so the hive files must give the same results as the system registry.
TEST_F(RegistryTest, StringsAndDwordsRoundTrip) {
    const Hive hkcu = Hive::CurrentUser;
    ASSERT_EQ(writeString(hkcu, key_, "log_level", "WARNING"), winerr::kSuccess);
    // The parent key cPubSec does not exist yet; the write creates it. 0xFFFFFFFF checks that the
    // top bit survives and the value is not sign-extended or cut.
    ASSERT_EQ(writeDword(hkcu, key_ + "\\cPubSec", "iAPIndex", 0xFFFFFFFFu), winerr::kSuccess);
    // Non-ASCII UTF-8 bytes must come back byte for byte.
    ASSERT_EQ(writeString(hkcu, key_, "place", "Br\xC3\xBCssel \xE2\x82\xAC"), winerr::kSuccess);

    std::string text;
    std::uint32_t dword = 0;
    ASSERT_EQ(readString(hkcu, key_, "log_level", text), winerr::kSuccess);
    EXPECT_EQ(text, "WARNING");
    // Value names compare without regard to case.
    ASSERT_EQ(readString(hkcu, key_, "LOG_LEVEL", text), winerr::kSuccess);
    EXPECT_EQ(text, "WARNING");
    ASSERT_EQ(readDword(hkcu, key_ + "\\cPubSec", "iAPIndex", dword), winerr::kSuccess);
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    ASSERT_EQ(readString(hkcu, key_, "place", text), winerr::kSuccess);
    EXPECT_EQ(text, "Br\xC3\xBCssel \xE2\x82\xAC");

    // Overwriting replaces; a string ends at its first zero, as REG_SZ does.
    ASSERT_EQ(writeString(hkcu, key_, "log_level", std::string("DEBUG\0tail", 10)),
              winerr::kSuccess);
    ASSERT_EQ(readString(hkcu, key_, "log_level", text), winerr::kSuccess);
    EXPECT_EQ(text, "DEBUG");
    // An empty string is a value that exists: reading it succeeds with "" rather than reporting a
    // missing value.
    ASSERT_EQ(writeString(hkcu, key_, "empty", ""), winerr::kSuccess);
    ASSERT_EQ(readString(hkcu, key_, "empty", text), winerr::kSuccess);
    EXPECT_EQ(text, "");
}

TEST_F(RegistryTest, BinaryValuesKeepEveryByte) {
    const Hive hkcu = Hive::CurrentUser;
    const std::string key = key_ + "\\cASPKI";
    // Each case is written over the same value name sURL, so every write also replaces the
    // previous case's bytes.
    const std::string cases[] = {
        std::string("http://tsa.example/tsp\0", 23),         // text and its terminating zero
        std::string("A\0B\0\0C", 6),                         // zeros inside, runs of them
        std::string("\x00\x01\x7F\x80\xFE\xFF\x0A\x0D", 8),  // every kind of byte
        std::string(),                                       // the empty value
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        ASSERT_EQ(writeBinary(hkcu, key, "sURL", bytes), winerr::kSuccess);
        // The read must replace "stale" completely, which matters most for the empty case.
        std::string read = "stale";
        // The read uses "SURL" for the value written as "sURL", so binary value names also ignore
        // case.
        ASSERT_EQ(readBinary(hkcu, key, "SURL", read), winerr::kSuccess);
        EXPECT_EQ(read, bytes);
    }
    // A value beside it is not disturbed by the rewrites.
    ASSERT_EQ(writeBinary(hkcu, key, "other", std::string("\0", 1)), winerr::kSuccess);
    // The plain literal "xyz" becomes three bytes with no terminating zero.
    ASSERT_EQ(writeBinary(hkcu, key, "sURL", "xyz"), winerr::kSuccess);
    std::string read;
    ASSERT_EQ(readBinary(hkcu, key, "other", read), winerr::kSuccess);
    EXPECT_EQ(read, std::string("\0", 1));
    ASSERT_EQ(readBinary(hkcu, key, "sURL", read), winerr::kSuccess);
    EXPECT_EQ(read, "xyz");
}

// Only the first read of each kind may fail without changing its output: text and dword keep
// "untouched" and 7 through every failure below.
TEST_F(RegistryTest, MissingKeysValuesAndWrongTypesAreReported) {
    const Hive hkcu = Hive::CurrentUser;
    std::string text = "untouched";
    std::uint32_t dword = 7;
    EXPECT_EQ(readString(hkcu, key_, "log_level", text), winerr::kFileNotFound);
    EXPECT_EQ(readDword(hkcu, key_, "n", dword), winerr::kFileNotFound);
    // The machine hive is empty for this key on both platforms, so a missing machine value reads
    // as not found.
    EXPECT_EQ(readString(Hive::LocalMachine, key_, "AdobePluginInstallationId", text),
              winerr::kFileNotFound);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(dword, 7u);

    // A key that exists but holds no such value still reports kFileNotFound, like a missing key.
    ASSERT_EQ(createKey(hkcu, key_), winerr::kSuccess);
    EXPECT_EQ(readString(hkcu, key_, "log_level", text), winerr::kFileNotFound);
    ASSERT_EQ(writeDword(hkcu, key_, "n", 1), winerr::kSuccess);
    ASSERT_EQ(writeString(hkcu, key_, "s", "x"), winerr::kSuccess);
    // A value of another type is reported as kUnsupportedType, not converted: the DWORD n is not
    // read as text, and the string s is not read as a number.
    EXPECT_EQ(readString(hkcu, key_, "n", text), winerr::kUnsupportedType);
    EXPECT_EQ(readDword(hkcu, key_, "s", dword), winerr::kUnsupportedType);

    // Binary values against the other two types, both ways.
    std::string bytes = "untouched";
    EXPECT_EQ(readBinary(hkcu, key_, "b", bytes), winerr::kFileNotFound);
    // A missing value and a missing key give the same code.
    EXPECT_EQ(readBinary(hkcu, key_ + "\\absent", "b", bytes), winerr::kFileNotFound);
    ASSERT_EQ(writeBinary(hkcu, key_, "b", std::string("x\0", 2)), winerr::kSuccess);
    EXPECT_EQ(readBinary(hkcu, key_, "s", bytes), winerr::kUnsupportedType);
    EXPECT_EQ(readBinary(hkcu, key_, "n", bytes), winerr::kUnsupportedType);
    EXPECT_EQ(bytes, "untouched");
    EXPECT_EQ(readString(hkcu, key_, "b", text), winerr::kUnsupportedType);
    EXPECT_EQ(readDword(hkcu, key_, "b", dword), winerr::kUnsupportedType);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(dword, 7u);
    // Writing another type replaces the value and its type.
    ASSERT_EQ(writeString(hkcu, key_, "b", "now text"), winerr::kSuccess);
    EXPECT_EQ(readBinary(hkcu, key_, "b", bytes), winerr::kUnsupportedType);
    ASSERT_EQ(writeBinary(hkcu, key_, "s", "now bytes"), winerr::kSuccess);
    EXPECT_EQ(readString(hkcu, key_, "s", text), winerr::kUnsupportedType);
    ASSERT_EQ(readBinary(hkcu, key_, "s", bytes), winerr::kSuccess);
    EXPECT_EQ(bytes, "now bytes");

    EXPECT_EQ(deleteValue(hkcu, key_, "n"), winerr::kSuccess);
    EXPECT_EQ(readDword(hkcu, key_, "n", dword), winerr::kFileNotFound);
    // Deleting again, or deleting from a key that does not exist, reports kFileNotFound rather
    // than success.
    EXPECT_EQ(deleteValue(hkcu, key_, "n"), winerr::kFileNotFound);
    EXPECT_EQ(deleteValue(hkcu, key_ + "\\absent", "n"), winerr::kFileNotFound);

    // An empty path, a leading or trailing backslash, and an empty component between two
    // backslashes are all rejected with kBadPathname. This holds for reads and writes of both
    // kinds.
    for (const char* bad : {"", "\\SOFTWARE", "SOFTWARE\\", "SOFTWARE\\\\OVIK"}) {
        EXPECT_EQ(readString(hkcu, bad, "v", text), winerr::kBadPathname) << bad;
        EXPECT_EQ(writeString(hkcu, bad, "v", "x"), winerr::kBadPathname) << bad;
        EXPECT_EQ(readBinary(hkcu, bad, "v", text), winerr::kBadPathname) << bad;
        EXPECT_EQ(writeBinary(hkcu, bad, "v", "x"), winerr::kBadPathname) << bad;
    }
}

// Only direct children are listed. c1 exists only because a value was written below it, and
// c1\deeper does not appear.
TEST_F(RegistryTest, SubkeysAreListed) {
    const Hive hkcu = Hive::CurrentUser;
    ASSERT_EQ(createKey(hkcu, key_ + "\\c0"), winerr::kSuccess);
    ASSERT_EQ(writeString(hkcu, key_ + "\\c1\\deeper", "v", "x"), winerr::kSuccess);
    std::vector<std::string> names;
    ASSERT_EQ(listSubkeys(hkcu, key_, names), winerr::kSuccess);
    std::sort(names.begin(), names.end());  // Windows lists them in its own order
    EXPECT_EQ(names, (std::vector<std::string>{"c0", "c1"}));
    // names may hold the earlier list here. Only the returned code is checked.
    EXPECT_EQ(listSubkeys(hkcu, key_ + "\\absent", names), winerr::kFileNotFound);
}

#ifdef _WIN32
// A 32-bit installer's machine values live in the 32-bit view; the program (64-bit) must look
// there for them.
TEST_F(RegistryTest, ThirtyTwoBitViewOfTheMachineHiveIsSeparate) {
    // Writes through the 32-bit view, which TearDown also cleans.
    ASSERT_EQ(writeString(Hive::LocalMachine32, key_, "AdobePluginInstallationId", "id-32"),
              winerr::kSuccess);
    std::string text;
    ASSERT_EQ(readString(Hive::LocalMachine32, key_, "AdobePluginInstallationId", text),
              winerr::kSuccess);
    EXPECT_EQ(text, "id-32");
    // The same key in the default view stays empty, so the two views really are kept apart.
    EXPECT_EQ(readString(Hive::LocalMachine, key_, "AdobePluginInstallationId", text),
              winerr::kFileNotFound);
}
#else
// The machine hive is the administrator's file; the program only reads it.
TEST_F(RegistryTest, MachineHiveIsReadOnlyForTheProgram) {
    // Both machine hives refuse every write, including createKey on a key that does not exist,
    // with kAccessDenied.
    for (Hive machine : {Hive::LocalMachine, Hive::LocalMachine32}) {
        EXPECT_EQ(writeString(machine, key_, "log_level", "DEBUG"), winerr::kAccessDenied);
        EXPECT_EQ(createKey(machine, key_), winerr::kAccessDenied);
        EXPECT_EQ(writeBinary(machine, key_, "sURL", "x"), winerr::kAccessDenied);
    }
}

// Binary values are hex lines as in a .reg export, both ways; the typed forms ("hex(2):" and
// the like) and broken lines are not understood, and stay in the file as they were.
TEST_F(RegistryTest, HexLinesOfAHandWrittenHiveAreBinaryValues) {
    // Lines the parser must skip: a typed hex(2) form, a non-hex digit, a trailing comma, and a
    // byte of three digits. They must still be in the file, unchanged, after a write.
    const char* const kept[] = {
        "\"expand\"=hex(2):25,00,00,00",
        "\"odd\"=hex:4g,00",
        "\"trailing\"=hex:41,",
        "\"wide\"=hex:141",
    };
    {
        // Written by hand with CRLF line endings and a leading comment, the way a .reg export
        // might look.
        std::ofstream hive(user_.path() / "registry.ini", std::ios::binary);
        hive << "; exported by hand\r\n[" << key_ << "]\r\n"
             << "\"sURL\"=hex:68,74,74,70,00\r\n"
             << "\"Mixed\"=hex:4A,ff,0,7\r\n"
             << "\"empty\"=hex:\r\n";
        for (const char* line : kept) {
            hive << line << "\r\n";
        }
    }
    const Hive hkcu = Hive::CurrentUser;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // "mixed" is looked up under another case than "Mixed" in the file. That line also mixes upper
    // and lower case hex digits and uses single-digit bytes ("0", "7"), which must read as 0x00
    // and 0x07. "hex:" with no bytes is an empty value.
    const Case cases[] = {
        {"sURL", std::string("http\0", 5)},
        {"mixed", std::string("\x4A\xFF\x00\x07", 4)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        std::string bytes = "stale";
        ASSERT_EQ(readBinary(hkcu, key_, c.name, bytes), winerr::kSuccess) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
    std::string bytes;
    for (const char* name : {"expand", "odd", "trailing", "wide"}) {
        // Lines that cannot be parsed count as absent values (kFileNotFound), not as errors.
        EXPECT_EQ(readBinary(hkcu, key_, name, bytes), winerr::kFileNotFound) << name;
    }

    // A write renders its value the same way and leaves every other line as it was.
    ASSERT_EQ(writeBinary(hkcu, key_, "new", std::string("AB\0", 3)), winerr::kSuccess);
    std::ifstream in(user_.path() / "registry.ini", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // New bytes are written as lower-case two-digit hex joined by commas, and the leading "\n"
    // checks that the value has a line of its own.
    EXPECT_NE(text.find("\n\"new\"=hex:41,42,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"sURL\"=hex:68,74,74,70,00\n"), std::string::npos) << text;
    // Lines that were parsed but not written keep their original spelling ("4A,ff,0,7"). Only
    // their line ending changes.
    EXPECT_NE(text.find("\"Mixed\"=hex:4A,ff,0,7\n"), std::string::npos) << text;
    for (const char* line : kept) {
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    }
    ASSERT_EQ(readBinary(hkcu, key_, "sURL", bytes), winerr::kSuccess);
    EXPECT_EQ(bytes, std::string("http\0", 5));
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes any missing parent folders and truncates the file, so each call leaves exactly `text` on
// disk.
void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Key and value names ignore case; a value keeps the spelling it was created with, and any text
// (quotes, backslashes, line breaks) survives the file.
TEST_F(RegistryTest, HiveFileKeepsOddTextAndTheFirstSpellingOfAName) {
    const Hive hkcu = Hive::CurrentUser;
    ASSERT_EQ(writeString(hkcu, key_, "log_level", "DEBUG"), winerr::kSuccess);
    // The name holds quotes and a backslash. The value holds a line break, quotes, a backslash and
    // a non-ASCII character. All of them must be escaped in the line-based file and restored
    // exactly when read.
    ASSERT_EQ(writeString(hkcu, key_, "odd \"name\"\\", "line1\nline2 \"q\" \\ é"),
              winerr::kSuccess);
    std::string upper = key_;
    // The key path is upper-cased to show that key names are matched without regard to case as
    // well.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string s;
    EXPECT_EQ(readString(hkcu, upper, "LOG_LEVEL", s), winerr::kSuccess);
    EXPECT_EQ(s, "DEBUG");
    EXPECT_EQ(readString(hkcu, key_, "odd \"name\"\\", s), winerr::kSuccess);
    EXPECT_EQ(s, "line1\nline2 \"q\" \\ é");

    // Writing under "LOG_LEVEL" updates the existing value and keeps its first spelling. The file
    // must not contain "LOG_LEVEL" anywhere, including in the upper-cased key header.
    ASSERT_EQ(writeString(hkcu, key_, "LOG_LEVEL", "WARNING"), winerr::kSuccess);
    EXPECT_EQ(readString(hkcu, key_, "log_level", s), winerr::kSuccess);
    EXPECT_EQ(s, "WARNING");
    const std::string text = readFile(userFile());
    EXPECT_NE(text.find("\"log_level\"=\"WARNING\""), std::string::npos) << text;
    EXPECT_EQ(text.find("LOG_LEVEL"), std::string::npos) << text;
}

// A line break in a key name would break the line-based file, so it is refused. A 256-character
// key component is refused too.
TEST_F(RegistryTest, BadNamesAndAHiveFolderThatCannotBeMadeFail) {
    const Hive hkcu = Hive::CurrentUser;
    std::string s;
    EXPECT_EQ(createKey(hkcu, "A\nB"), winerr::kBadPathname);
    EXPECT_EQ(readString(hkcu, "A\nB", "v", s), winerr::kBadPathname);
    EXPECT_EQ(createKey(hkcu, "A\\" + std::string(256, 'k')), winerr::kBadPathname);
    // A regular file named "blocked" means no folder can be created under it. Creating the key and
    // writing a value must then both fail with a nonzero code.
    writeFile(user_.path() / "blocked", "file");
    ::setenv("SCRIVO_CONFIG_DIR", (user_.path() / "blocked" / "sub").c_str(), 1);
    EXPECT_NE(createKey(hkcu, key_), winerr::kSuccess);
    EXPECT_NE(writeString(hkcu, key_, "v", "x"), winerr::kSuccess);
}

TEST_F(RegistryTest, MachineHiveIsReadFromItsOwnFile) {
    // The first line ends in LF and the others in CRLF, so mixed line endings in one file are
    // accepted. dword:0000002a is hex and reads as 42.
    writeFile(machineFile(), "; installed by the administrator\n[" + key_ +
                                 "]\r\n\"log_level\"=\"WARNING\"\r\n\"n\"=dword:0000002a\r\n");
    std::string s;
    std::uint32_t d = 0;
    EXPECT_EQ(readString(Hive::LocalMachine, key_, "log_level", s), winerr::kSuccess);
    EXPECT_EQ(s, "WARNING");
    EXPECT_EQ(readDword(Hive::LocalMachine, key_, "n", d), winerr::kSuccess);
    EXPECT_EQ(d, 42u);
    // The same key in the user hive stays empty, so each hive uses only its own file.
    EXPECT_EQ(readString(Hive::CurrentUser, key_, "log_level", s), winerr::kFileNotFound);
}

// The seeded file holds a comment, a line of nonsense, and a dword that cannot be parsed, all in a
// key other than the one being written.
TEST_F(RegistryTest, WritesKeepLinesTheyDoNotUnderstandAndLeaveNoTemporaryFiles) {
    writeFile(userFile(),
              "; comment\n[SOFTWARE\\OVIK\\scrivo]\ngarbage line\n\"bad\"=dword:zz\n"
              "\"AdobeConfiguredInstallationId\"=\"abc\"\n");
    ASSERT_EQ(writeString(Hive::CurrentUser, key_, "log_level", "ERROR"), winerr::kSuccess);
    const std::string text = readFile(userFile());
    for (const std::string& kept :
         {std::string("; comment"), std::string("garbage line"), std::string("\"bad\"=dword:zz"),
          std::string("\"AdobeConfiguredInstallationId\"=\"abc\""), "[" + key_ + "]"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    std::string s;
    // "dword:zz" is skipped when reading, so the value reads as absent.
    EXPECT_EQ(readString(Hive::CurrentUser, "SOFTWARE\\OVIK\\scrivo", "bad", s),
              winerr::kFileNotFound);
    // The write may use a lock file next to the hive, but it must leave no temporary copy behind.
    for (const auto& entry : std::filesystem::directory_iterator(user_.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "registry.ini" || name == "registry.ini.lock") << name;
    }
    // The hive file must be readable and writable by its owner only (mode 0600).
    EXPECT_EQ(std::filesystem::status(userFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A key that exists only as the parent of others exists; value names of a deletion ignore case.
TEST_F(RegistryTest, ParentOnlyKeysExistAndDeletionIgnoresCase) {
    const Hive hkcu = Hive::CurrentUser;
    // Only Security gets a value. Acrobat Reader and DC exist only as parents on the path.
    ASSERT_EQ(writeDword(hkcu, key_ + "\\Acrobat Reader\\DC\\Security", "a", 1), winerr::kSuccess);
    ASSERT_EQ(writeDword(hkcu, key_ + "\\Adobe Acrobat\\DC", "a", 1), winerr::kSuccess);
    std::vector<std::string> names;
    ASSERT_EQ(listSubkeys(hkcu, key_, names), winerr::kSuccess);
    // No sort is done here, so the hive files must list the two subkeys in exactly this order.
    EXPECT_EQ(names, (std::vector<std::string>{"Acrobat Reader", "Adobe Acrobat"}));
    // A lower-case path still finds "Acrobat Reader", and only its direct child DC is listed.
    EXPECT_EQ(listSubkeys(hkcu, key_ + "\\acrobat reader", names), winerr::kSuccess);
    EXPECT_EQ(names, std::vector<std::string>{"DC"});

    // Deleting "A" removes the value created as "a".
    EXPECT_EQ(deleteValue(hkcu, key_ + "\\Adobe Acrobat\\DC", "A"), winerr::kSuccess);
    std::uint32_t d = 0;
    EXPECT_EQ(readDword(hkcu, key_ + "\\Adobe Acrobat\\DC", "a", d), winerr::kFileNotFound);
}

// Writers in several threads (each its own read-modify-write of the file) lose nothing.
TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    // 4 threads × 25 values gives 100 distinct names. Each value t*1000+i is unique, so any lost
    // or mixed-up update shows up when the values are read back.
    constexpr int kThreads = 4;
    constexpr int kValues = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kValues; ++i) {
                // Each write's result is ignored inside the thread. Every value is checked after
                // all threads have joined.
                writeDword(Hive::CurrentUser, key_,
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
            ASSERT_EQ(readDword(Hive::CurrentUser, key_,
                                "v" + std::to_string(t) + "_" + std::to_string(i), d),
                      winerr::kSuccess);
            EXPECT_EQ(d, static_cast<std::uint32_t>(t * 1000 + i));
        }
    }
}
#endif

}  // namespace
}  // namespace ovik::pcsign::platform::registry

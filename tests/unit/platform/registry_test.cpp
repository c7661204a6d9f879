// Registry values as the logger and the signing-tool integration use them, on the system registry
// (Windows) and on the hive files (Linux).
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/win_error.h"
#include "tests/unit/platform/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ovik::pcsign::platform::registry {
namespace {

using testing::uniqueName;

class RegistryTest : public ::testing::Test {
  protected:
#ifdef _WIN32
    // Keys of the prefix's registry, removed again afterwards.
    void TearDown() override {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_32KEY)}) {
                HKEY parent = nullptr;
                if (::RegOpenKeyExW(root, L"SOFTWARE\\scrivo-test", 0, KEY_ALL_ACCESS | view,
                                    &parent) == ERROR_SUCCESS) {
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
    void TearDown() override {
        ::unsetenv("SCRIVO_CONFIG_DIR");
        ::unsetenv("SCRIVO_MACHINE_CONFIG_DIR");
    }
    testing::TempDir user_{"hkcu"}, machine_{"hklm"};
#endif
    std::string leaf_ = uniqueName("reg");
    std::string key_ = "SOFTWARE\\scrivo-test\\" + leaf_;
};

TEST_F(RegistryTest, StringsAndDwordsRoundTrip) {
    const Hive hkcu = Hive::CurrentUser;
    ASSERT_EQ(writeString(hkcu, key_, "log_level", "WARNING"), winerr::kSuccess);
    ASSERT_EQ(writeDword(hkcu, key_ + "\\cPubSec", "iAPIndex", 0xFFFFFFFFu), winerr::kSuccess);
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
    ASSERT_EQ(writeString(hkcu, key_, "empty", ""), winerr::kSuccess);
    ASSERT_EQ(readString(hkcu, key_, "empty", text), winerr::kSuccess);
    EXPECT_EQ(text, "");
}

TEST_F(RegistryTest, BinaryValuesKeepEveryByte) {
    const Hive hkcu = Hive::CurrentUser;
    const std::string key = key_ + "\\cASPKI";
    const std::string cases[] = {
        std::string("http://tsa.example/tsp\0", 23),         // text and its terminating zero
        std::string("A\0B\0\0C", 6),                         // zeros inside, runs of them
        std::string("\x00\x01\x7F\x80\xFE\xFF\x0A\x0D", 8),  // every kind of byte
        std::string(),                                       // the empty value
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        ASSERT_EQ(writeBinary(hkcu, key, "sURL", bytes), winerr::kSuccess);
        std::string read = "stale";
        ASSERT_EQ(readBinary(hkcu, key, "SURL", read), winerr::kSuccess);
        EXPECT_EQ(read, bytes);
    }
    // A value beside it is not disturbed by the rewrites.
    ASSERT_EQ(writeBinary(hkcu, key, "other", std::string("\0", 1)), winerr::kSuccess);
    ASSERT_EQ(writeBinary(hkcu, key, "sURL", "xyz"), winerr::kSuccess);
    std::string read;
    ASSERT_EQ(readBinary(hkcu, key, "other", read), winerr::kSuccess);
    EXPECT_EQ(read, std::string("\0", 1));
    ASSERT_EQ(readBinary(hkcu, key, "sURL", read), winerr::kSuccess);
    EXPECT_EQ(read, "xyz");
}

TEST_F(RegistryTest, MissingKeysValuesAndWrongTypesAreReported) {
    const Hive hkcu = Hive::CurrentUser;
    std::string text = "untouched";
    std::uint32_t dword = 7;
    EXPECT_EQ(readString(hkcu, key_, "log_level", text), winerr::kFileNotFound);
    EXPECT_EQ(readDword(hkcu, key_, "n", dword), winerr::kFileNotFound);
    EXPECT_EQ(readString(Hive::LocalMachine, key_, "AdobePluginInstallationId", text),
              winerr::kFileNotFound);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(dword, 7u);

    ASSERT_EQ(createKey(hkcu, key_), winerr::kSuccess);
    EXPECT_EQ(readString(hkcu, key_, "log_level", text), winerr::kFileNotFound);
    ASSERT_EQ(writeDword(hkcu, key_, "n", 1), winerr::kSuccess);
    ASSERT_EQ(writeString(hkcu, key_, "s", "x"), winerr::kSuccess);
    EXPECT_EQ(readString(hkcu, key_, "n", text), winerr::kUnsupportedType);
    EXPECT_EQ(readDword(hkcu, key_, "s", dword), winerr::kUnsupportedType);

    // Binary values against the other two types, both ways.
    std::string bytes = "untouched";
    EXPECT_EQ(readBinary(hkcu, key_, "b", bytes), winerr::kFileNotFound);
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
    EXPECT_EQ(deleteValue(hkcu, key_, "n"), winerr::kFileNotFound);
    EXPECT_EQ(deleteValue(hkcu, key_ + "\\absent", "n"), winerr::kFileNotFound);

    for (const char* bad : {"", "\\SOFTWARE", "SOFTWARE\\", "SOFTWARE\\\\OVIK"}) {
        EXPECT_EQ(readString(hkcu, bad, "v", text), winerr::kBadPathname) << bad;
        EXPECT_EQ(writeString(hkcu, bad, "v", "x"), winerr::kBadPathname) << bad;
        EXPECT_EQ(readBinary(hkcu, bad, "v", text), winerr::kBadPathname) << bad;
        EXPECT_EQ(writeBinary(hkcu, bad, "v", "x"), winerr::kBadPathname) << bad;
    }
}

TEST_F(RegistryTest, SubkeysAreListed) {
    const Hive hkcu = Hive::CurrentUser;
    ASSERT_EQ(createKey(hkcu, key_ + "\\c0"), winerr::kSuccess);
    ASSERT_EQ(writeString(hkcu, key_ + "\\c1\\deeper", "v", "x"), winerr::kSuccess);
    std::vector<std::string> names;
    ASSERT_EQ(listSubkeys(hkcu, key_, names), winerr::kSuccess);
    std::sort(names.begin(), names.end());  // Windows lists them in its own order
    EXPECT_EQ(names, (std::vector<std::string>{"c0", "c1"}));
    EXPECT_EQ(listSubkeys(hkcu, key_ + "\\absent", names), winerr::kFileNotFound);
}

#ifdef _WIN32
// A 32-bit installer's machine values live in the 32-bit view; the program (64-bit) must look
// there for them.
TEST_F(RegistryTest, ThirtyTwoBitViewOfTheMachineHiveIsSeparate) {
    ASSERT_EQ(writeString(Hive::LocalMachine32, key_, "AdobePluginInstallationId", "id-32"),
              winerr::kSuccess);
    std::string text;
    ASSERT_EQ(readString(Hive::LocalMachine32, key_, "AdobePluginInstallationId", text),
              winerr::kSuccess);
    EXPECT_EQ(text, "id-32");
    EXPECT_EQ(readString(Hive::LocalMachine, key_, "AdobePluginInstallationId", text),
              winerr::kFileNotFound);
}
#else
// The machine hive is the administrator's file; the program only reads it.
TEST_F(RegistryTest, MachineHiveIsReadOnlyForTheProgram) {
    for (Hive machine : {Hive::LocalMachine, Hive::LocalMachine32}) {
        EXPECT_EQ(writeString(machine, key_, "log_level", "DEBUG"), winerr::kAccessDenied);
        EXPECT_EQ(createKey(machine, key_), winerr::kAccessDenied);
        EXPECT_EQ(writeBinary(machine, key_, "sURL", "x"), winerr::kAccessDenied);
    }
}

// Binary values are hex lines as in a .reg export, both ways; the typed forms ("hex(2):" and
// the like) and broken lines are not understood, and stay in the file as they were.
TEST_F(RegistryTest, HexLinesOfAHandWrittenHiveAreBinaryValues) {
    const char* const kept[] = {
        "\"expand\"=hex(2):25,00,00,00",
        "\"odd\"=hex:4g,00",
        "\"trailing\"=hex:41,",
        "\"wide\"=hex:141",
    };
    {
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
        EXPECT_EQ(readBinary(hkcu, key_, name, bytes), winerr::kFileNotFound) << name;
    }

    // A write renders its value the same way and leaves every other line as it was.
    ASSERT_EQ(writeBinary(hkcu, key_, "new", std::string("AB\0", 3)), winerr::kSuccess);
    std::ifstream in(user_.path() / "registry.ini", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("\n\"new\"=hex:41,42,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"sURL\"=hex:68,74,74,70,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Mixed\"=hex:4A,ff,0,7\n"), std::string::npos) << text;
    for (const char* line : kept) {
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    }
    ASSERT_EQ(readBinary(hkcu, key_, "sURL", bytes), winerr::kSuccess);
    EXPECT_EQ(bytes, std::string("http\0", 5));
}
#endif

}  // namespace
}  // namespace ovik::pcsign::platform::registry

// Registry values as the logger and the signing-tool integration use them, on the system registry
// (Windows) and on the hive files (Linux).
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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

    EXPECT_EQ(deleteValue(hkcu, key_, "n"), winerr::kSuccess);
    EXPECT_EQ(readDword(hkcu, key_, "n", dword), winerr::kFileNotFound);
    EXPECT_EQ(deleteValue(hkcu, key_, "n"), winerr::kFileNotFound);
    EXPECT_EQ(deleteValue(hkcu, key_ + "\\absent", "n"), winerr::kFileNotFound);

    for (const char* bad : {"", "\\SOFTWARE", "SOFTWARE\\", "SOFTWARE\\\\OVIK"}) {
        EXPECT_EQ(readString(hkcu, bad, "v", text), winerr::kBadPathname) << bad;
        EXPECT_EQ(writeString(hkcu, bad, "v", "x"), winerr::kBadPathname) << bad;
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
    }
}
#endif

}  // namespace
}  // namespace ovik::pcsign::platform::registry

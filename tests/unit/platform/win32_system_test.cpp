// Win32 pieces of the platform layer without a Linux twin test here: known folders behind the
// paths, the OS version, the module loader, the random source, PC/SC (which wine lacks) and
// opening a PDF with the user's viewer.
#include <gtest/gtest.h>

#include <windows.h>
// (needs windows.h above)
#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "platform/dynlib.h"
#include "platform/os_info.h"
#include "platform/os_version.h"
#include "platform/paths.h"
#include "platform/pcsc.h"
#include "platform/random.h"
#include "platform/shell.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/wide.h"
#include "tests/support/eventually.h"

namespace ovik::pcsign::platform {
namespace {

TEST(KnownFolders, SettingsInRoamingAppDataAndLogUnderProgramData) {
    ::_wputenv(L"SCRIVO_CONFIG_DIR=");
    ::_wputenv(L"SCRIVO_LOG_DIR=");
    auto roaming = win32::knownFolder(FOLDERID_RoamingAppData);
    auto programData = win32::knownFolder(FOLDERID_ProgramData);
    ASSERT_FALSE(roaming.empty());
    ASSERT_FALSE(programData.empty());
    EXPECT_EQ(paths::configDir(), roaming);
    EXPECT_EQ(paths::logDir(), programData / "Veloria Identity Card" / "log");

    ::_wputenv(L"SCRIVO_CONFIG_DIR=C:\\elsewhere");
    EXPECT_EQ(paths::configDir(), std::filesystem::path(L"C:\\elsewhere"));
    ::_wputenv(L"SCRIVO_CONFIG_DIR=");
}

// When the shell cannot name ProgramData the log folder is empty, never a folder relative to
// wherever the program was started, and the reason is the shell's own code.
TEST(KnownFolders, NoLogFolderWhenProgramDataCannotBeFound) {
    ::_wputenv(L"SCRIVO_LOG_DIR=");
    // Wine takes ProgramData from the machine's shell-folder key; this process alone sees a
    // machine hive whose entry names a folder that does not exist.
    const wchar_t* stand = L"Software\\scrivo_test_machine_hive";
    HKEY fakeMachine = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, stand, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &fakeMachine, nullptr),
              ERROR_SUCCESS);
    HKEY folders = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(fakeMachine,
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
                                L"Shell Folders",
                                0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr),
              ERROR_SUCCESS);
    const std::wstring missing = L"C:\\no such folder\\ProgramData";
    ::RegSetValueExW(folders, L"Common AppData", 0, REG_EXPAND_SZ,
                     reinterpret_cast<const BYTE*>(missing.c_str()),
                     static_cast<DWORD>((missing.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(folders);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_LOCAL_MACHINE, fakeMachine), ERROR_SUCCESS);
    HRESULT hr = S_OK;
    win32::knownFolder(FOLDERID_ProgramData, &hr);
    std::string failure;
    std::filesystem::path dir = paths::logDir(&failure);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegCloseKey(fakeMachine);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, stand);
    if (SUCCEEDED(hr)) {
        GTEST_SKIP() << "this system does not take ProgramData from the registry";
    }
    EXPECT_TRUE(dir.empty()) << dir;
    EXPECT_EQ(failure, "SHGetKnownFolderPath failed with HRESULT: " + std::to_string(hr));
    EXPECT_FALSE(paths::logDir().empty()) << "the machine hive was not given back";
}

TEST(Utf8, StrictConversionRefusesWhatHasNoUtf8Form) {
    std::string failure;
    auto text = win32::narrowStrict(L"C:\\ProgramData\\Caf\u00e9", &failure);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "C:\\ProgramData\\Caf\xc3\xa9");
    EXPECT_TRUE(failure.empty());

    const wchar_t unpaired[] = {L'C', L':', L'\\', 0xD800, L'x', 0};
    EXPECT_FALSE(win32::narrowStrict(unpaired, &failure));
    EXPECT_EQ(failure, "Invalid size from WideCharToMultiByte: 0");
    failure.clear();
    EXPECT_FALSE(win32::narrowStrict(L"", &failure));
    EXPECT_EQ(failure, "Invalid size from WideCharToMultiByte: 0");
}

// The middleware is loaded from our own installation folder only: the variable that moves it on
// Linux must not move it here.
TEST(Pkcs11Module, FixedPathInTheInstallationFolder) {
    const std::filesystem::path fixed(L"C:\\Program Files\\scrivo\\scrivo\\ovik_sa_pkcs11.dll");
    ::_wputenv(L"SCRIVO_PKCS11_MODULE=");
    EXPECT_EQ(paths::pkcs11Module(), fixed);
    ::_wputenv(L"SCRIVO_PKCS11_MODULE=C:\\elsewhere\\other.dll");
    EXPECT_EQ(paths::pkcs11Module(), fixed);
    ::_wputenv(L"SCRIVO_PKCS11_MODULE=");
    EXPECT_TRUE(paths::pkcs11Module().is_absolute());
}

TEST(OsVersion, NamesWindowsWithBuildAndBitness) {
    auto info = osVersionInfo();
    EXPECT_EQ(info.productName.rfind("Windows", 0), 0u) << info.productName;
    EXPECT_FALSE(info.build.empty());
    EXPECT_NE(info.majorMinor.find('.'), std::string::npos);
    EXPECT_TRUE(info.is64Bit);
    std::string description = osDescription();
    EXPECT_EQ(description.rfind(info.productName + " (build " + info.build + "), ", 0), 0u)
        << description;
    EXPECT_NE(description.find("64-bit edition"), std::string::npos);
}

TEST(DynLib, LoadsByFullPathOnlyAndFindsExports) {
    std::string error;
    EXPECT_FALSE(DynLib::open("kernel32.dll", error));
    EXPECT_EQ(error, "not an absolute path");

    auto lib = DynLib::open(win32::knownFolder(FOLDERID_System) / "kernel32.dll", error);
    ASSERT_TRUE(lib) << error;
    EXPECT_NE(lib.symbol("GetTickCount", error), nullptr);
    EXPECT_EQ(lib.symbol("NoSuchExportAnywhere", error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(lib.close(error));
    EXPECT_FALSE(lib);

    error.clear();
    EXPECT_FALSE(DynLib::open(win32::knownFolder(FOLDERID_System) / "no_such_module.dll", error));
    EXPECT_FALSE(error.empty());
}

TEST(Random, DrawsDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string block(32, '\0');
        secureRandomBytes(block.data(), block.size());
        EXPECT_NE(block, std::string(32, '\0'));
        seen.insert(block);
    }
    EXPECT_EQ(seen.size(), 8u);
}

// Wine has no smart-card service, so a context cannot be had here; what can be shown is that the
// failure comes back as a PC/SC code and that nothing works on a context that is not held. The
// calls on a live context are exercised by the Linux tests of the same interface on pcsclite.
TEST(Pcsc, WithoutAServiceEveryCallFailsCleanly) {
    pcsc::Context context;
    pcsc::Result r = context.establish();
    if (r == pcsc::kSuccess) {
        GTEST_SKIP() << "a smart-card service runs here";
    }
    EXPECT_EQ(r & 0xFFFF0000u, 0x80100000u) << pcsc::formatResult(r);
    EXPECT_FALSE(context.held());
    EXPECT_FALSE(context.isValid());
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(context.listReaders(names), pcsc::kInvalidHandle);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(context.cancel(), pcsc::kInvalidHandle);
    std::vector<pcsc::ReaderState> states(1);
    states[0].reader = pcsc::kPnpNotification;
    EXPECT_EQ(context.getStatusChange(0, states), pcsc::kInvalidHandle);
}

TEST(Pcsc, AtrMasksAndResultText) {
    pcsc::AtrMask family{{0x3B, 0x98, 0x13, 0x40}, {0xFF, 0xFF, 0xFF, 0x00}};
    std::vector<std::uint8_t> same{0x3B, 0x98, 0x13, 0x99};
    std::vector<std::uint8_t> other{0x3B, 0x98, 0x14, 0x40};
    std::vector<std::uint8_t> shorter{0x3B, 0x98, 0x13};
    EXPECT_TRUE(pcsc::atrMatches(same, family));
    EXPECT_FALSE(pcsc::atrMatches(other, family));
    EXPECT_FALSE(pcsc::atrMatches(shorter, family));
    EXPECT_EQ(pcsc::formatResult(pcsc::kNoService), "0x8010001D");
}

// The user's PDF viewer is whatever the classes say opens .pdf: here a command that copies
// the file it is given, so that the copy shows the shell really opened our file with it.
class OpenPdf : public ::testing::Test {
  protected:
    // Wine's classes are the machine's alone (no per-user part): the association is made there and
    // the one it replaces is put back.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / L"scrivo-openpdf-test";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        copy_ = folder_ / L"opened-copy.bin";
        wchar_t previous[256] = {};
        DWORD size = sizeof(previous);
        if (::RegGetValueW(HKEY_CLASSES_ROOT, L".pdf", nullptr, RRF_RT_REG_SZ, nullptr, previous,
                           &size) == ERROR_SUCCESS) {
            previous_ = previous;
        }
        const std::wstring command =
            L"C:\\windows\\system32\\cmd.exe /c copy /y \"%1\" \"" + copy_.wstring() + L"\"";
        setValue(L".pdf", L"scrivo.testpdf");
        setValue(L"scrivo.testpdf\\shell\\open\\command", command);
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"scrivo.testpdf");
        if (previous_.empty()) {
            ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L".pdf");
        } else {
            setValue(L".pdf", previous_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static void setValue(const wchar_t* key, const std::wstring& value) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, value.c_str(),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    std::filesystem::path write(const wchar_t* name, const std::string& bytes) {
        std::filesystem::path file = folder_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    // The viewer stand-in's copy of the document, once it has been written whole.
    bool copied(const std::string& document) {
        return testing::eventually(
            [&] {
                std::ifstream in(copy_, std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(in), {}) == document;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(50));
    }

    std::filesystem::path folder_, copy_;
    std::wstring previous_;
};

TEST_F(OpenPdf, OurPdfGoesToTheRegisteredViewer) {
    const std::string document = "%PDF-1.4 the agreement";
    // A name with a space and a non-ASCII letter, as a user's temporary folder may have.
    const auto pdf = write(L"overeenkomst \u00e9.pdf", document);
    ASSERT_TRUE(openPdf(win32::narrow(pdf.wstring())));
    EXPECT_TRUE(copied(document));
}

// Only an existing file ending in .pdf goes to the shell: any other type could be a program, and
// the shell would run it.
TEST_F(OpenPdf, AnythingElseIsRefusedAndNothingRuns) {
    const auto program = write(L"agreement.exe", "MZ");
    const auto script = write(L"agreement.pdf.cmd", "@echo off");
    std::filesystem::create_directories(folder_ / L"folder.pdf");
    for (const auto& path : {program, script, folder_ / L"folder.pdf", folder_ / L"missing.pdf"}) {
        EXPECT_FALSE(openPdf(win32::narrow(path.wstring()))) << path.string();
    }
    // A document opened after them is the first and only thing the viewer ever copied.
    const std::string document = "%PDF-1.4 opened last";
    ASSERT_TRUE(openPdf(win32::narrow(write(L"last.pdf", document).wstring())));
    EXPECT_TRUE(copied(document));
}

}  // namespace
}  // namespace ovik::pcsign::platform

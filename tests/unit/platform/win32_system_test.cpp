// Win32 pieces of the platform layer without a Linux twin test here: known folders behind the
// paths, the OS version, the module loader, the random source and PC/SC (which wine lacks).
#include <gtest/gtest.h>

#include <windows.h>
// (needs windows.h above)
#include <shlobj.h>

#include <cstdlib>
#include <set>

#include "platform/dynlib.h"
#include "platform/os_info.h"
#include "platform/os_version.h"
#include "platform/paths.h"
#include "platform/pcsc.h"
#include "platform/random.h"
#include "platform/win32/known_folder.h"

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

}  // namespace
}  // namespace ovik::pcsign::platform

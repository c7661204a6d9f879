// The log folder and files: created with the permissions each platform asks for, appends that
// land whole, the rotation lock between writers.
#include "platform/log_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/win_error.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
// (needs windows.h above)
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/blocked.h"
#endif

namespace ovik::pcsign::platform::logfiles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

#ifdef _WIN32
// The access mask the file's DACL grants to a well-known group; 0 when it has no entry for it.
DWORD grantedTo(const fs::path& file, WELL_KNOWN_SID_TYPE group) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        return 0;
    }
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    ::CreateWellKnownSid(group, nullptr, sid, &size);
    DWORD mask = 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) &&
            ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ::EqualSid(reinterpret_cast<PSID>(&ace->SidStart), sid)) {
            mask |= ace->Mask;
        }
    }
    ::LocalFree(sd);
    return mask;
}
#endif

#ifdef _WIN32
// Whether the file system keeps the ACL a file is created with. Wine answers every file with a
// made-up ACL (SYSTEM and the owner), so the file-level ACL checks need a real Windows.
bool keepsFileAcls(const fs::path& dir) {
    fs::path probe = dir / "acl-probe";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;BU)", SDDL_REVISION_1, &sd,
                                                           nullptr);
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(sd);
    ::CloseHandle(h);
    bool kept = grantedTo(probe, WinBuiltinUsersSid) == FILE_ALL_ACCESS;
    ::DeleteFileW(probe.c_str());
    return kept;
}
#endif

class LogFilesTest : public ::testing::Test {
  protected:
    testing::TempDir base_{"log"};
    fs::path dir_ = base_.path() / "Veloria Identity Card" / "log";
};

TEST_F(LogFilesTest, FolderIsCreatedWithItsParentsAndAgainWithoutError) {
    ASSERT_EQ(createLogFolder(dir_), winerr::kSuccess);
    EXPECT_TRUE(fs::is_directory(dir_));
    EXPECT_EQ(createLogFolder(dir_), winerr::kSuccess);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    // A file in the way is an error, not a folder.
    std::ofstream(base_.path() / "file") << "x";
    EXPECT_NE(createLogFolder(base_.path() / "file" / "log"), winerr::kSuccess);
}

TEST_F(LogFilesTest, AppendsLandWholeAtTheEndAcrossOpens) {
    ASSERT_EQ(createLogFolder(dir_), winerr::kSuccess);
    fs::path file = dir_ / "Penhold_2026-01-31.log";
    {
        auto r = openForAppend(file, true);
        ASSERT_TRUE(r.file) << r.error;
        EXPECT_EQ(r.repairError, 0u);
        EXPECT_EQ(r.file.append("[2026-01-31 14:05:09.042] [ERROR] first\n"), winerr::kSuccess);
    }
    {
        auto r = openForAppend(file, false);
        ASSERT_TRUE(r.file);
        EXPECT_EQ(r.file.append("[2026-01-31 14:05:10.000] [DEBUG] second\n"), winerr::kSuccess);
    }
    EXPECT_EQ(
        contents(file),
        "[2026-01-31 14:05:09.042] [ERROR] first\n[2026-01-31 14:05:10.000] [DEBUG] second\n");
    auto missing = openForAppend(base_.path() / "absent" / "x.log", false);
    EXPECT_FALSE(missing.file);
    EXPECT_NE(missing.error, 0u);
    EXPECT_FALSE(missing.permissionsFailed);
}

TEST_F(LogFilesTest, NewFileGetsTheLogPermissions) {
    ASSERT_EQ(createLogFolder(dir_), winerr::kSuccess);
    fs::path file = dir_ / "Penhold_2026-02-01.log";
    ASSERT_TRUE(openForAppend(file, true).file);
#ifdef _WIN32
    if (!keepsFileAcls(dir_)) {
        GTEST_SKIP() << "this system does not keep file ACLs (wine)";
    }
    EXPECT_EQ(grantedTo(file, WinLocalSystemSid), FILE_ALL_ACCESS);
    EXPECT_EQ(grantedTo(file, WinBuiltinAdministratorsSid), FILE_ALL_ACCESS);
    EXPECT_EQ(grantedTo(file, WinBuiltinUsersSid),
              FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE);
#else
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

#ifdef _WIN32
// A file made before (or by a program without the descriptor) gets the Users entry merged in,
// and keeps the entries it had.
TEST_F(LogFilesTest, ExistingFileGetsUsersAccessMergedIntoItsAcl) {
    ASSERT_EQ(createLogFolder(dir_), winerr::kSuccess);
    fs::path file = dir_ / "Penhold_2026-02-02.log";
    if (!keepsFileAcls(dir_)) {
        GTEST_SKIP() << "this system does not keep file ACLs (wine)";
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    ::LocalFree(sd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    ASSERT_EQ(grantedTo(file, WinBuiltinUsersSid), 0u);

    auto r = openForAppend(file, true);
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.repairError, 0u);
    EXPECT_EQ(grantedTo(file, WinBuiltinUsersSid), 0x1301BFu);
    EXPECT_EQ(grantedTo(file, WinLocalSystemSid), FILE_ALL_ACCESS);
}
#endif

TEST_F(LogFilesTest, RotationLockIsExclusiveBetweenWriters) {
    ASSERT_EQ(createLogFolder(dir_), winerr::kSuccess);
    auto first = std::make_unique<FolderLock>(dir_);
    ASSERT_TRUE(first->held());
    std::atomic<bool> released{false};
    std::atomic<bool> acquired{false};
    std::atomic<bool> acquiredAfterRelease{false};
    auto second = std::async(std::launch::async, [&] {
        FolderLock lock(dir_);
        acquiredAfterRelease = released.load();
        acquired = lock.held();
    });
#ifndef _WIN32
    // The second writer is blocked on the lock (Windows shows no waiters; there the check below
    // only fails when the second writer comes first).
    ASSERT_TRUE(testing::eventually([] { return testing::waitsForFlock(::getpid()); }));
#endif
    released = true;
    first.reset();
    ASSERT_EQ(second.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(acquiredAfterRelease) << "a second writer got the lock while the first held it";
}

TEST(LocalTime, MatchesTheCalendar) {
    std::time_t t = std::time(nullptr);
    std::tm tm = localTime(t);
    EXPECT_GE(tm.tm_year, 125);
    EXPECT_GE(tm.tm_mday, 1);
    EXPECT_LE(tm.tm_mday, 31);
}

}  // namespace
}  // namespace ovik::pcsign::platform::logfiles

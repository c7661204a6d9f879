// The log's access-control lists as data: the descriptor of new files and the Users entry merged
// into an existing ACL. These run under wine, which does not keep ACLs on files; the file-level
// checks of log_files_test.cpp need a real Windows.
#include "platform/win32/log_security.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

namespace ovik::pcsign::platform::win32 {
namespace {

// The allowed mask an ACL gives a well-known group (0 for none), and whether that entry is
// inherited.
DWORD allowedTo(PACL acl, WELL_KNOWN_SID_TYPE group, bool* inherited = nullptr) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    ::CreateWellKnownSid(group, nullptr, sid, &size);
    DWORD mask = 0;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (::GetAce(acl, i, reinterpret_cast<void**>(&ace)) &&
            ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ::EqualSid(reinterpret_cast<PSID>(&ace->SidStart), sid)) {
            mask |= ace->Mask;
            if (inherited) {
                *inherited = (ace->Header.AceFlags & INHERITED_ACE) != 0;
            }
        }
    }
    return mask;
}

PACL daclOf(PSECURITY_DESCRIPTOR sd) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    return present ? dacl : nullptr;
}

TEST(LogSecurity, NewFilesGiveSystemAndAdministratorsFullAccessAndUsersTheirShare) {
    DWORD error = 0;
    LocalPtr sd = logFileDescriptor(&error);
    ASSERT_TRUE(sd) << error;
    PACL dacl = daclOf(sd.get());
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 3);
    EXPECT_EQ(allowedTo(dacl, WinLocalSystemSid), static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(allowedTo(dacl, WinBuiltinAdministratorsSid), static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(allowedTo(dacl, WinBuiltinUsersSid), kLogUsersAccess);
    EXPECT_EQ(allowedTo(dacl, WinWorldSid), 0u);
}

TEST(LogSecurity, MergeAddsTheUsersEntryAndKeepsTheOthers) {
    struct Case {
        const wchar_t* sddl;
        DWORD usersBefore;
    } cases[] = {
        {L"D:(A;;FA;;;SY)(A;;FA;;;BA)", 0},
        {L"D:(A;;FA;;;SY)(A;;FR;;;BU)", FILE_GENERIC_READ},  // read-only Users gain the rest
        {L"D:(A;;FA;;;SY)(A;;FRFWFXSD;;;BU)", kLogUsersAccess},
    };
    for (const auto& c : cases) {
        PSECURITY_DESCRIPTOR raw = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                           &raw, nullptr));
        LocalPtr sd(raw);
        PACL before = daclOf(sd.get());
        ASSERT_EQ(allowedTo(before, WinBuiltinUsersSid), c.usersBefore);
        LocalPtr merged;
        ASSERT_EQ(mergeUsersAccess(before, merged), 0u);
        auto* after = static_cast<PACL>(merged.get());
        bool inherited = true;
        EXPECT_EQ(allowedTo(after, WinBuiltinUsersSid, &inherited) & kLogUsersAccess,
                  kLogUsersAccess);
        EXPECT_FALSE(inherited);
        EXPECT_EQ(allowedTo(after, WinLocalSystemSid), static_cast<DWORD>(FILE_ALL_ACCESS));
    }
    // A file without any ACL gets one with the Users entry.
    LocalPtr fromNothing;
    ASSERT_EQ(mergeUsersAccess(nullptr, fromNothing), 0u);
    EXPECT_EQ(allowedTo(static_cast<PACL>(fromNothing.get()), WinBuiltinUsersSid), kLogUsersAccess);
}

TEST(LogSecurity, MissingFileIsReported) {
    EXPECT_NE(grantUsersAccess(L"C:\\no\\such\\folder\\Penhold_x.log"), 0u);
}

}  // namespace
}  // namespace ovik::pcsign::platform::win32

/*
 * Builds the access-control pieces of log files: a security descriptor parsed from fixed SDDL for
 * new files, and for an existing file a read-merge-write of its DACL that adds a grant for the
 * built-in Users group. Memory handed out by the system is held in LocalPtr so that it is freed
 * with LocalFree.
 */
#include "platform/win32/log_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace ovik::pcsign::platform::win32 {

// Full access for SYSTEM and Administrators; read, write, execute and delete for Users, so that
// every user of the machine can append to the shared daily file and rotate it.
constexpr wchar_t kLogFileSddl[] = L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFWFXSD;;;BU)";

LocalPtr logFileDescriptor(DWORD* error) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLogFileSddl, SDDL_REVISION_1, &sd,
                                                                nullptr)) {
        *error = ::GetLastError();
        return nullptr;
    }
    return LocalPtr(sd);
}

DWORD mergeUsersAccess(PACL existing, LocalPtr& merged) {
    // SECURITY_MAX_SID_SIZE fits any SID; sidSize receives the real size.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    if (!::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &sidSize)) {
        return ::GetLastError();
    }
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = kLogUsersAccess;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    PACL out = nullptr;
    // A new ACL is built from the existing entries plus this grant; merged is set only on success,
    // so on failure it keeps what it held.
    DWORD rc = ::SetEntriesInAclW(1, &entry, existing, &out);
    if (rc == ERROR_SUCCESS) {
        merged.reset(out);
    }
    return rc;
}

DWORD grantUsersAccess(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, &dacl, nullptr, &raw);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    LocalPtr sd(raw);  // owns the memory dacl points into
    LocalPtr merged;
    if (rc = mergeUsersAccess(dacl, merged); rc != ERROR_SUCCESS) {
        return rc;
    }
    // SetNamedSecurityInfoW takes a non-const name, hence a modifiable copy of the path.
    std::wstring name = path.wstring();
    // Only the DACL is written; owner, group and audit entries stay as they were.
    return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, static_cast<PACL>(merged.get()), nullptr);
}

}  // namespace ovik::pcsign::platform::win32

#include "platform/private_temp_file.h"

#include <windows.h>
// (needs windows.h above)
#include <sddl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {
namespace {

[[noreturn]] void fail(DWORD err, const char* where) {
    // The creation's "already there" is the one error the callers tell apart.
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
        throw std::system_error(std::make_error_code(std::errc::file_exists), where);
    }
    throw std::system_error(static_cast<int>(err), std::system_category(), where);
}

struct LocalFreeSd {
    void operator()(void* p) const { ::LocalFree(p); }
};

// The string form of the SID this process runs as ("S-1-5-21-...").
std::wstring currentUserSid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        fail(::GetLastError(), "OpenProcessToken");
    }
    win32::UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        fail(::GetLastError(), "GetTokenInformation");
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        fail(::GetLastError(), "ConvertSidToStringSidW");
    }
    std::unique_ptr<void, LocalFreeSd> textOwner(text);
    return text;
}

}  // namespace

std::filesystem::path privateTempDir() {
    // The user's own temporary folder lives in the profile, where only the user may enter.
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) {
        fail(n == 0 ? ::GetLastError() : ERROR_BUFFER_OVERFLOW, "GetTempPathW");
    }
    std::filesystem::path dir = std::filesystem::path(std::wstring(buffer, n)) / L"scrivo";
    if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        fail(::GetLastError(), "CreateDirectoryW");
    }
    return dir;
}

void createExclusiveFile(const std::filesystem::path& path, std::string_view data) {
    // Only the user, whatever the folder would pass on. The user's own SID rather than OWNER
    // RIGHTS: wine maps only real account SIDs onto the file's permissions, and with OWNER RIGHTS
    // it made the file one that not even its creator could delete.
    const std::wstring sddl = L"D:P(A;;FA;;;" + currentUserSid() + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr)) {
        fail(::GetLastError(), "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    }
    std::unique_ptr<void, LocalFreeSd> sdOwner(sd);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                           FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file) {
        fail(::GetLastError(), "CreateFileW");
    }
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
        written == data.size();
    const DWORD err = ok ? 0 : ::GetLastError();
    file.reset();
    if (!ok) {
        ::DeleteFileW(path.c_str());
        fail(err ? err : ERROR_WRITE_FAULT, "WriteFile");
    }
}

}  // namespace ovik::pcsign::platform

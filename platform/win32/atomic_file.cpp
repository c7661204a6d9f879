/*
 * Writes a file by writing a temporary file beside it, flushing that to disk and renaming it over
 * the target, so a reader finds either the old content or the new, never a part. Missing folders
 * on the way are created first. Each function returns 0 or a Win32 error number.
 */
#include "platform/atomic_file.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"
#include "platform/win_error.h"

namespace ovik::pcsign::platform {

std::uint32_t createPrivateDirectories(const std::filesystem::path& dir) {
    // Windows folders inherit the parent's permissions; nothing of our own is added.
    std::error_code ec;
    // An error here is not final: another process may have created the folder at the same moment,
    // so a folder that exists afterwards still counts as success.
    std::filesystem::create_directories(dir, ec);
    if (!ec) {
        return winerr::kSuccess;
    }
    DWORD attrs = ::GetFileAttributesW(dir.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        return winerr::kSuccess;
    }
    // The library reports the system's error number on Windows.
    return ec.value() ? static_cast<std::uint32_t>(ec.value()) : winerr::kCantOpen;
}

std::uint32_t writeFileAtomically(const std::filesystem::path& path, std::string_view data) {
    if (auto err = createPrivateDirectories(path.parent_path()); err != winerr::kSuccess) {
        return err;
    }
    std::filesystem::path temp = path;
    // Process and thread ids in the name, e.g. "state.dat.tmp1234-5678", keep two writers of the
    // same target from sharing one temporary file.
    temp += L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(::GetCurrentThreadId());
    // Share mode 0 keeps anyone else from opening the temporary while it is written; CREATE_ALWAYS
    // truncates one left over from an earlier failure.
    win32::UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return static_cast<std::uint32_t>(::GetLastError());
    }
    DWORD written = 0;
    bool ok =
        ::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
        written == data.size() && ::FlushFileBuffers(file.get());
    // The error is read before reset(), because closing the handle may overwrite the last error.
    DWORD err = ok ? 0 : ::GetLastError();
    file.reset();
    if (!ok) {
        ::DeleteFileW(temp.c_str());
        return err ? static_cast<std::uint32_t>(err) : winerr::kWriteFault;
    }
    // The handle is already closed, since an open handle would make the move fail; write-through
    // returns only once the rename is on disk.
    if (!::MoveFileExW(temp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        err = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        return static_cast<std::uint32_t>(err);
    }
    return winerr::kSuccess;
}

}  // namespace ovik::pcsign::platform

/*
 * Asks the shell for a known folder's path, returns it or an empty path, and frees the shell's
 * buffer in every case.
 */
#include "platform/win32/known_folder.h"

namespace ovik::pcsign::platform::win32 {

std::filesystem::path knownFolder(REFKNOWNFOLDERID id, HRESULT* hr) {
    PWSTR raw = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    if (hr) {
        *hr = result;
    }
    std::filesystem::path path;
    if (SUCCEEDED(result) && raw) {
        path = std::filesystem::path(std::wstring(raw));
    }
    ::CoTaskMemFree(raw);
    return path;
}

}  // namespace ovik::pcsign::platform::win32

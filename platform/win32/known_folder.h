#pragma once
// Windows known folders as UTF-8 paths.
#include <shlobj.h>
#include <windows.h>

#include <filesystem>

namespace ovik::pcsign::platform::win32 {

// The folder's path, or an empty path when the shell cannot name it (hr receives the HRESULT).
std::filesystem::path knownFolder(REFKNOWNFOLDERID id, HRESULT* hr = nullptr);

}  // namespace ovik::pcsign::platform::win32

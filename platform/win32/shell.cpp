/*
 * Hands folders, web addresses and PDF files to the Windows shell, reporting only whether the
 * shell accepted each request.
 */
#include "platform/shell.h"

#include <windows.h>
// (needs windows.h above)
#include <shellapi.h>

#include <cwchar>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {

bool openFolder(const std::string& folder) {
    std::wstring path = win32::widen(folder);
    auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;  // ShellExecute reports success with a value above 32
}

bool openInBrowser(const std::string& url) {
    // Text that isWebAddress refuses never reaches ShellExecuteW.
    if (!isWebAddress(url)) {
        return false;
    }
    std::wstring address = win32::widen(url);
    auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

bool openPdf(const std::string& path) {
    const std::wstring file = win32::widen(path);
    // The extension check ignores case, so report.PDF passes; the file must then exist and not be
    // a directory, and it opens in whatever program handles .pdf.
    if (file.size() < 4 || ::_wcsicmp(file.c_str() + file.size() - 4, L".pdf") != 0) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

}  // namespace ovik::pcsign::platform

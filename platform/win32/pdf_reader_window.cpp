/*
 * Finds the PDF reader's main window, but only when that reader owns the foreground window, and
 * returns the handle as an integer or 0. The foreground process's image path must end in one of
 * two executable names. EnumWindows then passes each top-level window to visit, which stops at the
 * first visible, unowned window of that process whose lowercased title contains the searched text.
 */
#include "platform/pdf_reader_window.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {
namespace {

std::wstring lower(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return s;
}

bool endsWith(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Search {
    DWORD pid = 0;
    HWND found = nullptr;
};

BOOL CALLBACK visit(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->pid || !::IsWindowVisible(hwnd) || ::GetWindow(hwnd, GW_OWNER)) {
        return TRUE;
    }
    // The buffer has 257 slots but 256 is passed, so a NUL always remains. An n of 0 or less
    // yields an empty title, which is skipped.
    wchar_t title[257] = {};
    int n = ::GetWindowTextW(hwnd, title, 256);  // the first 256 characters
    std::wstring text = lower(std::wstring(title, n > 0 ? n : 0));
    if (!text.empty() && text.find(L"adobe") != std::wstring::npos) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

std::uint64_t findPdfReaderWindow() {
    HWND fg = ::GetForegroundWindow();
    // An owned foreground window, such as a dialog, makes the whole search return 0.
    if (!fg || !::IsWindow(fg) || ::GetWindow(fg, GW_OWNER)) {
        return 0;
    }
    DWORD pid = 0;
    ::GetWindowThreadProcessId(fg, &pid);
    if (pid == 0) {
        return 0;
    }
    win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return 0;
    }
    // size is counted in characters and is rewritten with the path's length, which is used below
    // to build the string without its NUL.
    wchar_t path[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH;
    if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
        return 0;
    }
    // The process handle is closed once the path is read, since only the window search follows.
    process.reset();
    std::wstring image = lower(std::wstring(path, size));
    if (!endsWith(image, L"acrobat.exe") && !endsWith(image, L"acrord32.exe")) {
        return 0;
    }
    Search search{pid, nullptr};
    ::EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    return reinterpret_cast<std::uint64_t>(search.found);
}

}  // namespace ovik::pcsign::platform

/*
 * Windows side of the process helpers: listing processes, finding a process's session and image
 * path, finding this program's path, starting a program detached, and comparing or testing file
 * names. Both path lookups run through growingPath, which retries with a larger buffer until the
 * answer fits. Failures come back as nullopt, an empty string or false.
 */
#include "platform/process.h"

#include <windows.h>
// (needs windows.h above)
#include <tlhelp32.h>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {
namespace {

using win32::UniqueHandle;

// A path query that may need a longer buffer: starts at 260 characters and doubles while the
// result does not fit with room to spare.
template <typename Query>
std::string growingPath(Query query) {
    // Sizes run 260, 520 and on up to 33280; the next doubling passes 65536 and ends the loop with
    // an empty result.
    for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
        std::wstring buf(size, L'\0');
        DWORD n = size;
        if (!query(buf.data(), n)) {
            if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                continue;
            }
            return {};
        }
        // A result that fills the buffer may have been cut short, so one spare character beyond
        // the terminator is required: n = 259 at size 260 is retried at 520.
        if (n + 1 < size) {
            buf.resize(n);
            return win32::narrow(buf);
        }
    }
    return {};
}

}  // namespace

std::optional<std::vector<ProcessEntry>> listProcesses() {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return std::nullopt;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW needs dwSize set beforehand; a snapshot with no readable entry gives an
    // empty list, not nullopt.
    entry.dwSize = sizeof(entry);
    std::vector<ProcessEntry> out;
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok;
         ok = ::Process32NextW(snapshot.get(), &entry)) {
        out.push_back({entry.th32ProcessID, win32::narrow(entry.szExeFile)});
    }
    return out;
}

std::optional<std::uint32_t> processSession(std::uint32_t pid) {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(pid, &session)) {
        return std::nullopt;
    }
    return session;
}

std::optional<std::uint32_t> currentSession() {
    return processSession(::GetCurrentProcessId());
}

std::string processImagePath(std::uint32_t pid) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return {};
    }
    return growingPath([&](wchar_t* buf, DWORD& n) {
        return ::QueryFullProcessImageNameW(process.get(), 0, buf, &n) != FALSE;
    });
}

std::string currentExecutablePath() {
    return growingPath([](wchar_t* buf, DWORD& n) {
        DWORD got = ::GetModuleFileNameW(nullptr, buf, n);
        if (got == 0) {
            return false;
        }
        // GetModuleFileNameW returns n when it truncates; setting the error here makes growingPath
        // double the buffer instead of giving up.
        if (got >= n) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        n = got;
        return true;
    });
}

bool startDetached(const std::string& program, const std::string& workingDir) {
    std::wstring app = win32::widen(program);
    // The quotes keep spaces part of the program name; CreateProcessW may write into the command
    // line, so it gets a mutable buffer.
    std::wstring commandLine = L"\"" + app + L"\"";
    std::wstring dir = win32::widen(workingDir);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        return false;
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

bool sameFileName(std::string_view a, std::string_view b) {
    std::wstring wa = win32::widen(a);
    std::wstring wb = win32::widen(b);
    return wa.size() == wb.size() &&
           ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                  static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool isRegularFile(const std::string& path) {
    DWORD attrs = ::GetFileAttributesW(win32::widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace ovik::pcsign::platform

/*
 * Reads a process's token user to give its account as SID text or to compare it with this
 * process's account; tokenUser supplies the buffer both paths cast to TOKEN_USER, and any query
 * failure yields an empty result or false.
 */
#include "platform/win32/user_sid.h"

#include <sddl.h>

#include <vector>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform::win32 {
namespace {

// The TOKEN_USER of a process, in a buffer that keeps its SID alive; empty on failure.
std::vector<char> tokenUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return {};
    }
    UniqueHandle token(raw);
    // The sizing call below fails by design after writing the needed size; a size of zero marks
    // the token as unreadable.
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

}  // namespace

std::string sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    // narrow builds its own string, so the system buffer can be freed here.
    std::string out = narrow(text);
    ::LocalFree(text);
    return out;
}

std::string processAccount(HANDLE process) {
    auto user = tokenUser(process);
    if (user.empty()) {
        return {};
    }
    // The SID points into the buffer, so it is converted before the buffer goes out of scope.
    return sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

bool processRunsAsCurrentUser(DWORD pid) {
    UniqueHandle other(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!other) {
        return false;
    }
    auto theirs = tokenUser(other.get());
    auto ours = tokenUser(::GetCurrentProcess());
    if (theirs.empty() || ours.empty()) {
        return false;
    }
    return ::EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                      reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}

}  // namespace ovik::pcsign::platform::win32

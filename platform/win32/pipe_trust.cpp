/*
 * Works out who serves the far end of a named pipe and decides whether this process may write to
 * it. pipeServerIdentity gets the process, session and account from the system. It takes the
 * account from the server's token or, failing that, from the pipe object's owner, then passes the
 * result through any test override. currentIdentity builds the same record for this process, and
 * serverTrusted compares the two without system calls. Both test overrides sit behind one mutex
 * and are called while it is held, so an override must not call back into these functions.
 */
#include "platform/win32/pipe_trust.h"

// (needs windows.h above)
#include <aclapi.h>

#include <mutex>

#include "platform/win32/user_sid.h"
#include "platform/win32/wide.h"

namespace ovik::pcsign::platform::win32 {
namespace {

std::mutex overrideMutex;  // guards identityOverride and creationOverride only; taken alone
ServerIdentityOverride identityOverride;
PipeCreationOverride creationOverride;

// The owner of the pipe object (our client handle has READ_CONTROL through GENERIC_READ).
std::string pipeOwner(HANDLE pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &sd) != ERROR_SUCCESS) {
        return {};
    }
    // owner points into sd, so it is turned into text before sd is freed.
    std::string text = sidText(owner);
    ::LocalFree(sd);
    return text;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool isServiceAccount(std::string_view sid) {
    return sid == "S-1-5-18"         // LocalSystem
           || sid == "S-1-5-19"      // LocalService
           || sid == "S-1-5-20"      // NetworkService
           || sid == "S-1-5-32-544"  // Administrators: the owner of what LocalSystem creates
           || startsWith(sid, "S-1-5-80-");  // NT SERVICE\NAME, a per-service account
}

}  // namespace

std::optional<PipeServerIdentity> pipeServerIdentity(HANDLE pipe) {
    PipeServerIdentity id;
    if (!::GetNamedPipeServerProcessId(pipe, &id.processId)) {
        return std::nullopt;
    }
    // If the pipe will not name a session, the server's process ID is mapped to one; only when
    // both queries fail is the server unknown.
    if (!::GetNamedPipeServerSessionId(pipe, &id.sessionId)) {
        DWORD session = 0;
        if (!::ProcessIdToSessionId(id.processId, &session)) {
            return std::nullopt;
        }
        id.sessionId = session;
    }
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id.processId));
    if (process) {
        id.account = processAccount(process.get());
    }
    // An empty account means the token was closed to this user or could not be read; the pipe's
    // owner is tried next.
    if (id.account.empty()) {
        id.account = pipeOwner(pipe);
    }
    if (id.account.empty()) {
        return std::nullopt;
    }
    applyServerIdentityOverride(id);
    return id;
}

PipeServerIdentity currentIdentity() {
    PipeServerIdentity self;
    self.processId = ::GetCurrentProcessId();
    DWORD session = 0;
    if (::ProcessIdToSessionId(self.processId, &session)) {
        self.sessionId = session;
    }
    self.account = processAccount(::GetCurrentProcess());
    return self;
}

bool serverTrusted(const PipeServerIdentity& server, const PipeServerIdentity& self, PipePeer peer,
                   std::string_view readerAccount) {
    // An unknown account on either side never matches, not even another unknown one.
    if (server.account.empty() || self.account.empty()) {
        return false;
    }
    if (peer == PipePeer::ThisUser) {
        return server.account == self.account && server.sessionId == self.sessionId;
    }
    // For other peers sessions are not compared, so a LocalService server in any session passes.
    // Otherwise "self" needs this process's account, any other non-empty text must equal the
    // server's SID exactly, and an empty readerAccount trusts service accounts only.
    if (isServiceAccount(server.account)) {
        return true;
    }
    if (readerAccount == "self") {
        return server.account == self.account;
    }
    return !readerAccount.empty() && server.account == readerAccount;
}

void overridePipeServerIdentityForTesting(ServerIdentityOverride change) {
    std::lock_guard lock(overrideMutex);
    identityOverride = std::move(change);
}

void applyServerIdentityOverride(PipeServerIdentity& server) {
    std::lock_guard lock(overrideMutex);
    if (identityOverride) {
        identityOverride(server);
    }
}

void overridePipeCreationForTesting(PipeCreationOverride refusal) {
    std::lock_guard lock(overrideMutex);
    creationOverride = std::move(refusal);
}

DWORD refusedPipeCreation(std::string_view name) {
    std::lock_guard lock(overrideMutex);
    return creationOverride ? creationOverride(name) : 0;
}

}  // namespace ovik::pcsign::platform::win32

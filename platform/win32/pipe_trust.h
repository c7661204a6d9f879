#pragma once
// Who serves a named pipe, and whether a client may write to it. Anyone signed in may create a
// pipe name that nobody serves at that moment, so a client asks the system who serves the pipe it
// opened before it writes anything (platform/pipe.h, "Trust").
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pipe.h"

namespace ovik::pcsign::platform::win32 {

struct PipeServerIdentity {
    unsigned long processId = 0;
    unsigned long sessionId = 0;
    // The account, as a SID text ("S-1-5-18"): the server process's token user where this user
    // may read it, else the owner of the pipe object (a service's token is closed to users; the
    // owner of what it creates is its account, and nobody but an administrator can make another
    // account the owner).
    std::string account;
};

// The server of the pipe whose client end `pipe` is; nullopt when the system cannot tell.
std::optional<PipeServerIdentity> pipeServerIdentity(HANDLE pipe);

// This process's session and account.
PipeServerIdentity currentIdentity();

// The decision, apart from the system calls. ThisUser: the same account in the same session.
// ReaderService: a service account (LocalSystem, LocalService, NetworkService, a per-service
// account S-1-5-80-..., the Administrators group as the owner of what LocalSystem creates), or
// `readerAccount` (a SID text; "self" is this process's account), in any session.
bool serverTrusted(const PipeServerIdentity& server, const PipeServerIdentity& self, PipePeer peer,
                   std::string_view readerAccount);

// A one-user system (wine) cannot make a real server of another user or session: tests change
// what the check sees of a server. Empty restores the system's answer.
using ServerIdentityOverride = std::function<void(PipeServerIdentity& server)>;
void overridePipeServerIdentityForTesting(ServerIdentityOverride change);

// Applies the override, if any, to what the system said.
void applyServerIdentityOverride(PipeServerIdentity& server);

// The same system lets a second server create a "first" instance of a name another server holds,
// so the refusal that Windows gives a server whose name is taken cannot happen there: tests make
// the creation of a name fail with the error they choose (ERROR_ACCESS_DENIED, ERROR_PIPE_BUSY),
// as CreateNamedPipe would. The function returns 0 for the names the system is asked about.
using PipeCreationOverride = std::function<DWORD(std::string_view name)>;
void overridePipeCreationForTesting(PipeCreationOverride refusal);

// The error a test chose for creating NAME, or 0.
DWORD refusedPipeCreation(std::string_view name);

}  // namespace ovik::pcsign::platform::win32

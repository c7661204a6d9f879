#pragma once
// Who a process runs as, for the checks that admit only the current user's processes.
#include <windows.h>

#include <string>

namespace ovik::pcsign::platform::win32 {

// True when process `pid` runs under the same user account as this process. False when it runs
// as another user or cannot be queried.
bool processRunsAsCurrentUser(DWORD pid);

// The account a process runs as, as a SID text ("S-1-5-21-..."); empty when its token cannot be
// read (another user's process, a service's).
std::string processAccount(HANDLE process);

// A SID as its text; empty when it cannot be converted.
std::string sidText(PSID sid);

}  // namespace ovik::pcsign::platform::win32

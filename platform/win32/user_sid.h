#pragma once
// Who a process runs as, for the checks that admit only the current user's processes.
#include <windows.h>

namespace ovik::pcsign::platform::win32 {

// True when process `pid` runs under the same user account as this process. False when it runs
// as another user or cannot be queried.
bool processRunsAsCurrentUser(DWORD pid);

}  // namespace ovik::pcsign::platform::win32

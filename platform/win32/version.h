#pragma once
#include <windows.h>

namespace ovik::pcsign::platform::win32 {

// The running Windows version as the kernel reports it; GetVersionEx lies to programs without a
// compatibility manifest.
bool realWindowsVersion(RTL_OSVERSIONINFOW& info);

}  // namespace ovik::pcsign::platform::win32

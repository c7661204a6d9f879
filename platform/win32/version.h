#pragma once
#include <windows.h>

#include <string>

namespace ovik::pcsign::platform::win32 {

// The running Windows version as the kernel reports it; GetVersionEx lies to programs without a
// compatibility manifest.
bool realWindowsVersion(RTL_OSVERSIONINFOW& info);

// "Windows 11", "Windows 10", "Windows 8.1", ...: the name people use for that version.
std::string productName(const RTL_OSVERSIONINFOW& info);

}  // namespace ovik::pcsign::platform::win32

/*
 * Obtains the kernel's version through RtlGetVersion, looked up in ntdll at run time, and maps the
 * major, minor and build numbers to the common product name.
 */
#include "platform/win32/version.h"

namespace ovik::pcsign::platform::win32 {

bool realWindowsVersion(RTL_OSVERSIONINFOW& info) {
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) {
        return false;
    }
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    // The size field must be set before the call.
    info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // Zero is STATUS_SUCCESS; a missing export also gives false.
    return fn && fn(&info) == 0;
}

std::string productName(const RTL_OSVERSIONINFOW& v) {
    if (v.dwMajorVersion == 10) {
        // Windows 11 still reports 10.0; its builds start at 22000.
        return v.dwBuildNumber >= 22000 ? "Windows 11" : "Windows 10";
    }
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 3) {
        return "Windows 8.1";
    }
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 2) {
        return "Windows 8";
    }
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) {
        return "Windows 7";
    }
    // Versions not matched above, e.g. 6.0, come out as "Windows 6.0".
    return "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion);
}

}  // namespace ovik::pcsign::platform::win32

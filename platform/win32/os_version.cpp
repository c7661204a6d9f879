/*
 * Collects the running system's build, version, service pack and product name from
 * win32::realWindowsVersion, and whether the native processor architecture is 64-bit.
 */
#include "platform/os_version.h"

#include "platform/registry.h"
#include "platform/win32/version.h"
#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {

OsVersionInfo osVersionInfo() {
    OsVersionInfo info;
    RTL_OSVERSIONINFOW v{};
    if (win32::realWindowsVersion(v)) {
        info.build = std::to_string(v.dwBuildNumber);
        info.majorMinor = std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion);
        info.servicePack = win32::narrow(v.szCSDVersion);
        info.productName = win32::productName(v);
    } else {
        // Without version data, the product name stays generic and majorMinor reads 0.0, while
        // build and servicePack keep their defaults.
        info.productName = "Windows";
        info.majorMinor = "0.0";
    }
    // GetNativeSystemInfo reports the machine's architecture even when this process runs as
    // 32-bit, so is64Bit describes the system rather than the build.
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    info.is64Bit = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                   si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    return info;
}

}  // namespace ovik::pcsign::platform

#include "platform/os_info.h"

#include <string>

#include "platform/win32/version.h"

namespace ovik::pcsign::platform {

std::string osDescription() {
    RTL_OSVERSIONINFOW v{};
    if (!win32::realWindowsVersion(v)) {
        return "Windows";
    }
    std::string name;
    if (v.dwMajorVersion == 10 && v.dwBuildNumber >= 22000) {
        name = "Windows 11";
    } else if (v.dwMajorVersion == 10) {
        name = "Windows 10";
    } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 3) {
        name = "Windows 8.1";
    } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 2) {
        name = "Windows 8";
    } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) {
        name = "Windows 7";
    } else {
        name =
            "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion);
    }
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    bool is64 = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    return name + " (build " + std::to_string(v.dwBuildNumber) + "), " +
           (is64 ? "64-bit edition" : "32-bit edition");
}

}  // namespace ovik::pcsign::platform

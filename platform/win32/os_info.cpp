/*
 * Describes the running Windows as product name, build number and edition bits, e.g. "<product>
 * (build 19045), 64-bit edition", or just "Windows" when the real version cannot be read.
 */
#include "platform/os_info.h"

#include <string>

#include "platform/win32/version.h"

namespace ovik::pcsign::platform {

std::string osDescription() {
    RTL_OSVERSIONINFOW v{};
    if (!win32::realWindowsVersion(v)) {
        return "Windows";
    }
    std::string name = win32::productName(v);
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    bool is64 = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    return name + " (build " + std::to_string(v.dwBuildNumber) + "), " +
           (is64 ? "64-bit edition" : "32-bit edition");
}

}  // namespace ovik::pcsign::platform

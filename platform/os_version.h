#pragma once
// The pieces from which the program describes the operating system to the remote service and
// selects its release in the versions file.
#include <string>

namespace ovik::pcsign::platform {

struct OsVersionInfo {
    std::string productName;  // "Windows 11"; the distribution's name on Linux
    std::string build;        // build number; the kernel release on Linux
    std::string servicePack;  // empty when none is installed (always empty on Linux)
    bool is64Bit = false;     // the operating system, not this process
    std::string majorMinor;   // "10.0" on Windows 10 and 11; kernel major.minor on Linux
};

OsVersionInfo osVersionInfo();

}  // namespace ovik::pcsign::platform

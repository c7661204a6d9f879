/*
 * Builds the OS version record from two sources: the product name comes from the os-release
 * PRETTY_NAME, and the build and the 64-bit flag come from uname. The major.minor pair is cut from
 * that kernel release, so a failed uname leaves it "0.0".
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <fstream>

namespace ovik::pcsign::platform {
namespace {

std::string unquote(std::string v) {
    // Strips one matching pair of single or double quotes; a lone or mismatched quote is returned
    // as is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

std::string distributionName() {
    // The first file with a non-empty PRETTY_NAME wins; a file that cannot be opened yields no
    // lines and the next is tried.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                auto name = unquote(line.substr(12));
                if (!name.empty()) {
                    return name;
                }
            }
        }
    }
    return "Linux";
}

std::string majorMinorOf(const std::string& release) {
    // "6.1.0-18-amd64" -> "6.1"
    std::string out;
    int dots = 0;
    for (char c : release) {
        if (c == '.') {
            // Stops at the second dot or at any other non-digit: "6.1.0-18" gives "6.1", "5-rc"
            // gives "5".
            if (++dots == 2) {
                break;
            }
        } else if (c < '0' || c > '9') {
            break;
        }
        out += c;
    }
    return out.empty() ? "0.0" : out;
}

}  // namespace

OsVersionInfo osVersionInfo() {
    OsVersionInfo info;
    info.productName = distributionName();
    utsname u{};
    if (uname(&u) == 0) {
        info.build = u.release;
        std::string machine = u.machine;
        info.is64Bit = machine.find("64") != std::string::npos || machine == "s390x";
    }
    info.majorMinor = majorMinorOf(info.build);
    return info;
}

}  // namespace ovik::pcsign::platform

/*
 * Describes the kernel as "sysname release machine" from uname, or "Linux" when uname fails.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

namespace ovik::pcsign::platform {

std::string osDescription() {
    utsname u{};
    if (uname(&u) != 0) {
        return "Linux";
    }
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

}  // namespace ovik::pcsign::platform

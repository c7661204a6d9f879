#pragma once
// Opening a folder for the user the way the desktop does (the shell's "explore").
#include <string>

namespace ovik::pcsign::platform {

// Opens the folder (UTF-8 path) in the desktop's file manager; false when nothing could be started.
bool openFolder(const std::string& folder);

}  // namespace ovik::pcsign::platform

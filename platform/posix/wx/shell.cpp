#include "platform/shell.h"

#include <wx/utils.h>

namespace ovik::pcsign::platform {

bool openFolder(const std::string& folder) {
    return wxLaunchDefaultApplication(wxString::FromUTF8(folder));
}

}  // namespace ovik::pcsign::platform

/*
 * Hands a folder, a web address or a PDF file to the desktop's default program through wxWidgets,
 * converting the UTF-8 strings to wxString and refusing input that fails its check.
 */
#include "platform/shell.h"

#include <wx/filename.h>
#include <wx/utils.h>

namespace ovik::pcsign::platform {

bool openFolder(const std::string& folder) {
    return wxLaunchDefaultApplication(wxString::FromUTF8(folder));
}

bool openInBrowser(const std::string& url) {
    if (!isWebAddress(url)) {
        return false;
    }
    return wxLaunchDefaultBrowser(wxString::FromUTF8(url));
}

bool openPdf(const std::string& path) {
    const wxFileName file(wxString::FromUTF8(path));
    // The extension check ignores case, so "report.PDF" opens too; a missing file is refused
    // before anything is launched.
    if (!file.GetExt().IsSameAs(wxS("pdf"), false) || !file.FileExists()) {
        return false;
    }
    return wxLaunchDefaultApplication(file.GetFullPath());
}

}  // namespace ovik::pcsign::platform

/*
 * Derives the install folders from the running executable's path. On Windows all three are the
 * executable's own folder. Elsewhere the data and locale folders lie two levels up, under share.
 */
#include "ui/framework/install_dirs.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace ovik::pcsign {
namespace {

wxString programDir() {
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

}  // namespace

wxString installedDataDir() {
#ifdef _WIN32
    return programDir();
#else
    return programDir() + "/../../share/scrivo";
#endif
}

wxString installedModuleDir() {
    return programDir();
}

wxString installedLocaleDir() {
#ifdef _WIN32
    return programDir();
#else
    return programDir() + "/../../share/locale";
#endif
}

}  // namespace ovik::pcsign

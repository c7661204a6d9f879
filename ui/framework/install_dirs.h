#pragma once
// Where an installed program finds the files that sit beside it: on Linux the program lies in
// <prefix>/lib/scrivo and its data in <prefix>/share, on Windows everything is in the program's
// own folder. Both are derived from the running program's file, so no working directory is needed.
#include <wx/string.h>

namespace ovik::pcsign {

// The folder holding resources/ and the top-level images of an installed program.
wxString installedDataDir();
// The folder of the modules the program loads on demand (beside the program, also in the build
// tree).
wxString installedModuleDir();
// The prefix under which <lang>/LC_MESSAGES/internat.mo (or <lang>/internat.mo) is installed.
wxString installedLocaleDir();

}  // namespace ovik::pcsign

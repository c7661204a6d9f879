#pragma once
// Images of the program: compiled into the binary, with the same pictures as files as a fallback.
// Failures are reported through the toolkit's log and give an invalid bitmap or an empty bundle.
#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

#include <cstdint>

namespace ovik::pcsign {

wxBitmapBundle LoadSvgBundleFromResource(std::uint16_t id, const wxSize& defaultSize);
wxBitmap LoadPngFromResource(int id);
wxBitmap LoadPngFromFile(const wxString& path);
// From the resource, else from the file, else null. A relative path is looked up in the working
// directory, then in the installed data folder.
wxBitmap LoadPngImage(int id, const wxString& path);

// Every size of the named icon resource ("sample" is the program's icon).
wxIconBundle LoadIconBundle(const wxString& name);
// The program's icon ("sample") for windows and the tray, 32 pixels.
wxIcon appIcon();

}  // namespace ovik::pcsign

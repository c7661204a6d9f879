/*
 * Loads the program's images from the table of resources built into the binary, looked up by type
 * and numeric id or, for icons, by name, with files on disk as the fallback for PNGs. SVG data
 * becomes a scalable bundle, PNG data is decoded from memory, and an icon bundle gathers every
 * decodable entry that has the requested name. Each loader logs its own failure and returns an
 * invalid bitmap or an empty bundle, so callers test IsOk.
 */
#include "ui/framework/resource_helper.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "resources/resource_table.h"
#include "ui/framework/install_dirs.h"

namespace ovik::pcsign {
namespace {

wxBitmap decodePng(const resources::EmbeddedResource& r) {
    // The PNG handler is registered on first use, so decoding works even when no image handlers
    // were set up at startup; the check keeps later calls from adding it again.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    wxMemoryInputStream in(r.data, r.size);
    wxImage image(in, wxBITMAP_TYPE_PNG);
    if (!image.IsOk()) {
        return wxNullBitmap;
    }
    return wxBitmap(image, wxBITMAP_SCREEN_DEPTH);
}

}  // namespace

wxBitmapBundle LoadSvgBundleFromResource(std::uint16_t id, const wxSize& defaultSize) {
    const resources::EmbeddedResource* r = resources::findResource("SVG", id);
    if (!r) {
        wxLogError("SVG resource not found: %d", int(id));
        return wxBitmapBundle();
    }
    // A table entry can exist with no bytes; this is logged apart from a missing id, so the log
    // tells the two cases apart.
    if (!r->data || r->size == 0) {
        wxLogError("Failed to read SVG resource: %d", int(id));
        return wxBitmapBundle();
    }
    wxBitmapBundle bundle =
        wxBitmapBundle::FromSVG(reinterpret_cast<const wxByte*>(r->data), r->size, defaultSize);
    if (!bundle.IsOk()) {
        wxLogError("Failed to load SVG resource: %d", int(id));
    }
    return bundle;
}

wxBitmap LoadPngFromResource(int id) {
    const resources::EmbeddedResource* r = resources::findResource("PNG", id);
    if (!r) {
        wxLogError("Resource not found: %d", id);
        return wxNullBitmap;
    }
    if (!r->data || r->size == 0) {
        wxLogError("Failed to load resource: %d", id);
        return wxNullBitmap;
    }
    wxBitmap bitmap = decodePng(*r);
    if (!bitmap.IsOk()) {
        wxLogError("Failed to create image from resource: %d", id);
    }
    return bitmap;
}

wxBitmap LoadPngFromFile(const wxString& path) {
    wxImage image;
    // The toolkit's own complaint would duplicate ours.
    {
        wxLogNull quiet;
        image.LoadFile(path, wxBITMAP_TYPE_ANY);
        // A relative path names the development run folder first, then the installed data folder
        // (an installed program runs in whatever folder its starter was in).
        if (!image.IsOk() && wxFileName(path).IsRelative()) {
            // This second attempt is made only for a relative path, since an absolute one names a
            // single place.
            image.LoadFile(installedDataDir() + wxFILE_SEP_PATH + path, wxBITMAP_TYPE_ANY);
        }
    }
    if (image.IsOk()) {
        return wxBitmap(image);
    }
    wxLogError("Failed to load image from file: %s", path);
    return wxNullBitmap;
}

// Each step logs on its own, so an image found nowhere leaves an error for the resource, this
// warning, then an error for the file.
wxBitmap LoadPngImage(int id, const wxString& path) {
    wxBitmap bitmap = LoadPngFromResource(id);
    if (bitmap.IsOk()) {
        return bitmap;
    }
    wxLogWarning("Failed to load from resource, trying file: %s", path);
    return LoadPngFromFile(path);
}

wxIconBundle LoadIconBundle(const wxString& name) {
    wxIconBundle bundle;
    // Icons are matched by name, so the whole table is scanned; every size with that name is added
    // in table order, and entries that fail to decode are skipped without a log line.
    for (const resources::EmbeddedResource& r : resources::allResources()) {
        if (r.type != "ICON" || wxString::FromUTF8(r.name.data(), r.name.size()) != name) {
            continue;
        }
        wxBitmap bitmap = decodePng(r);
        if (bitmap.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(bitmap);
            bundle.AddIcon(icon);
        }
    }
    if (bundle.IsEmpty()) {
        wxLogError("Icon resource not found: %s", name);
    }
    return bundle;
}

wxIcon appIcon() {
    // FALLBACK_NEAREST_LARGER takes the next larger size when the bundle has no 32-pixel icon.
    return LoadIconBundle(wxS("sample"))
        .GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER);
}

}  // namespace ovik::pcsign

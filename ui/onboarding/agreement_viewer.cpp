/*
 * Puts the agreement PDF on screen on systems other than Windows. The constructor tries the web
 * view module first. ShowPages replaces it with a scrolled column of page images from the pages
 * module when that module cannot be loaded, when no view can be created, or when the view later
 * reports the PDF failed. If rendering fails too, a text is shown instead. Both modules are loaded
 * on demand through load and cached in function-local statics, which the static test seams can
 * redirect or bypass.
 */
#include "ui/onboarding/agreement_viewer.h"

#include <wx/filename.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <atomic>
#include <cstdint>

#include "config/file_logger.h"
#include "platform/accessibility.h"
#include "platform/dynlib.h"
#include "ui/framework/install_dirs.h"
#include "ui/framework/plain_panel.h"
#include "ui/onboarding/pages_module.h"
#include "ui/onboarding/webview_module.h"

namespace ovik::pcsign {
namespace {

// Read by each new viewer's constructor; the static outlives every viewer.
std::atomic<bool>& forcePages() {
    static std::atomic<bool> force{false};
    return force;
}

// A module beside the program, loaded on its first use and kept for the rest of the process: the
// web engine's types and threads cannot be unloaded, nor poppler's font caches. GUI thread only.
struct Module {
    const char* file;
    const char* symbol;
    const char* what;  // for the log
    std::string path;  // empty: beside the program
    platform::DynLib lib;
    // Non-null only after a successful load, and load returns it as the cached result.
    void* entry = nullptr;

    void use(const std::string& newPath) {
        // Clearing entry makes the next load open the new path; the close error text is discarded.
        path = newPath;
        entry = nullptr;
        std::string ignored;
        lib.close(ignored);
    }
};

Module& webViewModule() {
    static Module module{
        SCRIVO_WEBVIEW_MODULE_FILE, SCRIVO_WEBVIEW_OPEN_SYMBOL, "web view", {}, {}, nullptr};
    return module;
}

Module& pagesModule() {
    static Module module{
        SCRIVO_PAGES_MODULE_FILE, SCRIVO_PAGES_RENDER_SYMBOL, "pages", {}, {}, nullptr};
    return module;
}

// The module's entry point, or null (and the log says why) when it cannot be loaded.
void* load(Module& module) {
    if (module.entry) {
        return module.entry;
    }
    const std::filesystem::path path =
        module.path.empty()
            ? std::filesystem::path(installedModuleDir().utf8_string()) / module.file
            : std::filesystem::path(module.path);
    std::string error;
    // Opened into a local handle and moved into the module only once the symbol is found, so a
    // failed load leaves the cache empty and the next viewer retries.
    platform::DynLib lib = platform::DynLib::open(path, error, platform::DynLib::Unload::Never);
    // A handle that failed to open skips the symbol lookup, and error keeps the open failure.
    void* entry = lib ? lib.symbol(module.symbol, error) : nullptr;
    if (!entry) {
        logMessage(std::string("Agreement: the ") + module.what + " module " + path.string() +
                       " cannot be loaded (" + error + ")",
                   Warning);
        return nullptr;
    }
    module.lib = std::move(lib);
    module.entry = entry;
    return entry;
}

// poppler's 32-bit pixels are 0xAARRGGBB in the machine's byte order, on its white paper.
wxImage toImage(int w, int h, int stride, const void* pixels) {
    // The image has no alpha channel, and every pixel is written below.
    wxImage image(w, h, false);
    const auto* data = static_cast<const char*>(pixels);
    for (int y = 0; y < h; ++y) {
        // Rows are stride bytes apart, which may exceed w*4, so each row start is computed from
        // the byte pointer.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t px = row[x];
            // Example: 0xFF102030 gives red 0x10, green 0x20 and blue 0x30; the top byte is
            // dropped.
            image.SetRGB(x, y, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
        }
    }
    return image;
}

}  // namespace

void AgreementViewer::ForcePages(bool force) {
    forcePages() = force;
}

void AgreementViewer::UseWebViewModule(const std::string& path) {
    webViewModule().use(path);
}

void AgreementViewer::UsePagesModule(const std::string& path) {
    pagesModule().use(path);
}

AgreementViewer::AgreementViewer(wxWindow* parent, int id, const std::string& pdfPath)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      id_(id),
      path_(pdfPath) {
    SetSizer(new wxBoxSizer(wxVERTICAL));
    // With ForcePages set, the web view is never tried; otherwise the pages fallback runs only
    // when ShowWebView returns false.
    if (!forcePages() && ShowWebView()) {
        return;
    }
    logMessage("Agreement: no web view on this system; its pages are rendered instead", Warning);
    ShowPages();
}

bool AgreementViewer::ShowWebView() {
    const auto open = reinterpret_cast<ScrivoWebViewOpen>(load(webViewModule()));
    if (!open) {
        return false;
    }
    const ScrivoWebViewEvents events{
        this,
        [](void*, const char* engine) {
            logMessage(std::string("Agreement: shown in the web view (") + engine + ")", Debug);
        },
        [](void* context, const char* reason) {
            // The context is this viewer, passed as the first member of events.
            auto* self = static_cast<AgreementViewer*>(context);
            logMessage(std::string("Agreement: the web view could not show the PDF (") + reason +
                           "); its pages are rendered instead",
                       Warning);
            // Not from inside the web view's own event.
            self->CallAfter([self] { self->ShowPages(); });
        }};
    const wxString url = wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8(path_)));
    wxWindow* web = open(this, id_, url.utf8_str(), &events);
    if (!web) {
        return false;
    }
    view_ = web;
    // Its scrolled frame takes the focus: a screen reader names it after the document.
    platform::setAccessibleName(web, _("Sign the user agreement"));
    GetSizer()->Add(web, 1, wxEXPAND);
    return true;
}

void AgreementViewer::ShowPages() {
    // Makes the switch happen once: a later call, such as another failure report from the web
    // view, changes nothing.
    if (kind_ == AgreementViewerKind::Pages) {
        return;
    }
    kind_ = AgreementViewerKind::Pages;
    // The failed web view leaves the sizer before it is destroyed, so the sizer holds no item for
    // a dead window.
    if (view_) {
        GetSizer()->Detach(view_);
        view_->Destroy();
        view_ = nullptr;
    }
    auto* column = new PlainScrolledWindow(this, id_, wxDefaultPosition, wxDefaultSize,
                                           wxVSCROLL | wxBORDER_NONE, wxS("agreementPages"));
    platform::setAccessibleName(column, _("Sign the user agreement"));
    column->SetBackgroundColour(wxColour(230, 230, 230));
    column->SetScrollRate(0, FromDIP(10));
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    // Passed as the callback context, since the capture-less lambda can reach the column and sizer
    // only through it.
    struct Target {
        wxWindow* column;
        wxSizer* sizer;
        int gap;
    } target{column, sizer, FromDIP(10)};
    const auto render = reinterpret_cast<ScrivoPagesRender>(load(pagesModule()));
    // Pages as wide as the dialog's text column.
    const int rendered =
        render
            ? render(path_.c_str(), FromDIP(720), &target,
                     [](void* context, int w, int h, int stride, const void* pixels) {
                         auto* t = static_cast<Target*>(context);
                         t->sizer->Add(new wxStaticBitmap(t->column, wxID_ANY,
                                                          wxBitmap(toImage(w, h, stride, pixels))),
                                       0, wxALIGN_CENTER_HORIZONTAL | wxTOP, t->gap);
                     })
            : -1;
    // A negative count is a read failure, or -1 when the module did not load (already logged by
    // load); either way a message replaces the pages.
    if (rendered < 0) {
        if (render) {
            logMessage("Agreement: the PDF could not be read", Error);
        }
        sizer->Add(new wxStaticText(column, wxID_ANY, _("The document cannot be shown.")), 0, wxALL,
                   FromDIP(20));
    } else {
        pages_ = rendered;
        sizer->AddSpacer(FromDIP(10));
        logMessage("Agreement: " + std::to_string(pages_) + " pages rendered", Debug);
    }
    column->SetSizer(sizer);
    // Sets the virtual size from the added bitmaps so the column scrolls over every page.
    column->FitInside();
    GetSizer()->Add(column, 1, wxEXPAND);
    Layout();
}

}  // namespace ovik::pcsign

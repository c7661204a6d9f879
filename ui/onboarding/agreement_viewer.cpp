#include "ui/onboarding/agreement_viewer.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <wx/filename.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "config/file_logger.h"
#include "platform/accessibility.h"
#include "platform/dynlib.h"
#include "ui/framework/install_dirs.h"
#include "ui/framework/plain_panel.h"
#include "ui/onboarding/webview_module.h"

namespace ovik::pcsign {
namespace {

std::atomic<bool>& forcePages() {
    static std::atomic<bool> force{false};
    return force;
}

// The web view module, loaded on the first showing and kept for the rest of the process: the
// engine's types and threads cannot be unloaded. GUI thread only.
struct WebViewModule {
    std::string path;  // empty: beside the program
    platform::DynLib lib;
    ScrivoWebViewOpen open = nullptr;
};

WebViewModule& webViewModule() {
    static WebViewModule module;
    return module;
}

// The module's entry point, or null (and the log says why) when it cannot be loaded.
ScrivoWebViewOpen loadWebViewModule() {
    WebViewModule& module = webViewModule();
    if (module.open) {
        return module.open;
    }
    const std::filesystem::path path =
        module.path.empty()
            ? std::filesystem::path(installedModuleDir().utf8_string()) / SCRIVO_WEBVIEW_MODULE_FILE
            : std::filesystem::path(module.path);
    std::string error;
    platform::DynLib lib = platform::DynLib::open(path, error, platform::DynLib::Unload::Never);
    void* entry = lib ? lib.symbol(SCRIVO_WEBVIEW_OPEN_SYMBOL, error) : nullptr;
    if (!entry) {
        logMessage(
            "Agreement: the web view module " + path.string() + " cannot be loaded (" + error + ")",
            Warning);
        return nullptr;
    }
    module.lib = std::move(lib);
    module.open = reinterpret_cast<ScrivoWebViewOpen>(entry);
    return module.open;
}

// poppler's 32-bit pixels are 0xAARRGGBB in the machine's byte order, on its white paper.
wxImage toImage(const poppler::image& rendered) {
    const int w = rendered.width();
    const int h = rendered.height();
    wxImage image(w, h, false);
    const char* data = rendered.const_data();
    const int stride = rendered.bytes_per_row();
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t px = row[x];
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
    WebViewModule& module = webViewModule();
    module.path = path;
    module.open = nullptr;
    std::string ignored;
    module.lib.close(ignored);
}

AgreementViewer::AgreementViewer(wxWindow* parent, int id, const std::string& pdfPath)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      id_(id),
      path_(pdfPath) {
    SetSizer(new wxBoxSizer(wxVERTICAL));
    if (!forcePages() && ShowWebView()) {
        return;
    }
    logMessage("Agreement: no web view on this system; its pages are rendered instead", Warning);
    ShowPages();
}

bool AgreementViewer::ShowWebView() {
    const ScrivoWebViewOpen open = loadWebViewModule();
    if (!open) {
        return false;
    }
    const ScrivoWebViewEvents events{
        this,
        [](void*, const char* engine) {
            logMessage(std::string("Agreement: shown in the web view (") + engine + ")", Debug);
        },
        [](void* context, const char* reason) {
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
    if (kind_ == AgreementViewerKind::Pages) {
        return;
    }
    kind_ = AgreementViewerKind::Pages;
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

    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path_));
    if (!document || document->is_locked()) {
        logMessage("Agreement: the PDF could not be read", Error);
        sizer->Add(new wxStaticText(column, wxID_ANY, _("The document cannot be shown.")), 0, wxALL,
                   FromDIP(20));
    } else {
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_image_format(poppler::image::format_argb32);
        // Pages as wide as the dialog's text column.
        const double targetWidth = FromDIP(720);
        for (int i = 0; i < document->pages(); ++i) {
            std::unique_ptr<poppler::page> page(document->create_page(i));
            if (!page) {
                continue;
            }
            const double points = std::max(1.0, page->page_rect().width());
            const double dpi = std::clamp(targetWidth / points * 72.0, 36.0, 300.0);
            const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
            if (!rendered.is_valid()) {
                continue;
            }
            sizer->Add(new wxStaticBitmap(column, wxID_ANY, wxBitmap(toImage(rendered))), 0,
                       wxALIGN_CENTER_HORIZONTAL | wxTOP, FromDIP(10));
            ++pages_;
        }
        sizer->AddSpacer(FromDIP(10));
        logMessage("Agreement: " + std::to_string(pages_) + " pages rendered", Debug);
    }
    column->SetSizer(sizer);
    column->FitInside();
    GetSizer()->Add(column, 1, wxEXPAND);
    Layout();
}

}  // namespace ovik::pcsign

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
#include <wx/webview.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "config/file_logger.h"
#include "ui/framework/plain_panel.h"

namespace ovik::pcsign {
namespace {

std::atomic<bool>& forcePages() {
    static std::atomic<bool> force{false};
    return force;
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

AgreementViewer::AgreementViewer(wxWindow* parent, int id, const std::string& pdfPath)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      id_(id),
      path_(pdfPath) {
    SetSizer(new wxBoxSizer(wxVERTICAL));
    if (!forcePages() && wxWebView::IsBackendAvailable(wxASCII_STR(wxWebViewBackendDefault))) {
        wxWebView* web =
            wxWebView::New(this, id_, wxWebViewDefaultURLStr, wxDefaultPosition, wxDefaultSize,
                           wxASCII_STR(wxWebViewBackendDefault), 0, wxS("wxWebView"));
        if (web) {
            view_ = web;
            GetSizer()->Add(web, 1, wxEXPAND);
            web->Bind(wxEVT_WEBVIEW_ERROR, [this](wxWebViewEvent& event) {
                logMessage("Agreement: the web view could not show the PDF (" +
                               event.GetString().utf8_string() +
                               "); its pages are rendered instead",
                           Warning);
                // Not from inside the web view's own event.
                CallAfter([this] { ShowPages(); });
            });
            web->LoadURL(wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8(path_))));
            logMessage("Agreement: shown in the web view (" +
                           web->GetBackendVersionInfo().ToString().utf8_string() + ")",
                       Debug);
            return;
        }
    }
    logMessage("Agreement: no web view on this system; its pages are rendered instead", Warning);
    ShowPages();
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

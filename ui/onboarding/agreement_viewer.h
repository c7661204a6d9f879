#pragma once
// The agreement PDF on screen. The toolkit's web view shows it where its engine has a PDF viewer
// (WebKitGTK, in the module libscrivo-webview.so beside the program, loaded when the agreement is
// first shown so that the idle program never maps the engine); where the module or the web view is
// missing or fails to load the file, the pages are rendered with poppler (in the module
// libscrivo-pages.so, loaded then) into a scrolled column of images, and the log says so. On
// Windows the document opens in the user's PDF viewer, with a link to open it again.
#include <wx/panel.h>

#include <string>

namespace ovik::pcsign {

enum class AgreementViewerKind { WebView, Pages, External };

class AgreementViewer : public wxPanel {
  public:
    // The control that shows the document gets `id`: the web view (named "wxWebView") or the
    // page column (named "agreementPages"), or on Windows the text above the link.
    AgreementViewer(wxWindow* parent, int id, const std::string& pdfPath);

    AgreementViewerKind kind() const { return kind_; }
    // Pages rendered by the fallback (0 with the web view, or when the file could not be read).
    int renderedPages() const { return pages_; }

    // Test seam: skip the web view, as on a machine without one.
    static void ForcePages(bool force);
#ifndef _WIN32
    // Test seam: the web view module's full path (empty: the one beside the program). A module
    // already loaded stays mapped; the next viewer loads from the new path.
    static void UseWebViewModule(const std::string& path);
    // Test seam: the same for the pages module.
    static void UsePagesModule(const std::string& path);
#endif

  private:
    void ShowPages();
#ifndef _WIN32
    bool ShowWebView();
#endif

    int id_;
    std::string path_;
    AgreementViewerKind kind_ = AgreementViewerKind::WebView;
    wxWindow* view_ = nullptr;
    int pages_ = 0;
};

}  // namespace ovik::pcsign

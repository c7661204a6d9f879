// libscrivo-webview.so: the agreement's web view, the one part of the program that needs the web
// engine (WebKitGTK, JavaScriptCore and the GL stack they pull in).
#include "ui/onboarding/webview_module.h"

#include <wx/webview.h>

extern "C" __attribute__((visibility("default"))) wxWindow* scrivo_webview_open_v1(
    wxWindow* parent, int id, const char* url, const ScrivoWebViewEvents* events) {
    if (!wxWebView::IsBackendAvailable(wxASCII_STR(wxWebViewBackendDefault))) {
        return nullptr;
    }
    wxWebView* web =
        wxWebView::New(parent, id, wxWebViewDefaultURLStr, wxDefaultPosition, wxDefaultSize,
                       wxASCII_STR(wxWebViewBackendDefault), 0, wxS("wxWebView"));
    if (!web) {
        return nullptr;
    }
    const ScrivoWebViewEvents told = *events;
    web->Bind(wxEVT_WEBVIEW_ERROR, [told](wxWebViewEvent& event) {
        told.failed(told.context, event.GetString().utf8_str());
    });
    web->LoadURL(wxString::FromUTF8(url));
    told.loading(told.context, web->GetBackendVersionInfo().ToString().utf8_str());
    return web;
}

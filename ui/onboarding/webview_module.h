#pragma once
// The door between the program and libscrivo-webview.so, the module that holds the agreement's
// web view. The program loads it only when the agreement is first shown.
//
// A module in this process rather than a viewer helper process: the web view is a child window of
// the wizard's step 3, laid out, sized and screenshotted with it, and its load failure turns into
// poppler's pages in the same panel; a helper would need cross-process window embedding (XEmbed,
// absent under Wayland) or a second top-level window beside the modal dialog. The engine already
// renders in processes of its own, so the program gains no isolation from a helper either; what it
// pays once the module is loaded is the engine's client side, for the rest of that session only.
//
// The interface is C: only toolkit types cross it, never the program's own classes, so the module
// carries no second copy of the program's singletons (logger, settings).
class wxWindow;

extern "C" {

// The module's file name, beside the program.
#define SCRIVO_WEBVIEW_MODULE_FILE "libscrivo-webview.so"
// The entry point; its suffix changes with any change of the signature below.
#define SCRIVO_WEBVIEW_OPEN_SYMBOL "scrivo_webview_open_v1"

struct ScrivoWebViewEvents {
    void* context;
    // The engine took the document (its name and version, for the log); called before open returns.
    void (*loading)(void* context, const char* engine);
    // The engine could not show the document; called on the GUI thread from the engine's event.
    void (*failed)(void* context, const char* reason);
};

// A web view named "wxWebView" with id as a child of parent, loading url; null when this system has
// no web engine. events is copied.
using ScrivoWebViewOpen = wxWindow* (*)(wxWindow* parent, int id, const char* url,
                                        const ScrivoWebViewEvents* events);

wxWindow* scrivo_webview_open_v1(wxWindow* parent, int id, const char* url,
                                 const ScrivoWebViewEvents* events);
}

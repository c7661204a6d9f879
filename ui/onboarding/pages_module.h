#pragma once
// The door between the program and libscrivo-pages.so, the module that renders the agreement's
// pages with poppler where the web view cannot show it. The program loads it only then: poppler
// and what it needs (about 2 MB of proportional memory) would otherwise be mapped all day for a
// view that most sessions never open.
//
// The interface is C and carries plain pixels, so the module needs neither the toolkit nor the
// program's own classes.
extern "C" {

// The module's file name, beside the program.
#define SCRIVO_PAGES_MODULE_FILE "libscrivo-pages.so"
// The entry point; its suffix changes with any change of the signature below.
#define SCRIVO_PAGES_RENDER_SYMBOL "scrivo_pages_render_v1"

// One rendered page: width x height pixels of 32 bits, 0xAARRGGBB in the machine's byte order on
// white paper, rows bytesPerRow apart; valid only during the call.
using ScrivoPageRendered = void (*)(void* context, int width, int height, int bytesPerRow,
                                    const void* pixels);

// Renders each page of the PDF at path about targetWidth pixels wide, in order, handing each to
// rendered; pages that cannot be rendered are left out. Returns the number of pages handed over,
// or -1 when the file cannot be read as a PDF (or is locked).
using ScrivoPagesRender = int (*)(const char* path, double targetWidth, void* context,
                                  ScrivoPageRendered rendered);

int scrivo_pages_render_v1(const char* path, double targetWidth, void* context,
                           ScrivoPageRendered rendered);
}

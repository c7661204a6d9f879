// libscrivo-pages.so: the agreement's pages rendered with poppler, the one part of the program
// that needs it.
#include "ui/onboarding/pages_module.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <memory>

// Loads the PDF and renders its pages as anti-aliased 32-bit ARGB images, each handed to the
// callback while it exists. The count covers only pages delivered, so 0 means the document was
// readable but no page rendered.
extern "C" __attribute__((visibility("default"))) int scrivo_pages_render_v1(
    const char* path, double targetWidth, void* context, ScrivoPageRendered rendered) try {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked()) {
        return -1;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    int pages = 0;
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page) {
            continue;
        }
        // Taking at least one point keeps a zero-width page from dividing by zero.
        const double points = std::max(1.0, page->page_rect().width());
        // targetWidth / points gives pixels per point, and times 72 gives DPI. For example, 800 px
        // on a 595-point A4 page gives about 96.8 DPI; the result is kept between 36 and 300.
        const double dpi = std::clamp(targetWidth / points * 72.0, 36.0, 300.0);
        const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        if (!image.is_valid()) {
            continue;
        }
        // image is destroyed at the end of this iteration, which is why the pixels are valid only
        // during the callback.
        rendered(context, image.width(), image.height(), image.bytes_per_row(), image.const_data());
        ++pages;
    }
    return pages;
} catch (...) {
    // Nothing may unwind through the C interface.
    return -1;
}

/*
 * On this platform no PDF reader window is looked for; it returns 0.
 */
#include "platform/pdf_reader_window.h"

namespace ovik::pcsign::platform {

std::uint64_t findPdfReaderWindow() {
    return 0;
}

}  // namespace ovik::pcsign::platform

#pragma once
// The PDF reader's main window, so that the dialogs of a signing action can belong to it.
#include <cstdint>

namespace ovik::pcsign::platform {

// The foreground window when it is the PDF reader's own (Acrobat or Acrobat Reader), else 0.
// Never fails. There is no such reader on this system, so it always answers 0 here.
std::uint64_t findPdfReaderWindow();

}  // namespace ovik::pcsign::platform

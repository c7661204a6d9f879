#pragma once
// Opening a folder or a web page for the user the way the desktop does.
#include <string>

namespace ovik::pcsign::platform {

// Opens the folder (UTF-8 path) in the desktop's file manager; false when nothing could be started.
bool openFolder(const std::string& folder);

// Opens an http(s) address in the user's default web browser; false when nothing could be started.
// Any other scheme is refused, so that a text from outside cannot start a program.
bool openInBrowser(const std::string& url);

// Opens a PDF file of our own (UTF-8 path) in the user's default PDF viewer; false when it is not a
// .pdf file or nothing could be started (a file of another type could be a program).
bool openPdf(const std::string& path);

}  // namespace ovik::pcsign::platform

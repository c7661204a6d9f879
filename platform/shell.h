#pragma once
// Opening a folder or a web page for the user the way the desktop does.
#include <string>
#include <string_view>

namespace ovik::pcsign::platform {

// Opens the folder (UTF-8 path) in the desktop's file manager; false when nothing could be started.
bool openFolder(const std::string& folder);

// An address with the scheme http or https, in any case ("HTTPS://" is https, RFC 3986 3.1).
inline bool isWebAddress(std::string_view url) {
    const auto startsWith = [url](std::string_view scheme) {
        if (url.size() < scheme.size()) {
            return false;
        }
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("https://") || startsWith("http://");
}

// Opens an http(s) address in the user's default web browser; false when nothing could be started.
// Any other scheme is refused (isWebAddress), so that a text from outside cannot start a program.
bool openInBrowser(const std::string& url);

// Opens a PDF file of our own (UTF-8 path) in the user's default PDF viewer; false when it is not a
// .pdf file or nothing could be started (a file of another type could be a program).
bool openPdf(const std::string& path);

}  // namespace ovik::pcsign::platform

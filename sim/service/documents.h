#pragma once
// The binary documents the service hands out: QR code images and agreement PDFs.
#include <string>

namespace ovik::sim {

// A PNG image of the QR code for text (8-bit grey, 4 pixels a module, quiet zone of 4 modules).
std::string qrPng(const std::string& text);
// A one-page PDF that shows the lines of text.
std::string simplePdf(const std::string& title, const std::string& line);

}  // namespace ovik::sim

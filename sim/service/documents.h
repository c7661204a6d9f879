#pragma once
// The binary documents the service hands out: QR code images and agreement PDFs.
#include <string>
#include <vector>

namespace ovik::sim {

// A PNG image of the QR code for text (8-bit grey, 4 pixels a module, quiet zone of 4 modules).
std::string qrPng(const std::string& text);
// One page of a PDF: a heading and lines of text below it.
struct PdfPage {
    std::string title;
    std::vector<std::string> lines;
};
// A PDF (1.4, Helvetica, US letter) with the pages in order.
std::string pdfDocument(const std::vector<PdfPage>& pages);
// A one-page PDF that shows the lines of text.
std::string simplePdf(const std::string& title, const std::string& line);
// The subscriber agreement as the service hands it to a holder: a few pages that name them.
// signedBy: empty for the agreement to read, else the signed copy with a last page saying who
// signed and how.
std::string agreementPdf(const std::string& holderName, const std::string& nationalNumber,
                         const std::string& language, const std::string& signedBy = {});

}  // namespace ovik::sim

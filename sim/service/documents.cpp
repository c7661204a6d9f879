/*
 * Builds the binary documents the service returns: a greyscale PNG of a QR code and simple text
 * PDFs, including the subscriber agreement. qrPng gets the module matrix from libqrencode, scales
 * it into raw scanlines, deflates them with zlib and wraps them in PNG chunks through chunk and
 * put32. pdfDocument gives every object a fixed number, one page and one content stream per
 * PdfPage, and then writes the cross-reference table from the byte offsets it recorded. simplePdf
 * and agreementPdf only assemble pages for it.
 */
#include "documents.h"

#include <qrencode.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace ovik::sim {
namespace {

// Appends v big-endian, most significant byte first, as PNG lengths, CRCs and sizes require; 116
// gives the bytes 00 00 00 74.
void put32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// The length counts the data only, but the CRC-32 covers the 4-byte type and the data, which is
// why both are joined in body before the CRC is taken.
void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

struct QrFree {
    void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

std::string qrPng(const std::string& text) {
    // Version 0 lets the library pick the smallest version that fits, with medium error correction
    // in 8-bit mode; a null result becomes an exception.
    std::unique_ptr<QRcode, QrFree> qr(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!qr) {
        throw std::runtime_error("QRcode_encodeString failed");
    }
    constexpr int scale = 4, quiet = 4;
    const int modules = qr->width;
    // A 21-module code gives (21 + 8) * 4 = 116 pixels a side, so raw holds 116 rows of 1 filter
    // byte plus 116 pixels.
    const int size = (modules + 2 * quiet) * scale;
    std::string raw;
    raw.reserve(static_cast<std::size_t>((size + 1) * size));
    for (int y = 0; y < size; ++y) {
        raw += '\0';  // filter: none
        // Rows 0 to 15 give my below 0, and rows past the last module give my of modules or more,
        // so both fall in the light quiet zone.
        int my = y / scale - quiet;
        for (int x = 0; x < size; ++x) {
            int mx = x / scale - quiet;
            bool dark = mx >= 0 && my >= 0 && mx < modules && my < modules &&
                        (qr->data[my * modules + mx] & 1);
            raw += dark ? '\0' : '\xff';
        }
    }
    // compress writes a zlib stream, the format IDAT data must have; the buffer is sized for the
    // worst case and shrunk to the real length after.
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                 reinterpret_cast<const Bytef*>(raw.data()), raw.size()) != Z_OK) {
        throw std::runtime_error("compress failed");
    }
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, static_cast<std::uint32_t>(size));
    put32(header, static_cast<std::uint32_t>(size));
    header +=
        std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit, grey, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

std::string pdfDocument(const std::vector<PdfPage>& pages) {
    auto escape = [](const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '(' || c == ')' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out;
    };
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
    const std::size_t count = pages.size();
    std::string kids;
    for (std::size_t i = 0; i < count; ++i) {
        // Page i is object 4 + 2i and its content stream is 5 + 2i; with two pages Kids reads 4 0
        // R 6 0 R and the file holds 7 objects.
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    }
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (std::size_t i = 0; i < count; ++i) {
        // The heading sits at 72,720 points in 18-point type; each line then moves 20 points down
        // in 12 point, so an empty line leaves a blank row.
        std::string content =
            "BT /F1 18 Tf 72 720 Td (" + escape(pages[i].title) + ") Tj /F1 12 Tf";
        for (const std::string& line : pages[i].lines) {
            content += " 0 -20 Td (" + escape(line) + ") Tj";
        }
        content += " ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(5 + 2 * i) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                          content + "\nendstream");
    }
    // The comment of high bytes after the header marks the file as binary, as PDF writers do;
    // WebKitGTK's PDF viewer leaves a document without it empty.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before each object is written, giving the byte where its "n 0 obj"
        // starts.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char line[24];
        // Each entry is exactly 20 bytes, as the cross-reference format needs; entry 0 above is
        // the head of the free list.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string simplePdf(const std::string& title, const std::string& line) {
    return pdfDocument({{title, {line}}});
}

std::string agreementPdf(const std::string& holderName, const std::string& nationalNumber,
                         const std::string& language, const std::string& signedBy) {
    std::vector<PdfPage> pages = {
        {"Subscriber agreement",
         {"Between the remote signing service and " + holderName + ",",
          "national number " + nationalNumber + ", hereafter the subscriber.",
          "Document language: " + language + ".", "",
          "1. The service creates a remote signing certificate for the subscriber.",
          "2. The subscriber keeps the means of authentication to themselves."}},
        {"Obligations of the subscriber",
         {"3. " + holderName + " consents to each signature before it is made.",
          "4. The subscriber reports a lost eID card or phone without delay.",
          "5. The certificate is used for the subscriber's own signatures only."}},
        {"Personal data",
         {"6. The service keeps the subscriber's name and national number",
          "   for as long as the account is active, and archives them after.",
          "7. The subscriber may deactivate the account at any time."}},
    };
    // A non-empty signedBy adds a fourth page; the three pages before it stay the same as in the
    // unsigned copy.
    if (!signedBy.empty()) {
        pages.push_back({"Signature", {"Signed by " + holderName + " " + signedBy + "."}});
    }
    return pdfDocument(pages);
}

}  // namespace ovik::sim

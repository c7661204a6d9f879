// scrivo-diag cert FILE.der: parses a certificate exactly as the program does and prints every
// field, or the parser's own failure text.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "card/ovik_certificate.h"

namespace ovik::pcsign::diag {
namespace {

// Two upper-case digits per byte, high nibble first; for example, the bytes 0x1F 0xA0 give "1FA0".
std::string hexBytes(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// Printable bytes as they are, anything else in hexadecimal.
std::string printable(const std::string& bytes) {
    // A single control byte or DEL turns the whole value into "0x" and hex. Bytes of 0x80 and up,
    // such as UTF-8, pass through unchanged.
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) {
            return "0x" + hexBytes(bytes);
        }
    }
    return bytes;
}

}  // namespace

int certVerb(int argc, char** argv) {
    // argv holds only this verb's arguments, so the one file name is argv[0]. Exit status: 2 for
    // usage, 1 for a read or parse failure, 0 once the fields are printed.
    if (argc != 1) {
        std::cerr << "usage: scrivo-diag cert FILE.der\n";
        return 2;
    }
    std::ifstream in(argv[0], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[0] << "\n";
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    CertPtr cert;
    try {
        // Parsed by the program's own OvikCertificate::create, so the failure text printed below
        // is the parser's exact message.
        cert = OvikCertificate::create(ss.str());
    } catch (const OvikException& e) {
        std::cerr << e.getMessage() << "\n";
        return 1;
    }
    std::cout << "displayName: " << printable(cert->displayName) << "\n"
              << "fullName: " << printable(cert->fullName) << "\n"
              << "nationalNumber: " << printable(cert->nationalNumber) << "\n"
              << "issuerName: " << printable(cert->issuerName) << "\n"
              << "notBefore: " << cert->notBefore << "\n"
              << "notAfter: " << cert->notAfter << "\n"
              << "expiryText: " << cert->expiryText() << "\n"
              << "ecKeyBytes: " << cert->ecKeyBytes << "\n"
              << "hasServicePolicy: " << (cert->hasServicePolicy ? "true" : "false") << "\n"
              << "servicePolicy: " << cert->servicePolicy << "\n"
              << "creationMeans: " << cert->creationMeans << "\n"
              << "maxSignatures: " << cert->maxSignatures << "\n"
              << "derBytes: " << cert->der.size() << "\n";
    return 0;
}

}  // namespace ovik::pcsign::diag

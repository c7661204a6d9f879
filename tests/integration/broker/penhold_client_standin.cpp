// PenholdClient.dll for the broker's tests under wine, where the real client library (which
// needs protobuf) is not built: it sends scrivo's application pipe the certificate request a
// signing tool sends, hand-encoded, and reports 3 when nobody serves the pipe.
#include <cstdint>
#include <string>

#include <windows.h>

#include "platform/pipe.h"

namespace {

std::string varint(std::uint64_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        out += static_cast<char>(v ? (b | 0x80) : b);
    } while (v);
    return out;
}

std::string field(int number, const std::string& bytes) {
    return static_cast<char>((number << 3) | 2) + varint(bytes.size()) + bytes;
}

}  // namespace

extern "C" __declspec(dllexport) int ovik_retrieve_sign_cert(std::uint64_t hwnd) {
    using namespace ovik::pcsign::platform;
    // Between two clients the single-instance server has no instance open for a moment.
    auto pipe = openPipe("scrivoapp");
    for (int i = 0; !pipe && i < 100; ++i) {
        ::Sleep(20);
        pipe = openPipe("scrivoapp");
    }
    if (!pipe) {
        return 3;
    }
    // google.protobuf.Any { type_url, value = RetrieveSignCertificateRequest { hwnd = 2 } }
    std::string request = std::string(1, static_cast<char>(2 << 3)) + varint(hwnd);
    std::string any = field(1, "type.googleapis.com/ovik.pcsign.RetrieveSignCertificateRequest") +
                      field(2, request);
    if (pipe->write(any) != static_cast<long>(any.size())) {
        return 3;
    }
    return pipe->read().status == PipeReadStatus::Ok ? 0 : 3;
}

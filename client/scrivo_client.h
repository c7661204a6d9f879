#pragma once
// What a local signing tool links to talk to scrivo over the application pipe.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "code.pb.h"

namespace ovik::pcsign::client {

struct Options {
    std::string pipeName = "scrivoapp";
};

struct Result {
    bool reached = false;  // false: scrivo is not running, or closed the connection without a reply
    Code code = INTERNAL_ERROR;
    std::string message;  // the status message (UTF-8), usually empty
    std::string json;     // cert_json or json_resp
};

// Asks for the user's remote signing certificate; scrivo's dialogs are parented to windowHandle.
Result retrieveSignCertificate(std::uint64_t windowHandle, const Options& options = {});

struct Document {
    std::string hash;  // raw digest
    std::string name;
};
// Asks for one signature per document, made with the certificate whose DER is given.
Result bulkSign(const std::string& certificateDer, const std::vector<Document>& documents,
                const Options& options = {});
// The same with a ready-made request document.
Result bulkSignJson(const std::string& jsonRequest, const Options& options = {});

}  // namespace ovik::pcsign::client

// The library's C entry point for the broker: the reply's status code, 3 when scrivo cannot be
// reached.
extern "C" int ovik_retrieve_sign_cert(std::uint64_t hwnd);

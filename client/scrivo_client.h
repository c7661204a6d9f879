#pragma once
// What a local signing tool links to talk to scrivo over the application pipe.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "code.pb.h"

namespace ovik::pcsign::client {

struct Options {
    // scrivo's pipe; its session's own name is tried first (platform::sessionPipeNames).
    std::string pipeName = "scrivoapp";
    // While scrivo's one pipe instance serves another client, how long to wait for it: as long as
    // scrivo itself keeps a request waiting for a busy action (150 tries 100 ms apart) before it
    // answers BUSY.
    std::chrono::milliseconds busyWait{15000};
};

enum class Delivery {
    Unreachable,  // no pipe, or none served by scrivo of this user and session: nothing was sent
    Busy,         // the pipe served other clients all the while: BUSY without asking
    NoReply,      // the request went out; the connection ended without a readable reply
    Replied,      // code, message and json are the reply's
};

struct Result {
    Delivery delivery = Delivery::Unreachable;
    // A status code to read: the reply's, or BUSY when the pipe stayed busy.
    bool reached = false;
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

// The library's C entry point for the broker: the value of the outcome in the table of
// client/return_values.h, 3 exactly when scrivo could not be reached.
extern "C" int ovik_retrieve_sign_cert(std::uint64_t hwnd);

#pragma once
// The JSON documents that travel inside the pipe messages' bytes fields.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sign_hash_data.h"
#include "sign.pb.h"

namespace ovik::pcsign {

// The signing work handed to the signing flow.
struct BulkSignData {
    std::string certificate;  // DER of the certificate to sign with
    std::vector<SignHashData> docs;
};

// Decodes a bulk-sign request. Throws InternalErrorException("Invalid json object") for a bad
// document, version or certificate, ServerException("Couldn't parse the server response") for a
// bad or empty document list. Base64 members must be well-formed.
BulkSignData parseJsonBulkSignRequest(std::string_view json);

// The work of a single-hash request: one document without a name.
BulkSignData fromSignHashRequest(const SignHashRequest& request);

// {"signingCertificate":...,"maxSignatures":...,"certificateChain":[sub,root]}, compact.
std::string certificateDocument(std::string_view der, std::string_view subCaDer,
                                std::string_view rootCaDer, std::uint32_t maxSignatures);
// The same three members for a retrieval that ended without a certificate.
std::string emptyCertificateDocument();

// {"signatures":[...]}, one Base64 string per signature, compact.
std::string signaturesDocument(const std::vector<std::string>& signatures);

}  // namespace ovik::pcsign

/*
 * Converts between the JSON carried in pipe messages and the signing work.
 * parseJsonBulkSignRequest turns a bulk-sign document into BulkSignData, decoding its Base64
 * members. fromSignHashRequest wraps a single raw hash. Three writers build the compact
 * certificate and signature documents sent back, Base64-encoding each byte string. Parse failures
 * throw, and the listener turns them into an INTERNAL_ERROR status.
 */
#include "ipc/sign_documents.h"

#include <boost/json.hpp>

#include "core/errors.h"
#include "core/translate.h"
#include "ipc/base64.h"

namespace json = boost::json;

namespace ovik::pcsign {
namespace {

// Null both when the key is absent and when its value is not a string, so callers treat a wrong
// type like a missing member.
const json::string* stringMember(const json::object& object, std::string_view key) {
    const json::value* v = object.if_contains(key);
    return v ? v->if_string() : nullptr;
}

std::string_view view(const json::string& s) {
    return {s.data(), s.size()};
}

[[noreturn]] void invalidObject() {
    throw InternalErrorException(tr("Invalid json object"));
}
[[noreturn]] void unparsable() {
    throw ServerException(tr("Couldn't parse the server response"), 0, 0);
}

}  // namespace

BulkSignData parseJsonBulkSignRequest(std::string_view text) {
    json::error_code ec;
    json::value root = json::parse(text, ec);
    // Malformed JSON and a top level that is not an object both end as InternalErrorException,
    // before any member is read.
    if (ec || !root.is_object()) {
        invalidObject();
    }
    const json::object& object = root.get_object();
    // Only version's presence as a string is checked; its value is not.
    if (!stringMember(object, "version")) {
        invalidObject();
    }
    const json::string* certificate = stringMember(object, "certificate_base64");
    if (!certificate) {
        invalidObject();
    }

    BulkSignData data;
    data.certificate = base64Decode(view(*certificate));

    // The pointer names a top-level member. If it is absent or not an array, ServerException is
    // raised, not InternalErrorException.
    const json::value* signData = root.find_pointer("/signData", ec);
    if (ec || !signData || !signData->is_array()) {
        unparsable();
    }
    // One element that is not an object with string hash_base64 and docName rejects the whole
    // request. docs keep the array's order.
    for (const json::value& element : signData->get_array()) {
        const json::object* doc = element.if_object();
        if (!doc) {
            unparsable();
        }
        const json::string* hash = stringMember(*doc, "hash_base64");
        const json::string* name = stringMember(*doc, "docName");
        if (!hash || !name) {
            unparsable();
        }
        data.docs.push_back({base64Decode(view(*hash)), std::string(view(*name))});
    }
    // Nothing to sign is no request: refused here, before the user is asked for anything.
    if (data.docs.empty()) {
        unparsable();
    }
    return data;
}

BulkSignData fromSignHashRequest(const SignHashRequest& request) {
    // Certificate and hash are already raw bytes, so nothing is decoded, and the name stays empty.
    return BulkSignData{request.certificate(), {SignHashData{request.hash(), {}}}};
}

std::string certificateDocument(std::string_view der, std::string_view subCaDer,
                                std::string_view rootCaDer, std::uint32_t maxSignatures) {
    json::object doc;
    doc["signingCertificate"] = base64Encode(der);
    doc["maxSignatures"] = maxSignatures;
    // The chain order is fixed: sub-CA first, then root.
    doc["certificateChain"] =
        json::array{json::string(base64Encode(subCaDer)), json::string(base64Encode(rootCaDer))};
    return json::serialize(doc);
}

std::string emptyCertificateDocument() {
    json::object doc;
    // Same members and types as certificateDocument, with empty values, so readers need no
    // separate shape for the no-certificate case.
    doc["signingCertificate"] = "";
    doc["maxSignatures"] = 0u;
    doc["certificateChain"] = json::array{};
    return json::serialize(doc);
}

std::string signaturesDocument(const std::vector<std::string>& signatures) {
    json::array list;
    list.reserve(signatures.size());
    // Order is kept, so the i-th signature pairs with the i-th requested document.
    for (const auto& s : signatures) {
        list.emplace_back(base64Encode(s));
    }
    json::object doc;
    doc["signatures"] = std::move(list);
    return json::serialize(doc);
}

}  // namespace ovik::pcsign

/*
 * Tests the wire layer: Base64 decoding in a lenient and a strict form, the protobuf Any envelope
 * each IPC channel unpacks, and the JSON documents for bulk signing and for replies. envelope
 * builds an Any by hand from any type URL and raw value, so tests can feed messages that pack
 * would never produce. Each unpack function returns a result that converts to bool. It holds
 * either the message in a variant or an UnpackError saying why the message was refused.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/errors.h"
#include "ipc/base64.h"
#include "ipc/channels.h"
#include "ipc/sign_documents.h"

using namespace ovik::pcsign;

namespace {

// No check is made, so the type URL and value bytes are exactly what the test supplies.
std::string envelope(const std::string& typeUrl, const std::string& value) {
    google::protobuf::Any any;
    any.set_type_url(typeUrl);
    any.set_value(value);
    return any.SerializeAsString();
}

// Lenient decoding stops at the first character it cannot use and keeps the whole bytes decoded so
// far; only ASCII space, tab, CR and LF are skipped. For example, QUJ\vD stops after QUJ, whose
// three characters (18 bits) give two whole bytes, and a single Q (6 bits) gives none.
TEST(Base64, DecodesLenientlyAsThePeersExpect) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QUJD!!", "ABC"},  // stray characters end the input
        {"QUJDRA==", "ABCD"},
        {"QUJDRA", "ABCD"},  // missing padding is fine
        {"QU=JD", "A"},      // everything after the first '=' is ignored
        {"", ""},
        {"Q", ""},  // a lone character carries no whole byte
        {"/+8=", std::string("\xff\xef", 2)},
        // ASCII white space is skipped, as in text wrapped at 64 or 76 columns...
        {"QUJ D", "ABC"},
        {"QU\r\nJD\tRA\n==\n", "ABCD"},
        {" \n QUJD", "ABC"},
        // ...other spaces and control characters still end the input.
        {"QUJ\vD", "AB"},
        {"QUJ\fD", "AB"},
        {"QUJ\xC2\xA0" "D", "AB"},  // a no-break space
        {std::string("QUJ\0D", 5), "AB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
}

// Strict decoding accepts only complete groups of four characters from the standard alphabet,
// padded with at most two '=' at the very end. It skips the same ASCII white space and throws
// std::invalid_argument for anything else instead of returning a prefix.
TEST(Base64, StrictDecodingTakesOnlyWellFormedTextAndRoundTrips) {
    struct Case {
        std::string text;
        std::string bytes;
    } good[] = {
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"QUJDREU=", "ABCDE"},
        {"", ""},
        {"/+8=", std::string("\xff\xef", 2)},
        // ASCII white space is skipped, as in text wrapped at 64 or 76 columns.
        {"QUJ D", "ABC"},
        {"QU\r\nJD\tRA\n==\n", "ABCD"},
        {" \n QUJD", "ABC"},
    };
    for (const auto& c : good) {
        EXPECT_EQ(base64DecodeStrict(c.text), c.bytes) << c.text;
    }
    // What is not Base64 has no bytes: no prefix of it is taken for the whole.
    const std::string bad[] = {
        "QUJD!!",
        "QUJDRA",  // padding missing
        "QU=JD",   // padding inside
        "QUJDR===",
        "QUJDRA==QUJD",  // text after the padding
        "QUJDRA===",
        "Q",
        "QUJDR",
        "=",
        "QUJ\vD",
        "QUJ\fD",
        std::string("QUJ\xC2\xA0") + "D",  // a no-break space
        std::string("QUJ\0D", 5),
        "QUJD-_==",  // the URL-safe alphabet is another encoding
    };
    for (const auto& text : bad) {
        EXPECT_THROW(base64DecodeStrict(text), std::invalid_argument) << text;
    }
    // All 256 byte values. Lengths 0 to 7 taken from it give remainders 0, 1 and 2 modulo 3, so
    // every padding case is hit at least twice.
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    for (std::size_t n = 0; n < 8; ++n) {
        std::string s = all.substr(100, n);
        EXPECT_EQ(base64Decode(base64Encode(s)), s);
        EXPECT_EQ(base64DecodeStrict(base64Encode(s)), s);
        // For every length tried, the encoded text is padded to a multiple of four characters.
        EXPECT_EQ(base64Encode(s).size() % 4, 0u);
    }
    // The first six bytes, values 0 to 5, fill exactly eight characters, so this prefix contains
    // no padding.
    EXPECT_EQ(base64Encode(all).substr(0, 8), "AAECAwQF");
}

// A message is accepted only when the text after the last slash matches the full message name
// exactly, case included. A URL with no slash is refused, and so is one with nothing after its
// last slash or with only the short name.
TEST(Envelope, TypeUrlMatchesOnTheNameAfterTheLastSlash) {
    RetrieveSignCertificateRequest request;
    request.set_hwnd(42);
    const std::string value = request.SerializeAsString();
    struct Case {
        std::string typeUrl;
        bool accepted;
    } cases[] = {
        {"type.googleapis.com/ovik.pcsign.RetrieveSignCertificateRequest", true},
        {"anything/at/all/ovik.pcsign.RetrieveSignCertificateRequest", true},
        {"/ovik.pcsign.RetrieveSignCertificateRequest", true},
        {"ovik.pcsign.RetrieveSignCertificateRequest", false},  // bare name: no slash
        {"type.googleapis.com/", false},
        {"type.googleapis.com/ovik.pcsign.retrievesigncertificaterequest", false},
        {"type.googleapis.com/RetrieveSignCertificateRequest", false},
        {"type.googleapis.com/ovik.pcsign.RetrieveSignCertificateRequest/", false},
    };
    for (const auto& c : cases) {
        // The same serialized value is wrapped under each URL, so only the type URL decides the
        // outcome.
        auto unpacked = ipc::unpackAppRequest(envelope(c.typeUrl, value));
        EXPECT_EQ(static_cast<bool>(unpacked), c.accepted) << c.typeUrl;
        if (c.accepted) {
            EXPECT_EQ(std::get<RetrieveSignCertificateRequest>(unpacked.message).hwnd(), 42u);
        }
    }
}

// Each channel has its own set of types. The app pipe takes retrieval and bulk sign requests, the
// reader signing pipe takes sign-hash requests, and the control pipe takes the two virtual card
// replies. No channel takes RetrieveSignCertificateReply.
TEST(Envelope, EachChannelAcceptsOnlyItsOwnTypes) {
    RetrieveSignCertificateRequest retrieve;
    BulkSignRequest bulk;
    bulk.set_json_req("{}");
    SignHashRequest signHash;
    signHash.set_hash("h");
    InsertVirtualCardReply insertReply;
    EjectVirtualCardReply ejectReply;
    RetrieveSignCertificateReply wrong;

    const std::string messages[] = {ipc::pack(retrieve),   ipc::pack(bulk),
                                    ipc::pack(signHash),   ipc::pack(insertReply),
                                    ipc::pack(ejectReply), ipc::pack(wrong)};
    // Rows: app pipe, reader signing pipe, reader control pipe; columns: the messages above.
    const bool accepted[3][6] = {
        {true, true, false, false, false, false},
        {false, false, true, false, false, false},
        {false, false, false, true, true, false},
    };
    for (int m = 0; m < 6; ++m) {
        EXPECT_EQ(static_cast<bool>(ipc::unpackAppRequest(messages[m])), accepted[0][m]) << m;
        EXPECT_EQ(static_cast<bool>(ipc::unpackReaderSignRequest(messages[m])), accepted[1][m])
            << m;
        EXPECT_EQ(static_cast<bool>(ipc::unpackControlReply(messages[m])), accepted[2][m]) << m;
    }
    EXPECT_TRUE(
        std::holds_alternative<BulkSignRequest>(ipc::unpackAppRequest(messages[1]).message));
    EXPECT_TRUE(std::holds_alternative<EjectVirtualCardReply>(
        ipc::unpackControlReply(messages[4]).message));
}

// Three kinds of refusal: bytes that do not parse as an Any; an Any naming a type this channel
// does not take; and the right type URL with a value that does not parse.
TEST(Envelope, ReportsWhyAMessageWasRefused) {
    EXPECT_EQ(ipc::unpackControlReply("\xff\xff\xff").error, ipc::UnpackError::NotAny);
    EXPECT_EQ(ipc::unpackControlReply(ipc::pack(SignHashRequest())).error,
              ipc::UnpackError::UnexpectedType);
    // A value that is not the named message: field 1 declared as a 5-byte string, 1 byte present.
    EXPECT_EQ(ipc::unpackControlReply(
                  envelope("type.googleapis.com/ovik.pcsign.InsertVirtualCardReply", "\x0a\x05x"))
                  .error,
              ipc::UnpackError::BadValue);
}

// pack writes the type.googleapis.com/ prefix followed by the message's full name.
TEST(Envelope, PackUsesTheStandardPrefix) {
    google::protobuf::Any any;
    ASSERT_TRUE(any.ParseFromString(ipc::pack(SignHashReply())));
    EXPECT_EQ(any.type_url(), "type.googleapis.com/ovik.pcsign.SignHashReply");
}

TEST(BulkSignRequest, DecodesDocumentsInOrder) {
    auto data =
        parseJsonBulkSignRequest(R"({"version":"2","certificate_base64":"QUJD!!","extra":1,)"
                                 R"("signData":[{"hash_base64":"AAEC","docName":"a.pdf"},)"
                                 R"({"hash_base64":"/w==","docName":"b \u00e9.pdf","x":null}]})");
    EXPECT_EQ(data.certificate, "ABC");
    ASSERT_EQ(data.docs.size(), 2u);
    EXPECT_EQ(data.docs[0].hash, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(data.docs[0].docName, "a.pdf");
    EXPECT_EQ(data.docs[1].hash, "\xff");
    EXPECT_EQ(data.docs[1].docName, "b \xc3\xa9.pdf");
}

// Two kinds of failure. Text that is not JSON, or not an object, or that lacks a text version or a
// text certificate_base64, raises InternalErrorException. A valid header with signData missing,
// empty, not an array, or holding a malformed entry raises ServerException with SERVER_ERROR.
TEST(BulkSignRequest, FailsWithTheRightKind) {
    struct Case {
        const char* json;
        bool internal;  // InternalErrorException "Invalid json object", else the server parse error
    } cases[] = {
        {"", true},
        {"[1,2]", true},
        {R"({"version":"1","certificate_base64":"QUJD","signData":[])", true},  // truncated
        {R"({"certificate_base64":"QUJD","signData":[]})", true},               // no version
        {R"({"version":1,"certificate_base64":"QUJD","signData":[]})", true},   // version not text
        {R"({"version":"1","signData":[]})", true},
        {R"({"version":"1","certificate_base64":5,"signData":[]})", true},
        {R"({"version":"1","certificate_base64":"QUJD","signData":[]})", false},  // nothing to sign
        {R"({"version":"1","certificate_base64":"QUJD"})", false},
        {R"({"version":"1","certificate_base64":"QUJD","signData":{}})", false},
        {R"({"version":"1","certificate_base64":"QUJD","signData":[1]})", false},
        {R"({"version":"1","certificate_base64":"QUJD","signData":[{"hash_base64":"AA=="}]})",
         false},  // no docName
        {R"({"version":"1","certificate_base64":"QUJD","signData":[{"docName":"x"}]})", false},
        {R"({"version":"1","certificate_base64":"QUJD","signData":[{"hash_base64":1,"docName":"x"}]})",
         false},
    };
    for (const auto& c : cases) {
        try {
            // Accepting any row is a failure; an exception of any other type escapes the try, and
            // gtest reports it as a failed test.
            parseJsonBulkSignRequest(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const ServerException& e) {
            EXPECT_FALSE(c.internal) << c.json;
            EXPECT_STREQ(e.what(), "Couldn't parse the server response");
            EXPECT_EQ(e.code(), SERVER_ERROR);
        } catch (const InternalErrorException& e) {
            EXPECT_TRUE(c.internal) << c.json;
            EXPECT_STREQ(e.what(), "Invalid json object");
        }
    }
}

// Members come in a fixed order with no spaces, and byte fields are Base64 encoded. The two middle
// arguments become the chain in order, and maxSignatures keeps the full unsigned 32-bit value
// 4294967295.
TEST(Documents, AreCompactWithMembersInOrder) {
    EXPECT_EQ(certificateDocument("ABC", "D", "EF", 4294967295u),
              R"({"signingCertificate":"QUJD","maxSignatures":4294967295,)"
              R"("certificateChain":["RA==","RUY="]})");
    // With no certificate the same members still appear, empty or zero.
    EXPECT_EQ(emptyCertificateDocument(),
              R"({"signingCertificate":"","maxSignatures":0,"certificateChain":[]})");
    EXPECT_EQ(signaturesDocument({"ABC", std::string("\0", 1)}),
              R"({"signatures":["QUJD","AA=="]})");
    EXPECT_EQ(signaturesDocument({}), R"({"signatures":[]})");
}

// A single-hash request becomes bulk data with one document whose name is empty; the hash and
// certificate bytes are carried over unchanged.
TEST(Documents, SignHashRequestBecomesOneUnnamedDocument) {
    SignHashRequest request;
    request.set_hash("digest");
    request.set_certificate("der");
    auto data = fromSignHashRequest(request);
    EXPECT_EQ(data.certificate, "der");
    ASSERT_EQ(data.docs.size(), 1u);
    EXPECT_EQ(data.docs[0].hash, "digest");
    EXPECT_TRUE(data.docs[0].docName.empty());
}

}  // namespace

// The virtual reader's replies as the client reads them: every malformed reply and every status
// ends in its own exception and log line.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "ipc/envelope.h"
#include "sign.pb.h"
#include "tests/support/case_name.h"
#include "vcard.pb.h"
#include "vcard/vreader_client.h"
#include "vcard_support.h"

namespace ovik::pcsign {
namespace {

using namespace vcardtest;

// Builds a serialized Any by hand, so cases can use type URLs and values that ipc::pack would
// never produce.
std::string anyOf(const std::string& typeUrl, const std::string& value) {
    google::protobuf::Any any;
    any.set_type_url(typeUrl);
    any.set_value(value);
    return any.SerializeAsString();
}

// A packed reply whose status carries only the given code.
template <class Reply>
std::string withStatus(int code) {
    Reply reply;
    reply.mutable_status()->set_code(code);
    return ipc::pack(reply);
}

enum class Outcome { Ok, NoSlots, Internal };

// One reply's bytes and what checkVirtualCardReply must do with them.
struct Case {
    const char* what;
    std::string bytes;
    Outcome outcome;
    const char* message;  // the exception's text
    const char* logged;   // the error line, "" for none
};

class ReplyTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { folders(); }
};

// If nothing is thrown, got stays Ok and message stays empty, which matches the Ok cases' ""
// texts. Each catch also checks the exception's code.
TEST_P(ReplyTest, EndsInItsOwnOutcomeAndLogLine) {
    const Case& c = GetParam();
    LogMark mark;
    Outcome got = Outcome::Ok;
    std::string message;
    try {
        checkVirtualCardReply(c.bytes);
    } catch (const NoAvailableSlotsException& e) {
        got = Outcome::NoSlots;
        message = e.getMessage();
        EXPECT_EQ(e.code(), NO_SLOTS_AVAILABLE);
    } catch (const InternalErrorException& e) {
        got = Outcome::Internal;
        message = e.getMessage();
        EXPECT_EQ(e.code(), INTERNAL_ERROR);
    }
    EXPECT_EQ(got, c.outcome);
    EXPECT_EQ(message, c.message);
    std::string log = mark.since();
    // A non-empty logged text must appear as a whole "[ERROR] ...\r\n" line; an empty one means no
    // error line at all. For an error status, the log line carries the number while the exception
    // text does not.
    if (*c.logged) {
        EXPECT_NE(log.find(std::string("[ERROR] ") + c.logged + "\r\n"), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    }
}

const std::string kInsertUrl = "type.googleapis.com/ovik.pcsign.InsertVirtualCardReply";

// The type is matched on the text after the last slash of the URL, with letter case respected; a
// URL with no slash is refused, and an empty value decodes as a reply with status 0.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        Case{"insert ok", withStatus<InsertVirtualCardReply>(0), Outcome::Ok, "", ""},
        Case{"eject ok", withStatus<EjectVirtualCardReply>(0), Outcome::Ok, "", ""},
        Case{"empty status is ok", anyOf(kInsertUrl, ""), Outcome::Ok, "", ""},
        Case{"any prefix before the last slash", anyOf("x/y/ovik.pcsign.EjectVirtualCardReply", ""),
             Outcome::Ok, "", ""},
        Case{"no free slot", withStatus<InsertVirtualCardReply>(7), Outcome::NoSlots,
             "No slots available", "No slots available"},
        Case{"no free slot in an eject reply", withStatus<EjectVirtualCardReply>(7),
             Outcome::NoSlots, "No slots available", "No slots available"},
        Case{"internal error", withStatus<InsertVirtualCardReply>(3), Outcome::Internal,
             "The virtual reader returned error", "The virtual reader returned error 3"},
        Case{"negative code", withStatus<EjectVirtualCardReply>(-5), Outcome::Internal,
             "The virtual reader returned error", "The virtual reader returned error -5"},
        Case{"not an envelope", std::string("\x0a\x7f", 2), Outcome::Internal, "Parsing failed",
             "Parsing failed"},
        Case{"another message type", ipc::pack(SignHashReply()), Outcome::Internal,
             "De-serializing failed; unexpeced type", "De-serializing failed; unexpeced type"},
        Case{"bare type name without a slash", anyOf("ovik.pcsign.InsertVirtualCardReply", ""),
             Outcome::Internal, "De-serializing failed; unexpeced type",
             "De-serializing failed; unexpeced type"},
        Case{"type name in another case", anyOf("t/ovik.pcsign.insertvirtualcardreply", ""),
             Outcome::Internal, "De-serializing failed; unexpeced type",
             "De-serializing failed; unexpeced type"},
        Case{"value that does not decode", anyOf(kInsertUrl, std::string("\x0a\x05\x08", 3)),
             Outcome::Internal, "De-serializing failed", "De-serializing failed"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return testsupport::caseName(info.param.what);
    });

}  // namespace
}  // namespace ovik::pcsign

// scrivo's answers to a signing request as the calling program sees them.
#include <gtest/gtest.h>

#include "p11/error_map.h"

namespace ovik::pcsign::p11 {
namespace {

TEST(ErrorMap, EveryAnswerHasItsReturnValue) {
    const struct {
        bool reached;
        Code code;
        CK_RV rv;
    } table[] = {
        {true, OK, CKR_OK},
        {true, CANCELLED, CKR_FUNCTION_CANCELED},
        {true, BUSY, CKR_DEVICE_ERROR},
        {true, INTERNAL_ERROR, CKR_FUNCTION_FAILED},
        {true, CONNECTIVITY_ERROR, CKR_DEVICE_ERROR},
        {true, SERVER_ERROR, CKR_DEVICE_ERROR},
        {true, TIMEOUT, CKR_DEVICE_ERROR},
        {true, NO_SLOTS_AVAILABLE, CKR_FUNCTION_FAILED},
        {true, UNAUTHORISED, CKR_FUNCTION_FAILED},
        {true, NOT_ALLOWED, CKR_FUNCTION_REJECTED},
        {true, EXPIRED_CREDENTIALS, CKR_KEY_HANDLE_INVALID},
        {true, CARD_ERROR, CKR_DEVICE_ERROR},
        {true, JSON_PARSE_ERROR, CKR_FUNCTION_FAILED},
        {true, static_cast<Code>(99), CKR_FUNCTION_FAILED},
        // scrivo not running: whatever code a reply would have carried.
        {false, OK, CKR_DEVICE_REMOVED},
        {false, INTERNAL_ERROR, CKR_DEVICE_REMOVED},
    };
    for (const auto& row : table) {
        EXPECT_EQ(signOutcome(row.reached, row.code), row.rv)
            << "reached " << row.reached << " code " << row.code;
    }
}

}  // namespace
}  // namespace ovik::pcsign::p11

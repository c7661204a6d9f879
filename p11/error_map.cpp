#include "p11/error_map.h"

namespace ovik::pcsign::p11 {

CK_RV signOutcome(bool reached, Code code) {
    if (!reached) {
        return CKR_DEVICE_REMOVED;
    }
    switch (code) {
        case OK:
            return CKR_OK;
        case CANCELLED:
            return CKR_FUNCTION_CANCELED;
        // scrivo has already waited for the running action (its listener retries for about 15 s);
        // waiting again here would only hold the calling program up.
        case BUSY:
        case CONNECTIVITY_ERROR:
        case SERVER_ERROR:
        case TIMEOUT:
        case CARD_ERROR:
            return CKR_DEVICE_ERROR;
        // The service renewed the certificate: this key is gone, the renewed certificate and its
        // key appear at the next search.
        case EXPIRED_CREDENTIALS:
            return CKR_KEY_HANDLE_INVALID;
        case NOT_ALLOWED:
            return CKR_FUNCTION_REJECTED;
        case INTERNAL_ERROR:
        case NO_SLOTS_AVAILABLE:
        case UNAUTHORISED:
        case JSON_PARSE_ERROR:
        default:
            return CKR_FUNCTION_FAILED;
    }
}

}  // namespace ovik::pcsign::p11

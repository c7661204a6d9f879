/*
 * Prepares data for PKCS#11 signing and maps module failures to this program's exceptions.
 * makeDigestInfo picks a DER prefix from kPrefixes by hash length and puts it in front of the
 * hash. ecdsaRawToDer splits a raw signature into two equal halves and has OpenSSL re-encode them.
 * throw_pkcs11_error always throws, and it asks the module for the session's device error only
 * when the PIN was wrong.
 */
#include "card/pkcs11_util.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <array>
#include <memory>

#include "core/errors.h"
#include "config/file_logger.h"

namespace ovik::pcsign::pkcs11 {
namespace {

// Only the first length bytes of bytes are used: 15 for the 20-byte hash entry and 19 for the
// others. hashLength is the key the table is searched by.
struct DigestPrefix {
    std::size_t hashLength;
    std::array<std::uint8_t, 19> bytes;
    std::size_t length;
};

// DER prefixes of PKCS#1 v2.2, section 9.2, note 1.
constexpr std::array<DigestPrefix, 4> kPrefixes{{
    {20,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14},
     15},
    {32,
     {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20},
     19},
    {48,
     {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
      0x05, 0x00, 0x04, 0x30},
     19},
    {64,
     {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
      0x05, 0x00, 0x04, 0x40},
     19},
}};

struct SigDeleter {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

}  // namespace

std::string hex(unsigned long value) {
    return formatErrorCode(static_cast<std::uint32_t>(value));
}

std::string makeDigestInfo(ByteView hash) {
    // The first entry with a matching length wins. For example, a 32-byte hash gets the 19-byte
    // prefix, which gives a 51-byte result.
    for (const auto& p : kPrefixes) {
        if (p.hashLength == hash.size()) {
            std::string out(reinterpret_cast<const char*>(p.bytes.data()), p.length);
            out.append(reinterpret_cast<const char*>(hash.data()), hash.size());
            return out;
        }
    }
    // For example, a 28-byte hash matches no entry and ends up here.
    logMessage("makeDigestInfo: unsupported hash size " + std::to_string(hash.size()), Error);
    return {};
}

std::string ecdsaRawToDer(ByteView raw) {
    if (raw.empty() || raw.size() % 2 != 0) {
        return {};
    }
    // OpenSSL writes minimal INTEGERs and long-form lengths where a half exceeds 127 bytes.
    const int half = static_cast<int>(raw.size() / 2);
    // sig frees itself. r and s belong to sig only once ECDSA_SIG_set0 succeeds, which is why the
    // failure branch frees them by hand. BN_free ignores a null pointer.
    std::unique_ptr<ECDSA_SIG, SigDeleter> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // The first call, with no output buffer, only measures the encoding. The second call writes it
    // through p and advances p.
    int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(len), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    if (i2d_ECDSA_SIG(sig.get(), &p) != len) {
        return {};
    }
    return out;
}

std::int32_t remainingAttempts(unsigned long statusWord) {
    // Only the low nibble is masked off. For example, 0x63C2 gives 2 and 0x63C0 gives 0, while
    // 0x6300 falls through to -1.
    if ((statusWord & ~0xFUL) == 0x63C0) {
        return static_cast<std::int32_t>(statusWord & 0xF);
    }
    if (statusWord == 0x6983) {
        return 0;
    }
    return -1;
}

void throw_pkcs11_error(CK_RV rv, const std::string& message, std::int32_t code,
                        CK_FUNCTION_LIST* functionList, CK_SESSION_HANDLE session) {
    switch (rv) {
        // A removed card is reported the same way as a cancelled action.
        case CKR_DEVICE_REMOVED:
        case CKR_FUNCTION_CANCELED:
            throw UserCancelledException(message);
        case CKR_PIN_INCORRECT: {
            std::int32_t attempts = -1;
            // The remaining-attempts query needs both a function list and a session. Without them
            // the count stays -1. The device error field is read as a card status word.
            if (functionList && session != 0) {
                CK_SESSION_INFO info{};
                if (functionList->C_GetSessionInfo(session, &info) == CKR_OK) {
                    attempts = remainingAttempts(info.ulDeviceError);
                }
            }
            throw CardPinIncorrectException(std::string(), attempts);
        }
        case CKR_PIN_LOCKED:
            throw CardPinLockedException(std::string());
        default:
            throw CardErrorException(message, code);
    }
}

}  // namespace ovik::pcsign::pkcs11

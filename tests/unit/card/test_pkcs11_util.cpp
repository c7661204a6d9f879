/*
 * Checks the PKCS#11 helper functions one value at a time, with no module loaded. The DigestInfo
 * builder puts a fixed prefix, chosen by hash length, in front of the hash; for any other length
 * it returns an empty string and logs. The ECDSA converter splits a raw signature into two equal
 * halves and writes them as a DER SEQUENCE of two INTEGERs. The status word is mapped to a count
 * of remaining PIN tries, return values are mapped to exception types, and return values are
 * printed as fixed-width hex.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include "core/errors.h"
#include "card/pkcs11_util.h"
#include "pkcs11_support.h"

namespace ovik::pcsign {
namespace {

using testing::bytes;
using testing::LogTail;

// Reads two hex digits at a time, and ignores a trailing odd digit. stoi throws on a character
// that is not a hex digit.
std::string hexToBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The expected result is the prefix for that length followed by the hash, unchanged.
TEST(DigestInfo, PrefixChosenByHashLength) {
    struct Case {
        std::size_t length;
        const char* prefix;
    } cases[] = {
        {20, "3021300906052B0E03021A05000414"},
        {32, "3031300D060960864801650304020105000420"},
        {48, "3041300D060960864801650304020205000430"},
        {64, "3051300D060960864801650304020305000440"},
    };
    for (const auto& c : cases) {
        std::string hash = testing::randomBytes(c.length);
        EXPECT_EQ(pkcs11::makeDigestInfo(bytes(hash)), hexToBytes(c.prefix) + hash) << c.length;
    }
}

TEST(DigestInfo, OtherLengthsAreRefusedAndLogged) {
    // Lengths just beside the supported ones, and zero, give an empty result and a log line naming
    // the length.
    for (std::size_t length : {0, 16, 28, 33, 65}) {
        LogTail log;
        std::string hash(length, 'h');
        EXPECT_TRUE(pkcs11::makeDigestInfo(bytes(hash)).empty());
        EXPECT_TRUE(
            log.contains("makeDigestInfo: unsupported hash size " + std::to_string(length)));
    }
}

// Worked example: in the second case, r is 32 bytes with two leading zeros, so it becomes a
// 30-byte INTEGER (length 0x1e). s is 31 zero bytes then 05, so it becomes 020105. The SEQUENCE
// length is 2+30+3 = 35, which is 0x23.
TEST(EcdsaDer, IntegersAreMinimalAndPositive) {
    struct Case {
        const char* title;
        std::string raw;
        std::string der;
    } cases[] = {
        // r starts with 0x80: a zero byte keeps it positive, a 33-byte INTEGER.
        {"HighBitGetsZeroPrefix", hexToBytes("80" + std::string(62, '1') + std::string(64, '2')),
         hexToBytes("304502210080" + std::string(62, '1') + "0220" + std::string(64, '2'))},
        // Leading zero bytes are dropped, at least one byte stays.
        {"LeadingZerosDropped",
         hexToBytes("0000" + std::string(60, '7') + std::string(62, '0') + "05"),
         hexToBytes("3023021e" + std::string(60, '7') + "020105")},
        {"AllZeroHalves", std::string(8, '\0'), hexToBytes("3006020100020100")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pkcs11::ecdsaRawToDer(bytes(c.raw)), c.der) << c.title;
    }
}

TEST(EcdsaDer, LongHalvesUseLongFormLengths) {
    // Halves beyond 127 bytes need long-form lengths inside the INTEGERs too; a decoder must
    // read back exactly what went in.
    std::string raw = testing::randomBytes(400);
    // Non-zero first bytes keep both 200-byte halves at full length. That lets the padded
    // read-back below be compared byte for byte.
    raw[0] = 0x11;
    raw[200] = 0x22;
    std::string der = pkcs11::ecdsaRawToDer(bytes(raw));
    ASSERT_FALSE(der.empty());
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    unsigned char r[200], s[200];
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), r, 200);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), s, 200);
    ECDSA_SIG_free(sig);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 200), raw.substr(0, 200));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s), 200), raw.substr(200));
}

TEST(EcdsaDer, EmptyOrOddRawSignaturesAreRefused) {
    // An empty or odd-length raw signature cannot be split into two equal halves, so the result is
    // empty.
    EXPECT_TRUE(pkcs11::ecdsaRawToDer({}).empty());
    std::string odd(65, '\x01');
    EXPECT_TRUE(pkcs11::ecdsaRawToDer(bytes(odd)).empty());
}

TEST(StatusWord, RemainingAttempts) {
    struct Case {
        unsigned long sw;
        std::int32_t attempts;
    } cases[] = {{0x63C0, 0},  {0x63C1, 1}, {0x63C2, 2},  {0x63CF, 15}, {0x6983, 0},
                 {0x9000, -1}, {0, -1},     {0x63D1, -1}, {0x6984, -1}, {0x163C1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(pkcs11::remainingAttempts(c.sw), c.attempts) << std::hex << c.sw;
    }
}

TEST(ThrowPkcs11Error, EachValueHasItsException) {
    auto kind = [](CK_RV rv) -> std::string {
        try {
            // The message and code passed in reach only the card-error and cancel cases. The
            // incorrect-PIN and locked exceptions carry an empty message.
            pkcs11::throw_pkcs11_error(rv, "Card error", 6042);
        } catch (const CardPinIncorrectException& e) {
            return "incorrect:" + e.getMessage() + ":" + std::to_string(e.remainingAttempts());
        } catch (const CardPinLockedException& e) {
            return "locked:" + e.getMessage();
        } catch (const UserCancelledException& e) {
            return "cancelled:" + e.getMessage();
        } catch (const CardErrorException& e) {
            return "card:" + e.getMessage() + ":" + std::to_string(e.detailCode());
        }
        return "none";
    };
    EXPECT_EQ(kind(CKR_DEVICE_REMOVED), "cancelled:Card error");
    EXPECT_EQ(kind(CKR_FUNCTION_CANCELED), "cancelled:Card error");
    EXPECT_EQ(kind(CKR_PIN_INCORRECT), "incorrect::-1");  // no session: attempts unknown
    EXPECT_EQ(kind(CKR_PIN_LOCKED), "locked:");
    // Even CKR_OK throws, as a card error with the given code, so "none" is never returned for
    // these values.
    EXPECT_EQ(kind(CKR_OK), "card:Card error:6042");
    EXPECT_EQ(kind(CKR_DEVICE_ERROR), "card:Card error:6042");
    EXPECT_EQ(kind(CKR_TOKEN_NOT_PRESENT), "card:Card error:6042");
}

TEST(Hex, EightUpperCaseDigits) {
    // Always "0x" plus eight upper-case digits, zero-padded on the left.
    EXPECT_EQ(pkcs11::hex(CKR_PIN_INCORRECT), "0x000000A0");
    EXPECT_EQ(pkcs11::hex(0x80100002UL), "0x80100002");
}

}  // namespace
}  // namespace ovik::pcsign

// Windows PKCS#11 modules are built with 1-byte structure packing and a 32-bit CK_ULONG; the eID
// middleware's module reads our CK_ATTRIBUTE arrays and fills our CK_INFO and CK_TOKEN_INFO with
// that layout, so ours must be the same or every template would be read askew.
#include <gtest/gtest.h>

#include <cstddef>

// The header exactly as card/ includes it.
#include <p11-kit/pkcs11.h>

TEST(Pkcs11WindowsAbi, ScalarsAreThirtyTwoBits) {
    EXPECT_EQ(sizeof(CK_ULONG), 4u);
    EXPECT_EQ(sizeof(CK_SLOT_ID), 4u);
    EXPECT_EQ(sizeof(CK_RV), 4u);
}

TEST(Pkcs11WindowsAbi, StructuresArePackedToOneByte) {
    // Without packing the pointer would sit at offset 8 and the attribute take 24 bytes.
    EXPECT_EQ(offsetof(CK_ATTRIBUTE, pValue), 4u);
    EXPECT_EQ(offsetof(CK_ATTRIBUTE, ulValueLen), 12u);
    EXPECT_EQ(sizeof(CK_ATTRIBUTE), 16u);
    EXPECT_EQ(sizeof(CK_MECHANISM), 16u);
    // A version (2 bytes) followed by 32 characters leaves the flags unaligned at 34.
    EXPECT_EQ(offsetof(CK_INFO, flags), 34u);
    EXPECT_EQ(sizeof(CK_INFO), 72u);
    EXPECT_EQ(sizeof(CK_SLOT_INFO), 104u);
    EXPECT_EQ(sizeof(CK_TOKEN_INFO), 160u);
    EXPECT_EQ(offsetof(CK_SESSION_INFO, flags), 8u);
}

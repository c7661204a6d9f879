// The onboarding and "Account info" with the eID card on the real card stack: the agreement is
// signed by the card through the scripted PIN, cached sessions spare the PIN, and a refused
// certificate leaves the account dialog without one.
#include "card_flow_fixture.h"

namespace ovik::pcsign::testing {
namespace {

using CardOnboardingTest = CardRetrievalTest;

TEST_F(CardOnboardingTest, NewcomerSignsTheAgreementWithTheCardAndGetsTheCertificate) {
    removeAccount(kAlice.national);
    Settings::get().setAuthenticationMethod(AuthenticationMethod::Eid);
    const CertPtr alice = insertAlice();
    ASSERT_TRUE(alice);

    const SlotResult result = retrieve(*ctx, false);
    ASSERT_EQ(codeOf(result), OK) << (ui->errors.empty() ? "" : ui->errors[0].message);
    EXPECT_EQ(ui->wizardSteps,
              (std::vector<std::string>{"overview", "consent", "identity", "agreement"}));
    ASSERT_EQ(ui->identities.size(), 1u);
    EXPECT_EQ(ui->identities[0].fullName, "Alice Smith");
    EXPECT_EQ(ui->identities[0].nationalNumber, kAlice.national);
    ASSERT_EQ(ui->agreements.size(), 1u);
    EXPECT_EQ(ui->agreements[0].signing.means, Means::Eid);
    ASSERT_TRUE(ui->agreements[0].signing.card);
    EXPECT_TRUE(ui->agreements[0].signing.card->isSame(alice));
    EXPECT_FALSE(std::filesystem::exists(ui->agreements[0].signing.pdfPath));
    // One PIN for the login; the agreement's signature was the card's own (checked by the
    // service against Alice's certificate).
    EXPECT_EQ(ui->pinRequests.size(), 1u);
    EXPECT_NE(signedAgreementOf(kAlice.national).find("eID card"), std::string::npos);

    const CertPtr certificate = certOf(result);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->servicePolicy, 1);
    EXPECT_EQ(certificate->nationalNumber, kAlice.national);
    EXPECT_TRUE(CertCache::instance().findCertificate(alice)->isSame(certificate));
    EXPECT_FALSE(Settings::get().isHighSecurityLevel());
    waitForCards(1);
    EXPECT_TRUE(inStore(certificate));
    ASSERT_EQ(ui->downloaded.size(), 1u);
    EXPECT_EQ(ui->downloaded[0].means, Means::Eid);
}

TEST_F(CardOnboardingTest, AccountInfoWithACachedSessionAndCertificateAsksNoPinAndReinserts) {
    const CertPtr alice = insertAlice();
    const SlotResult first = retrieve(*ctx, true);
    ASSERT_EQ(codeOf(first), OK);
    const CertPtr certificate = certOf(first);
    ejectVirtualCard(certificate->der);
    waitForCards(0);

    EXPECT_EQ(codeOf(showAccount(*ctx)), OK);
    EXPECT_EQ(ui->pinRequests.size(), 1u) << "no PIN with the cached session";
    waitForCards(1);
    EXPECT_TRUE(inStore(certificate));
    ASSERT_EQ(ui->accountDialogs.size(), 1u);
    const AccountInfoRequest& shown = ui->accountDialogs[0];
    ASSERT_TRUE(shown.certificate);
    EXPECT_TRUE(shown.certificate->isSame(certificate));
    ASSERT_TRUE(shown.identity);
    EXPECT_TRUE(shown.identity->isSame(alice));
    EXPECT_EQ(shown.fullName, "Alice Smith");
    EXPECT_EQ(shown.accountNationalNumber, kAlice.national);
    EXPECT_EQ(service().lastRequest("/srvremotesign/rsign/getSignatureInfo").at("count").as_int64(),
              1);
    EXPECT_TRUE(ui->errors.empty());
}

TEST_F(CardOnboardingTest, RefusedCertificateIsShownThenTheDialogOpensWithoutOneAndCanRetry) {
    ASSERT_TRUE(insertAlice());
    service().setFault({"/srvremotesign/rsign/getSignatureInfo", 500, nullptr, 0, false, 1});
    EXPECT_EQ(codeOf(showAccount(*ctx)), OK);

    // The error came first, modally, in the account context; the action still ended closed.
    ASSERT_EQ(ui->errors.size(), 1u);
    EXPECT_TRUE(ui->errors[0].modal);
    EXPECT_EQ(ui->errors[0].context, kAccountContext);
    EXPECT_EQ(ui->errors[0].code, SERVER_ERROR);
    EXPECT_GT(ui->errors[0].detail, 0);
    EXPECT_LT(ui->errors[0].detail, 100) << "shown as a reference in the 14xx range";
    ASSERT_EQ(ui->accountDialogs.size(), 1u);
    EXPECT_FALSE(ui->accountDialogs[0].certificate);
    EXPECT_EQ(virtualCards(), 0);

    // "Retrieve remote sign certificate" in the dialog, on its worker thread.
    CertPtr retrieved;
    std::thread worker([&] { retrieved = ui->accountDialogs[0].retrieveCertificate(); });
    worker.join();
    ASSERT_TRUE(retrieved);
    EXPECT_EQ(retrieved->nationalNumber, kAlice.national);
    waitForCards(1);
    EXPECT_TRUE(inStore(retrieved));
    EXPECT_TRUE(CertCache::instance().findCertificate(ui->accountDialogs[0].identity));
}

}  // namespace
}  // namespace ovik::pcsign::testing

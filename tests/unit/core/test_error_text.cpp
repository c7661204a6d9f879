/*
 * Checks the codes, messages and detail codes each error class reports, and the text
 * composeErrorText builds for the user from an exception or from raw fields plus an action
 * context. The expected texts are built with the same layout as the real ones. Errors with a
 * reference get an "Error code:" header, then the body, then the help-desk advice. Every text ends
 * with a platform trailer taken from osDescription. The last test installs a translator to show
 * which fixed strings pass through it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/errors.h"
#include "core/translate.h"
#include "platform/os_info.h"

using namespace ovik::pcsign;

namespace {

const std::string kHelpDesk =
    "If this message keeps appearing, contact the help desk and mention the error code shown in "
    "the header.";

// Layout of an error that shows a reference: header, blank line, body, blank line, help-desk
// advice, then the platform trailer.
std::string withReference(const std::string& reference, const std::string& body) {
    return "Error code: " + reference + "\n\n" + body + "\n\n" + kHelpDesk +
           "\n \n \nPlatform: " + platform::osDescription();
}

// Layout of an error shown without a reference: only the body and the platform trailer.
std::string plain(const std::string& body) {
    return body + "\n \n \nPlatform: " + platform::osDescription();
}

// Each row gives the code, the message and the detail code an instance must report; the message
// must also be what what() returns. Classes built without a message supply their own default text,
// and some have a fixed detail such as 6000, 2021 or 14.
TEST(ErrorModel, ClassesCarryTheirCodesAndDefaults) {
    struct Case {
        std::shared_ptr<OvikException> e;
        Code code;
        std::string message;
        int detail;
    } cases[] = {
        {std::make_shared<OvikException>("m"), INTERNAL_ERROR, "m", 0},
        {std::make_shared<InternalErrorException>("m"), INTERNAL_ERROR, "m", 0},
        {std::make_shared<ServerException>("m", 503, 5), SERVER_ERROR, "m", 5},
        {std::make_shared<UserNotAllowedException>("m"), NOT_ALLOWED, "m", 14},
        {std::make_shared<UserCancelledException>(), CANCELLED, "", 0},
        {std::make_shared<TimeoutException>("m", 2019), TIMEOUT, "m", 2019},
        {std::make_shared<CardRemovedException>("m"), INTERNAL_ERROR, "m", 0},
        {std::make_shared<CertificateMismatchException>("m"), INTERNAL_ERROR, "m", 0},
        {std::make_shared<ExpiredCredentialsException>(), EXPIRED_CREDENTIALS,
         "Your credentials have expired. Please retry later", 0},
        {std::make_shared<CardPinIncorrectException>("m"), CARD_ERROR, "m", 0},
        {std::make_shared<CardPinLockedException>("m"), CARD_ERROR, "m", 0},
        {std::make_shared<CardErrorException>(), CARD_ERROR, "Card error", 6000},
        {std::make_shared<ConnectivityException>("m", 2018), CONNECTIVITY_ERROR, "m", 2018},
        {std::make_shared<PeerException>("m"), CONNECTIVITY_ERROR, "m", 2021},
        {std::make_shared<NoAvailableSlotsException>(), NO_SLOTS_AVAILABLE, "No slots available",
         0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e->code(), c.code) << c.message;
        EXPECT_EQ(c.e->getMessage(), c.message);
        EXPECT_EQ(std::string(c.e->what()), c.message);
        EXPECT_EQ(c.e->detailCode(), c.detail) << c.message;
    }
    EXPECT_EQ(CardPinIncorrectException("m").remainingAttempts(), -1);
    EXPECT_EQ(CardPinIncorrectException("m", 2).remainingAttempts(), 2);
    EXPECT_EQ(UserNotAllowedException("m").responseStatus(), 200);
}

// In these rows a detail below 100 is written as two digits after a two-digit prefix: 11 in
// onboarding (detail 99 gives 1199), 12 in retrieval (5 gives 1205), 14 in account. A detail of
// 100 or more stands alone (100, 2018, 6000). ServerException appends its status 503 as 1205-503
// but drops 200, while UserNotAllowedException keeps 1414-200. An empty message falls back to a
// fixed body, and a detail of 0 gives no reference.
TEST(ErrorModel, ComposedTexts) {
    struct Case {
        std::shared_ptr<OvikException> e;
        int context;
        std::string text;
    } cases[] = {
        {std::make_shared<ServerException>("Maintenance", 503, 5), kRetrievalContext,
         withReference("1205-503", "Maintenance")},
        {std::make_shared<ServerException>("Maintenance", 200, 5), kRetrievalContext,
         withReference("1205", "Maintenance")},
        {std::make_shared<ServerException>("", 0, 0), kRetrievalContext,
         plain("Unexpected server error. Please retry later.")},
        {std::make_shared<CardErrorException>(), kSigningContext,
         withReference("6000", "Card error. Please remove your card and insert it again.")},
        {std::make_shared<TimeoutException>("", 0), kSigningContext,
         plain("Processing is taking longer than expected. Close the application and try again.")},
        {std::make_shared<UserNotAllowedException>("Not for you"), kAccountContext,
         withReference("1414-200", "Not for you")},
        {std::make_shared<NoAvailableSlotsException>(), kRetrievalContext,
         plain(
             "Too many eID cards inserted; maximum three supported. Please eject some and retry.")},
        {std::make_shared<CardRemovedException>("The card was removed"), kSigningContext,
         plain("The card was removed")},
        {std::make_shared<ConnectivityException>("", 2018), kRetrievalContext,
         withReference("2018",
                       "We couldn't connect to the service. Check your internet connection "
                       "and try again.")},
        {std::make_shared<ExpiredCredentialsException>(), kNoAction,
         plain("Your credentials have expired. Please try again.")},
        {std::make_shared<UserCancelledException>(), kNoAction,
         plain("The operation was cancelled.")},
        {std::make_shared<OvikException>("", 99), kOnboardingContext,
         withReference("1199", "Internal error. Please restart the application.")},
        {std::make_shared<OvikException>("", 100), kOnboardingContext,
         withReference("100", "Internal error. Please restart the application.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(composeErrorText(*c.e, c.context), c.text) << c.e->getMessage();
    }
    // Codes that no class produces.
    EXPECT_EQ(composeErrorText(UNAUTHORISED, "ignored", 0, 0, 0),
              plain("You don't have an account. Please create one by selecting 'Retrieve remote "
                    "sign certificate'."));
    EXPECT_EQ(composeErrorText(JSON_PARSE_ERROR, "ignored", 0, 0, 0),
              plain("Internal error. Please restart the application."));
    EXPECT_EQ(composeErrorText(NOT_ALLOWED, "", 3, kSigningContext, 0), withReference("1303", ""));
}

TEST(ErrorModel, FixedTextsGoThroughTheCatalog) {
    // The translator wraps every string it is given in angle brackets, so the result shows which
    // pieces were looked up. It is reset to an empty function before any check runs, so a failed
    // expectation cannot leave it installed for later tests.
    setTranslator([](std::string_view s) { return "<" + std::string(s) + ">"; });
    std::string text = composeErrorText(CardErrorException(), kSigningContext);
    setTranslator({});
    // rfind at position 0 is a prefix test. The header label and the body are translated
    // separately, while the reference 6000 is inserted untranslated between them.
    EXPECT_EQ(text.rfind("<Error code:> 6000\n\n<Card error.", 0), 0u) << text;
    // The platform label is translated together with its trailing space, apart from the OS
    // description.
    EXPECT_NE(text.find("<Platform: >"), std::string::npos);
}

}  // namespace

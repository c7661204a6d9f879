#pragma once
// What the fault-matrix tables share: the kinds of broken answer the test service gives at one
// service call, what a client and the user must get for each, a scripted UI that also keeps the
// composed error text, and the checks that nothing was lost or half-installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "core/errors.h"
#include "platform/paths.h"
#include "tests/integration/flows/flow_env.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign::testing {

inline constexpr const char* kVersionsPath = "/sites/default/files/software/Rivazividozerurod.json";
inline constexpr const char* kGetMeans = "/srvremotesign/auth/getMeans";
inline constexpr const char* kGetMeanData = "/srvremotesign/auth/getMeanData";
inline constexpr const char* kPoll = "/srvremotesign/wallet/poll";
inline constexpr const char* kAuthenticate = "/srvremotesign/auth/authenticate";
inline constexpr const char* kAccountStatus = "/srvremotesign/rsign/getAccountStatus";
inline constexpr const char* kSignatureInfo = "/srvremotesign/rsign/getSignatureInfo";
inline constexpr const char* kDataToConsent = "/srvremotesign/rsign/getDataToConsent";
inline constexpr const char* kConsentAndSign = "/srvremotesign/rsign/consentAndSignHashes";

// The transport's limit while a row runs, and how long a "too slow" answer is held back: well
// past the limit, so a loaded machine cannot turn the row into a success.
inline constexpr std::chrono::milliseconds kRowHttpLimit{2000};
inline constexpr int kTooSlowMs = 4500;
inline constexpr std::chrono::milliseconds kNormalHttpLimit{20000};

enum class Broken { ServerError, Garbage, EmptyBody, Dropped, TooSlow };

// Only the row of a late answer gets the short limit: under ThreadSanitizer on a loaded machine a
// first TLS handshake alone can take a good part of it, and another row must not turn into a
// time-out. (A late answer met earlier in the row is a time-out all the same.)
inline std::chrono::milliseconds rowHttpLimit(Broken b) {
    return b == Broken::TooSlow ? kRowHttpLimit : kNormalHttpLimit;
}

inline const char* nameOf(Broken b) {
    switch (b) {
        case Broken::ServerError:
            return "503 with an error body";
        case Broken::Garbage:
            return "200 with garbage";
        case Broken::EmptyBody:
            return "200 with an empty body";
        case Broken::Dropped:
            return "connection dropped";
        case Broken::TooSlow:
            return "answer past the time limit";
    }
    return "?";
}

inline constexpr Broken kAllBroken[] = {Broken::ServerError, Broken::Garbage, Broken::EmptyBody,
                                        Broken::Dropped, Broken::TooSlow};

// The service's maintenance answer, with its English text and a support identifier.
inline constexpr const char* kMaintenanceBody =
    R"({"en":{"text":"Planned maintenance","faqUrl":"https://help.example/maintenance"},)"
    R"("supportIds":["FM1"]})";

// The fault at a call: every request to path after the first `after` ones gets it, until cleared
// (a transport that tries again meets the same broken service).
inline ::ovik::sim::Fault faultAt(Broken b, const char* path, int after) {
    ::ovik::sim::Fault f;
    f.path = path;
    f.after = after;
    switch (b) {
        case Broken::ServerError:
            f.status = 503;
            f.body = kMaintenanceBody;
            break;
        case Broken::Garbage:
            f.status = 200;
            f.body = "<html><body>Sign in to the proxy</body></html>";
            break;
        case Broken::EmptyBody:
            f.status = 200;
            f.body = "";
            break;
        case Broken::Dropped:
            f.drop = true;
            break;
        case Broken::TooSlow:
            f.delayMs = kTooSlowMs;
            break;
    }
    return f;
}

// What the client receives and the error dialog shows when the call with this detail code meets
// the broken answer (the transport and response tables of the error model).
struct Expected {
    Code code;
    std::int32_t detail;
    std::string reference;  // the "Error code:" reference in the context
    std::string text;       // a piece of the dialog's body
};

// An answer with no HTTP error carries the status 0, which the reference shows as "-0".
inline Expected expectedFor(Broken b, std::int32_t callDetail, std::int32_t context) {
    const std::string ref = std::to_string(callDetail + context);
    switch (b) {
        case Broken::ServerError:
            return {SERVER_ERROR, callDetail, ref + "-503", "Planned maintenance - FM1"};
        case Broken::Garbage:
            return {SERVER_ERROR, callDetail, ref + "-0", "Couldn't parse the server response"};
        case Broken::EmptyBody:
            return {SERVER_ERROR, callDetail, ref + "-0", "Empty server response"};
        case Broken::Dropped:
            return {CONNECTIVITY_ERROR, 2018, "2018", "We couldn't connect to the service."};
        case Broken::TooSlow:
            return {TIMEOUT, 2019, "2019", "Processing is taking longer than expected."};
    }
    return {};
}

// The scripted dialogs, also keeping the error dialog's composed text.
class RecordingFlowUi : public ScriptedFlowUi {
  public:
    using ScriptedFlowUi::ScriptedFlowUi;
    std::vector<std::string> errorTexts;
    void showError(const OvikException& error, std::int32_t actionContext) override {
        errorTexts.push_back(composeErrorText(error, actionContext));
        ScriptedFlowUi::showError(error, actionContext);
    }
    void showError(const std::string& message) override {
        errorTexts.push_back(message);
        ScriptedFlowUi::showError(message);
    }
    void showErrorModal(const OvikException& error, std::int32_t actionContext) override {
        errorTexts.push_back(composeErrorText(error, actionContext));
        ScriptedFlowUi::showErrorModal(error, actionContext);
    }
    void forget() {
        errors.clear();
        errorTexts.clear();
        messages.clear();
        notifications.clear();
        downloaded.clear();
    }
};

// The one error dialog a failed row must show, checked against what the tables say.
inline void expectShown(const RecordingFlowUi& ui, const Expected& want, std::int32_t context) {
    ASSERT_EQ(ui.errors.size(), 1u) << "one error dialog";
    EXPECT_EQ(ui.errors[0].code, want.code);
    EXPECT_EQ(ui.errors[0].detail, want.detail);
    EXPECT_EQ(ui.errors[0].context, context);
    const std::string& text = ui.errorTexts.at(0);
    EXPECT_EQ(text.rfind("Error code: " + want.reference + "\n\n", 0), 0u) << text;
    EXPECT_NE(text.find(want.text), std::string::npos) << text;
}

inline std::filesystem::path settingsFile() {
    return platform::paths::configDir() / "scrivo_settings.ini";
}

// The names in a folder (nothing left behind: no temporary file, no stray store entry).
inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

}  // namespace ovik::pcsign::testing

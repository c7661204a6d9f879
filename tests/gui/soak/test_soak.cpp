// Sixty actions in a row through one scrivo process (cached retrievals, wallet bulk signings,
// the reader service's signings and a full retrieval with a new card and its PIN), then: nothing
// piles up in the process (descriptors, threads) or on disk (temporary and store folders), no
// secret of the run is in anything the program wrote, and its files carry the promised modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "tests/gui/soak/soak_rig.h"
#include "tests/support/written_files.h"

namespace ovik::pcsign::soak {
namespace {

using namespace std::chrono_literals;

std::string describe(const Sample& s) {
    std::ostringstream out;
    out << "rss " << s.rssKb << " kB, " << s.descriptors << " descriptors, " << s.threads
        << " threads, " << s.tempFiles << " temporary files, " << s.storeFiles << " store files";
    return out.str();
}

TEST(Soak, SixtyActionsLeaveNoDescriptorThreadFileOrSecretBehind) {
    Rig rig(SCRIVO_SHOT_DIR, true);
    ASSERT_NO_THROW(rig.prepare());

    const std::vector<Action> plan = schedule(60, 60);
    Sample level;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const std::string failure = rig.run(plan[i]);
        ASSERT_TRUE(failure.empty())
            << "action " << i << " (" << name(plan[i]) << "): " << failure << "\n"
            << rig.logTail();
        if (i == 9) {
            level = rig.quietSample();
        }
    }
    const Sample end = rig.settleTo(level, 60s);
    std::cout << "after 10 actions: " << describe(level) << "\nafter 60 actions: " << describe(end)
              << std::endl;
    EXPECT_LE(end.descriptors, level.descriptors)
        << "after 10: " << describe(level) << "\nafter 60: " << describe(end);
    EXPECT_LE(end.threads, level.threads)
        << "after 10: " << describe(level) << "\nafter 60: " << describe(end);
    EXPECT_EQ(end.tempFiles, 0u) << describe(end);
    // The wallet's certificate and the current card holder's.
    EXPECT_EQ(end.storeFiles, level.storeFiles) << describe(end);

    std::vector<testing::Secret> everything = rig.secrets();
    // The run's session identifiers are among them (logins, wallet polls, consents).
    for (const char* kind : {"sessionId ", "pollSessionId ", "consentSessionId "}) {
        EXPECT_TRUE(
            std::any_of(everything.begin(), everything.end(),
                        [kind](const testing::Secret& s) { return s.label.rfind(kind, 0) == 0; }))
            << kind;
    }
    const auto leaks = testing::findSecrets(
        {rig.logDir(), rig.configDir(), rig.runtimeDir(), rig.tempDir(), rig.programOutput()},
        everything);
    for (const auto& leak : leaks) {
        ADD_FAILURE() << leak.label << " (" << leak.form << ") in " << leak.file;
    }
    // The store holds the certificates themselves (the reader service puts them there, names
    // and numbers included); nothing else of the run may be there.
    std::vector<testing::Secret> notCertificates;
    for (const auto& s : everything) {
        if (s.label.rfind("certificate", 0) != 0 && s.label.rfind("national", 0) != 0 &&
            s.label.find("name") == std::string::npos) {
            notCertificates.push_back(s);
        }
    }
    for (const auto& leak : testing::findSecrets({rig.storeDir()}, notCertificates)) {
        ADD_FAILURE() << leak.label << " (" << leak.form << ") in " << leak.file;
    }
    // The search itself finds what is there: the store does hold the certificates.
    std::vector<testing::Secret> certificates;
    for (const auto& s : everything) {
        if (s.label.rfind("certificate", 0) == 0) {
            certificates.push_back(s);
        }
    }
    EXPECT_FALSE(testing::findSecrets({rig.storeDir()}, certificates).empty());

    for (const auto& fault : testing::modeFaults(rig.writtenModeRules())) {
        ADD_FAILURE() << fault;
    }
}

}  // namespace
}  // namespace ovik::pcsign::soak

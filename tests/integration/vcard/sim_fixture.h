/*
 * Gives each vcard test a freshly started simulated virtual reader service, with a 20 ms store
 * propagation delay and no command pipe, plus a client that retries quickly. requests() and
 * cards() query the running service for what it received and what it holds.
 */
#pragma once
// A fresh virtual reader service and a fast client for each test.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "vcard/vreader_client.h"
#include "platform/cert_store.h"
#include "sim/vreader/vreader_fixture.h"
#include "vcard_support.h"

namespace ovik::pcsign::vcardtest {

inline VirtualReaderOptions fastOptions(int attempts = 30) {
    VirtualReaderOptions o;
    // With the default 30 attempts spaced 5 ms apart, a missing service is given up on after
    // roughly 150 ms. A reply may take up to one second.
    o.attempts = attempts;
    o.retryDelay = std::chrono::milliseconds(5);
    o.replyTimeout = std::chrono::milliseconds(1000);
    return o;
}

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Folders and store are reset before the service starts, so it works against the empty
        // store.
        folders();
        resetStore();
        sim = std::make_unique<sim::VReaderSimProcess>(
            std::vector<std::string>{"--propagation-delay", "20", "--command-pipe", "none"});
    }

    // The request log of the service, one word per request.
    std::vector<std::string> requests() {
        std::istringstream in(sim->command("requests"));
        std::vector<std::string> out;
        std::string word;
        in >> word;  // "ok"
        while (in >> word) {
            out.push_back(word);
        }
        return out;
    }
    std::string cards() { return sim->command("cards"); }

    std::unique_ptr<sim::VReaderSimProcess> sim;
    VirtualReaderClient client{fastOptions()};
};

inline std::string tp(const std::string& der) {
    return platform::certificateThumbprint(der);
}

}  // namespace ovik::pcsign::vcardtest

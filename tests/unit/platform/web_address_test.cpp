// Which download and help addresses may be handed to the browser: http and https only, the scheme
// in any case; anything else could start a program.
#include <gtest/gtest.h>

#include "platform/shell.h"

namespace ovik::pcsign::platform {
namespace {

TEST(WebAddress, OnlyHttpAndHttpsInAnyCase) {
    struct Case {
        const char* url;
        bool web;
    } cases[] = {
        {"https://example.org/scrivo", true},
        {"HTTPS://example.org/scrivo", true},
        {"Https://example.org/", true},
        {"http://example.org/", true},
        {"HTTP://EXAMPLE.ORG/", true},
        {"file:///usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"https:/example.org", false},
        {"httpx://example.org", false},
        {" https://example.org", false},
        {"https", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWebAddress(c.url), c.web) << c.url;
    }
}

}  // namespace
}  // namespace ovik::pcsign::platform

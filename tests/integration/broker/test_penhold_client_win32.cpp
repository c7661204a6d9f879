// PenholdClient.dll, the real one, under wine against a stand-in of scrivo's application pipe: what
// ovik_retrieve_sign_cert returns for each answer (client/return_values.h), for a busy scrivo and
// for none; and, in-process with the same code, that nothing is written to a pipe whose server is
// another user's or another session's.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>

#include "client/return_values.h"
#include "client/scrivo_client.h"
#include "platform/win32/pipe_trust.h"
#include "tests/integration/broker/win32_fake_scrivo.h"

using namespace ovik::pcsign;
using namespace std::chrono_literals;
using testsupport::Win32FakeScrivo;

namespace {

class PenholdClientDll : public ::testing::Test {
  protected:
    void SetUp() override {
        dll_ = ::LoadLibraryW(L"" PENHOLD_CLIENT_DLL);
        ASSERT_TRUE(dll_) << "cannot load " << PENHOLD_CLIENT_DLL << ": " << ::GetLastError();
        retrieve_ = reinterpret_cast<int (*)(std::uint64_t)>(
            reinterpret_cast<void*>(::GetProcAddress(dll_, "ovik_retrieve_sign_cert")));
        ASSERT_TRUE(retrieve_);
    }
    void TearDown() override {
        if (dll_) {
            ::FreeLibrary(dll_);
        }
    }
    HMODULE dll_ = nullptr;
    int (*retrieve_)(std::uint64_t) = nullptr;
};

TEST_F(PenholdClientDll, EveryAnswerHasAValueOfItsOwnAndThreeIsOnlyUnreachable) {
    EXPECT_EQ(retrieve_(0), 3) << "nobody serves the pipe";
    Win32FakeScrivo scrivo;
    ASSERT_TRUE(scrivo.up());
    struct Case {
        int code;
        int value;
    } cases[] = {
        {OK, 0},
        {CANCELLED, 1},
        {BUSY, 2},
        {INTERNAL_ERROR, 13},
        {CONNECTIVITY_ERROR, 4},
        {SERVER_ERROR, 5},
        {TIMEOUT, 6},
        {NO_SLOTS_AVAILABLE, 7},
        {UNAUTHORISED, 8},
        {NOT_ALLOWED, 9},
        {EXPIRED_CREDENTIALS, 10},
        {CARD_ERROR, 11},
        {JSON_PARSE_ERROR, 12},
        {99, 14},
        {-1, 14},
    };
    std::uint64_t window = 0x10000;
    for (const Case& c : cases) {
        scrivo.answerWith(c.code);
        EXPECT_EQ(retrieve_(++window), c.value) << "status code " << c.code;
    }
    // Every request reached scrivo, with its window.
    auto windows = scrivo.windows();
    ASSERT_EQ(windows.size(), std::size(cases));
    EXPECT_EQ(windows.front(), 0x10001u);
    EXPECT_EQ(windows.back(), window);
}

TEST_F(PenholdClientDll, ABusyScrivoGivesBusyNotUnreachable) {
    Win32FakeScrivo scrivo;
    ASSERT_TRUE(scrivo.up());
    scrivo.hold();
    // The first client holds scrivo's one instance of the session's pipe, as a signing tool does
    // while the user works in scrivo's dialogs.
    auto first = std::async(std::launch::async, [this] { return retrieve_(1); });
    ASSERT_TRUE(scrivo.waitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(retrieve_(2), BUSY) << "BUSY, not 3: scrivo runs";
    // It waited (scrivo's own busy window is 15 s); no tight bound on a loaded machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    scrivo.release();
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(scrivo.windows(), (std::vector<std::uint64_t>{1}));
}

TEST_F(PenholdClientDll, AClientThatComesBetweenTwoOthersIsServed) {
    Win32FakeScrivo scrivo;
    ASSERT_TRUE(scrivo.up());
    // Back to back, each client meets the instance while the previous reply is flushed or
    // before the next connect: they wait for it rather than report scrivo unreachable.
    std::vector<std::future<int>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::async(std::launch::async, [this, i] { return retrieve_(100 + i); }));
    }
    for (auto& c : clients) {
        EXPECT_EQ(c.get(), 0);
    }
    EXPECT_EQ(scrivo.windows().size(), 4u);
}

// The identity check lives in the library's own copy of the platform code, which a test can reach
// only in its own process: the static library of the same sources.
TEST(PenholdClientCheck, NothingIsSentToAServerOfAnotherUserOrSession) {
    Win32FakeScrivo scrivo;
    ASSERT_TRUE(scrivo.up());
    struct Undo {
        ~Undo() { platform::win32::overridePipeServerIdentityForTesting(nullptr); }
    } undo;
    platform::win32::overridePipeServerIdentityForTesting(
        [](platform::win32::PipeServerIdentity& s) { s.account = "S-1-5-21-7-7-7-1500"; });
    EXPECT_EQ(ovik_retrieve_sign_cert(5), 3);
    platform::win32::overridePipeServerIdentityForTesting(
        [](platform::win32::PipeServerIdentity& s) { s.sessionId += 1; });
    EXPECT_EQ(ovik_retrieve_sign_cert(6), 3);
    EXPECT_TRUE(scrivo.windows().empty()) << "a request reached a server that failed the check";
    platform::win32::overridePipeServerIdentityForTesting(nullptr);
    EXPECT_EQ(ovik_retrieve_sign_cert(7), 0);
    EXPECT_EQ(scrivo.windows(), (std::vector<std::uint64_t>{7}));
}

}  // namespace

// Who may serve and who may claim a named pipe on Windows. Wine runs every process as one user in
// one session, so the checks of another user or session are shown with injected identities; the
// claims (first instance, the pipe's DACL) and the waits are real.
#include <windows.h>
// (needs windows.h above)
#include <aclapi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/pipe.h"
#include "platform/win32/pipe_trust.h"
#include "platform/win32/user_sid.h"
#include "platform/win32/wide.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign::platform {
namespace {

using namespace std::chrono_literals;
using testing::uniqueName;
using win32::PipeServerIdentity;
using win32::UniqueHandle;

// The full path of a local named pipe, as used by the raw Win32 calls in these tests.
std::wstring pathOf(const std::string& name) {
    return L"\\\\.\\pipe\\" + win32::widen(name);
}

// Undoes an identity override and an environment variable whatever the test's outcome.
struct Restore {
    // Clears both test hooks and removes SCRIVO_VREADER_ACCOUNT. Tests create a Restore first, so
    // this runs even when an ASSERT leaves the test early.
    ~Restore() {
        win32::overridePipeServerIdentityForTesting(nullptr);
        win32::overridePipeCreationForTesting(nullptr);
        ::_wputenv(L"SCRIVO_VREADER_ACCOUNT=");
    }
};

TEST(PipeTrust, TheDecisionByAccountAndSession) {
    // The client's own identity: process 10, session 1, and a user account SID. Every case below
    // is judged against it.
    const PipeServerIdentity self{10, 1, "S-1-5-21-1-2-3-1001"};
    const std::string other = "S-1-5-21-1-2-3-1002";
    struct Case {
        const char* what;
        PipeServerIdentity server;
        PipePeer peer;
        const char* readerAccount;
        bool trusted;
    } cases[] = {
        {"scrivo of this user and session", {20, 1, self.account}, PipePeer::ThisUser, "", true},
        {"this user in another session", {20, 2, self.account}, PipePeer::ThisUser, "", false},
        {"another user in this session", {20, 1, other}, PipePeer::ThisUser, "", false},
        {"LocalSystem as scrivo", {20, 0, "S-1-5-18"}, PipePeer::ThisUser, "", false},
        {"nobody known", {20, 1, ""}, PipePeer::ThisUser, "", false},
        {"reader as LocalSystem", {30, 0, "S-1-5-18"}, PipePeer::ReaderService, "", true},
        {"reader as LocalService", {30, 0, "S-1-5-19"}, PipePeer::ReaderService, "", true},
        {"reader as NetworkService", {30, 0, "S-1-5-20"}, PipePeer::ReaderService, "", true},
        {"reader's pipe owned by Administrators",
         {30, 0, "S-1-5-32-544"},
         PipePeer::ReaderService,
         "",
         true},
        {"reader as NT SERVICE\\name",
         {30, 0, "S-1-5-80-11-22-33-44-55"},
         PipePeer::ReaderService,
         "",
         true},
        {"reader pipe of another user", {30, 2, other}, PipePeer::ReaderService, "", false},
        {"reader pipe of this user", {30, 1, self.account}, PipePeer::ReaderService, "", false},
        {"reader pipe of the named account",
         {30, 2, other},
         PipePeer::ReaderService,
         "S-1-5-21-1-2-3-1002",
         true},
        {"reader pipe of this user, named self",
         {30, 1, self.account},
         PipePeer::ReaderService,
         "self",
         true},
        {"reader pipe of another user, self named",
         {30, 1, other},
         PipePeer::ReaderService,
         "self",
         false},
        {"a SID that only begins like a service's",
         {30, 0, "S-1-5-180"},
         PipePeer::ReaderService,
         "",
         false},
    };
    // For ThisUser, trust needs both the same session and the same account. For ReaderService, the
    // service accounts listed above are trusted, or a user account only when readerAccount names
    // it ("self" means the client's own account). "S-1-5-180" must not match as LocalSystem
    // "S-1-5-18" by a mere string prefix.
    for (const Case& c : cases) {
        EXPECT_EQ(win32::serverTrusted(c.server, self, c.peer, c.readerAccount), c.trusted)
            << c.what;
    }
    // If the client's own account is empty, nothing is trusted, not even a server that also has no
    // account.
    EXPECT_FALSE(win32::serverTrusted({20, 1, self.account}, {10, 1, ""}, PipePeer::ThisUser, ""))
        << "an unknown own account trusts nobody";
}

// A real server and client in one process, so the identity the system reports must be this
// process, this session and this account.
TEST(PipeTrust, WhatTheSystemSaysOfAServerOfOurs) {
    const std::string name = uniqueName("trust");
    auto server = createPipeServer(name);
    ASSERT_TRUE(server);
    UniqueHandle client(::CreateFileW(pathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client);
    auto seen = win32::pipeServerIdentity(client.get());
    ASSERT_TRUE(seen);
    const PipeServerIdentity self = win32::currentIdentity();
    EXPECT_EQ(seen->processId, ::GetCurrentProcessId());
    EXPECT_EQ(seen->sessionId, self.sessionId);
    EXPECT_EQ(seen->account, self.account);
    EXPECT_EQ(self.account.rfind("S-1-5-", 0), 0u) << self.account;
}

TEST(PipeTrust, TheServersPipeIsOpenToThisUserAlone) {
    const std::string name = uniqueName("dacl");
    auto server = createPipeServer(name);
    ASSERT_TRUE(server);
    // Only READ_CONTROL is asked for; that is enough to read the pipe's DACL.
    UniqueHandle client(
        ::CreateFileW(pathOf(name).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client) << ::GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(::GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The DACL points into the descriptor, so the descriptor is freed with LocalFree only when
    // this scope ends.
    std::unique_ptr<void, win32::LocalFreeDeleter> owner(sd);
    ASSERT_TRUE(dacl);
    ASSERT_EQ(dacl->AceCount, 1) << "one entry: this user";
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(win32::sidText(reinterpret_cast<PSID>(&allowed->SidStart)),
              win32::currentIdentity().account);
}

TEST(PipeTrust, ANameHeldByAnotherServerIsReportedTaken) {
    // wine 8 lets a server create a "first" instance of a name another server holds.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Detecting wine_get_version in ntdll tells the test it runs under wine, where such a refusal
    // cannot be seen.
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        GTEST_SKIP() << "wine does not refuse a second first instance of a pipe name";
    }
    const std::string name = uniqueName("squat");
    // A squatter's pipe as anyone could make it: many instances, default security.
    UniqueHandle squatter(::CreateNamedPipeW(pathOf(name).c_str(), PIPE_ACCESS_DUPLEX,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                             PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(squatter);
    const std::string free = uniqueName("free");
    std::vector<PipeError> failures;
    // Given several names, the server starts on the names it can claim and reports each failed
    // name in failures.
    auto server = createPipeServer({name, free}, &failures);
    ASSERT_TRUE(server) << "the free name is served";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, name);
    EXPECT_EQ(failures[0].failure, PipeFailure::Taken);
    EXPECT_NE(failures[0].code, 0);
    // Not even a second instance of the squatter's pipe was made: its clients stay its own.
    PipeError alone;
    // Asking for only the held name gives no server at all, so nothing joins the other pipe's
    // instances.
    EXPECT_FALSE(createPipeServer(name, &alone));
    EXPECT_EQ(alone.failure, PipeFailure::Taken);
}

TEST(PipeTrust, SessionNameFirstThenThePlainOne) {
    DWORD session = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    EXPECT_EQ(sessionPipeNames("scrivoapp"),
              (std::vector<std::string>{"scrivoapp-" + std::to_string(session), "scrivoapp"}));
}

// The first message the server receives from any of its clients (those that leave without a word
// are passed over).
std::future<std::string> firstMessage(PipeServer& server) {
    // Clients that connect and leave without a message (a refused open, for one) give no Ok read
    // and are skipped, so the first real message is returned. The server is captured by reference
    // and must outlive the future. An empty accept, once the server stops, returns a marker text.
    return std::async(std::launch::async, [&server] {
        for (;;) {
            auto served = server.accept();
            if (!served) {
                return std::string("(server stopped)");
            }
            auto read = served->read();
            if (read.status == PipeReadStatus::Ok) {
                return read.message;
            }
        }
    });
}

// What Windows answers a server whose name another process holds, which wine never answers (see
// above): the refusal is injected into the creation of that one name.
TEST(PipeTrust, ARefusedFirstInstanceIsReportedTakenAndTheOtherNameServed) {
    Restore restore;
    struct Case {
        DWORD refusal;
        PipeFailure failure;
    } cases[] = {
        {ERROR_ACCESS_DENIED, PipeFailure::Taken},
        {ERROR_PIPE_BUSY, PipeFailure::Taken},
        {ERROR_INVALID_PARAMETER, PipeFailure::Failed},
    };
    for (const Case& c : cases) {
        const std::string held = uniqueName("held");
        const std::string free = uniqueName("free");
        // The hook returns the given error for the held name and 0 for any other name, letting the
        // free name be created normally.
        win32::overridePipeCreationForTesting(
            [&](std::string_view name) -> DWORD { return name == held ? c.refusal : 0; });
        std::vector<PipeError> failures;
        auto server = createPipeServer({held, free}, &failures);
        ASSERT_TRUE(server) << c.refusal;
        ASSERT_EQ(failures.size(), 1u) << c.refusal;
        EXPECT_EQ(failures[0].name, held);
        EXPECT_EQ(failures[0].code, static_cast<int>(c.refusal));
        // ERROR_ACCESS_DENIED and ERROR_PIPE_BUSY map to Taken. Any other error maps to Failed.
        // The failure keeps the raw code and the name of the call that failed.
        EXPECT_EQ(failures[0].where, "CreateNamedPipe");
        EXPECT_EQ(failures[0].failure, c.failure) << c.refusal;

        auto first = firstMessage(*server);
        PipeError absent;
        // No instance was ever made under the held name, so a client finds it Absent rather than
        // served by someone else.
        EXPECT_FALSE(openPipe(held, &absent)) << "nothing of ours under the refused name";
        EXPECT_EQ(absent.failure, PipeFailure::Absent);
        auto client = openPipe(free, nullptr, {PipePeer::ThisUser, 10s});
        ASSERT_TRUE(client) << c.refusal;
        ASSERT_EQ(client->write("here"), 4);
        ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(first.get(), "here");
        // Shut down before the next case so this server does not outlive its loop iteration.
        server->shutdown();
    }
}

TEST(PipeTrust, AClientWritesNothingToAServerOfAnotherSessionOrUser) {
    Restore restore;
    const std::string name = uniqueName("other");
    auto server = createPipeServer(name);
    ASSERT_TRUE(server);
    auto first = firstMessage(*server);
    for (auto change :
         {std::function<void(PipeServerIdentity&)>([](PipeServerIdentity& s) { s.sessionId += 1; }),
          std::function<void(PipeServerIdentity&)>(
              [](PipeServerIdentity& s) { s.account = "S-1-5-21-9-9-9-1234"; })}) {
        // The hook alters the identity the client reads from the server: first the session, then
        // the account. Either change makes the open fail as Untrusted.
        win32::overridePipeServerIdentityForTesting(change);
        PipeError error;
        EXPECT_FALSE(openPipe(name, &error, {PipePeer::ThisUser, 10s}));
        EXPECT_EQ(error.failure, PipeFailure::Untrusted);
    }
    win32::overridePipeServerIdentityForTesting(nullptr);
    auto mine = openPipe(name, nullptr, {PipePeer::ThisUser, 10s});
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->write("mine"), 4);
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    // The first message must be "mine". This shows that the two refused opens delivered nothing to
    // the server before they gave up.
    EXPECT_EQ(first.get(), "mine") << "a refused server received something";
}

TEST(PipeTrust, TheReaderPipesMustBeServedByTheReaderServicesAccount) {
    Restore restore;
    const std::string name = uniqueName("reader");
    auto server = createPipeServer(name);
    ASSERT_TRUE(server);
    auto first = firstMessage(*server);
    const PipeOpenOptions reader{PipePeer::ReaderService, 10s};
    PipeError error;
    // A pipe served by an ordinary user is not trusted by a ReaderService client, even when that
    // user is this one.
    EXPECT_FALSE(openPipe(name, &error, reader)) << "served by a user, not the reader service";
    EXPECT_EQ(error.failure, PipeFailure::Untrusted);

    win32::overridePipeServerIdentityForTesting(
        [](PipeServerIdentity& s) { s.account = "S-1-5-18"; });
    {
        auto system = openPipe(name, nullptr, reader);
        ASSERT_TRUE(system) << "LocalSystem serves it";
        ASSERT_EQ(system->write("to the service"), 14);
        ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(first.get(), "to the service");
    }
    win32::overridePipeServerIdentityForTesting(nullptr);

    // A new future is needed because `first` has already given its value.
    auto again = firstMessage(*server);
    ::_wputenv(L"SCRIVO_VREADER_ACCOUNT=self");
    auto self = openPipe(name, nullptr, reader);
    ASSERT_TRUE(self) << "a rig whose reader runs as this user";
    ASSERT_EQ(self->write("rig"), 3);
    ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(again.get(), "rig");
}

TEST(PipeTrust, ABusyPipeIsWaitedForWithinTheLimit) {
    const std::string name = uniqueName("busy");
    auto server = createPipeServer(name);
    ASSERT_TRUE(server);
    // Accept runs in the background, because a client must connect before it can return.
    auto accepted = std::async(std::launch::async, [&] { return server->accept(); });
    auto first = openPipe(name);
    ASSERT_TRUE(first);
    ASSERT_EQ(accepted.wait_for(30s), std::future_status::ready);
    auto served = accepted.get();
    ASSERT_TRUE(served);

    // The one instance serves the first client: no wait fails at once, a short one fails busy.
    PipeError error;
    // The server's one instance is taken, so with default options the open fails Busy at once, and
    // a 100 ms wait also runs out Busy.
    EXPECT_FALSE(openPipe(name, &error));
    EXPECT_EQ(error.failure, PipeFailure::Busy);
    EXPECT_FALSE(openPipe(name, &error, {PipePeer::ThisUser, 100ms}));
    EXPECT_EQ(error.failure, PipeFailure::Busy);

    // A long wait ends when the server is done with the first client and listens again.
    auto second = std::async(std::launch::async, [&] {
        return openPipe(name, nullptr, {PipePeer::ThisUser, 60s});
    });
    ASSERT_EQ(first->write("one"), 3);
    EXPECT_EQ(served->read().message, "one");
    ASSERT_EQ(served->write("done"), 4);
    EXPECT_EQ(first->read().message, "done");
    // Closing both ends of the first connection frees the instance. The new accept then lets the
    // waiting client connect.
    first.reset();
    served.reset();
    auto next = std::async(std::launch::async, [&] { return server->accept(); });
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    auto client = second.get();
    ASSERT_TRUE(client) << "the waiting client got the pipe";
    ASSERT_EQ(client->write("two"), 3);
    ASSERT_EQ(next.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(next.get()->read().message, "two");

    PipeError absent;
    // A name that no server holds reports Absent, not Busy, even though a wait was allowed.
    EXPECT_FALSE(openPipe(uniqueName("absent"), &absent, {PipePeer::ThisUser, 5s}));
    EXPECT_EQ(absent.failure, PipeFailure::Absent);
}

}  // namespace
}  // namespace ovik::pcsign::platform

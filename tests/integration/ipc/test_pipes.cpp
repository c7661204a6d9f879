/*
 * Exercises the pipe layer end to end in a private runtime folder per test: whole messages up to
 * kPipeMessageMax, replies and disconnects, one live server per name with leftover sockets
 * reclaimed, refused names and folders, and read timeouts and shutdown ending blocked calls. Each
 * test makes a server by name, opens a client by the same name and takes the server end from
 * accept; writes a client makes before that accept are still read after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/pipe.h"
#include "tests/support/blocked.h"
#include "tests/support/eventually.h"
#include "tests/support/runtime_dir.h"

using namespace ovik::pcsign;
using namespace ovik::pcsign::platform;
using namespace std::chrono_literals;

namespace {

class Pipes : public ::testing::Test {
  protected:
    // Each test gets a fresh folder, so the name "p" never meets a server from another test;
    // dir.pipes() is the folder whose mode and owner the permission test changes.
    testsupport::PrivateRuntimeDir dir;
};

TEST_F(Pipes, MessagesUpToTheLimitArriveWholeLongerOnesAreNeverServedInPart) {
    auto server = createPipeServer("p");
    ASSERT_TRUE(server);
    struct Case {
        std::size_t size;
        PipeReadStatus status;
    } cases[] = {{1, PipeReadStatus::Ok},
                 {kPipeMessageMax - 1, PipeReadStatus::Ok},
                 {kPipeMessageMax, PipeReadStatus::Ok},
                 {kPipeMessageMax + 1, PipeReadStatus::TooLong},
                 {3 * kPipeMessageMax, PipeReadStatus::TooLong}};
    // Each size gets a new connection carrying the message and then "after": up to kPipeMessageMax
    // it reads back whole, while one byte more or three times the limit reads as TooLong with an
    // empty message, and the next read still returns "after", so the long message is dropped
    // whole.
    for (const auto& c : cases) {
        auto client = openPipe("p");
        ASSERT_TRUE(client);
        std::string message(c.size, 'x');
        // A distinct last byte makes a cut-short read fail the comparison.
        message.back() = 'y';
        ASSERT_EQ(client->write(message), static_cast<long>(c.size));
        client->write("after");  // the next message on the same connection stays intact
        auto conn = server->accept();
        ASSERT_TRUE(conn);
        auto read = conn->read();
        EXPECT_EQ(read.status, c.status) << c.size;
        if (c.status == PipeReadStatus::Ok) {
            EXPECT_EQ(read.message, message);
        } else {
            EXPECT_TRUE(read.message.empty());
        }
        auto next = conn->read();
        EXPECT_EQ(next.status, PipeReadStatus::Ok);
        EXPECT_EQ(next.message, "after");
    }
}

TEST_F(Pipes, RepliesTravelBackAndCloseIsSeenAsDisconnect) {
    auto server = createPipeServer("p");
    ASSERT_TRUE(server);
    auto client = openPipe("p");
    ASSERT_TRUE(client);
    auto conn = server->accept();
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->write("reply"), 5);
    conn.reset();  // the reply stays readable after the server hung up
    auto read = client->read();
    EXPECT_EQ(read.status, PipeReadStatus::Ok);
    EXPECT_EQ(read.message, "reply");
    // Once the buffered reply is drained, the closed server end reads as Disconnected.
    EXPECT_EQ(client->read().status, PipeReadStatus::Disconnected);
}

TEST_F(Pipes, OneLiveServerPerNameAndStaleNamesAreReclaimed) {
    auto first = createPipeServer("p");
    ASSERT_TRUE(first);
    PipeError error;
    EXPECT_FALSE(createPipeServer("p", &error));
    EXPECT_EQ(error.code, EADDRINUSE);
    first.reset();
    EXPECT_FALSE(openPipe("p"));  // gone with its server
    // A socket file left behind by a crashed server does not block the next one.
    auto second = createPipeServer("p");
    ASSERT_TRUE(second);
    EXPECT_TRUE(openPipe("p"));
}

TEST_F(Pipes, NoServerMeansNoConnection) {
    PipeError error;
    EXPECT_FALSE(openPipe("absent", &error));
    EXPECT_EQ(error.code, ENOENT);
    // A name that climbs out of the folder, and the empty name, are both refused.
    EXPECT_FALSE(createPipeServer("../escape"));
    EXPECT_FALSE(createPipeServer(""));
}

TEST_F(Pipes, AFolderOpenToOthersIsRefused) {
    ASSERT_FALSE(pipeFolder().empty());
    auto server = createPipeServer("p");
    ASSERT_TRUE(server);
    // Any group or other bit on the folder makes both sides refuse it, the client with EACCES;
    // only 0700 lets the client connect again.
    for (mode_t mode : {0750, 0705, 0777}) {
        ASSERT_EQ(chmod(dir.pipes().c_str(), mode), 0);
        PipeError error;
        EXPECT_FALSE(openPipe("p", &error)) << std::oct << mode;
        EXPECT_EQ(error.code, EACCES);
        EXPECT_FALSE(createPipeServer("q"));
    }
    ASSERT_EQ(chmod(dir.pipes().c_str(), 0700), 0);
    EXPECT_TRUE(openPipe("p"));
    // The owner check runs only as root, since chown to another user needs it; the folder goes
    // back to root afterwards.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.pipes().c_str(), 65534, 65534), 0);  // nobody's folder
        EXPECT_FALSE(openPipe("p"));
        EXPECT_FALSE(createPipeServer("q"));
        ASSERT_EQ(chown(dir.pipes().c_str(), 0, 0), 0);
    }
}

TEST_F(Pipes, ReadTimeoutAndShutdownEndBlockedCalls) {
    auto server = createPipeServer("p");
    ASSERT_TRUE(server);
    auto client = openPipe("p");
    auto conn = server->accept();
    ASSERT_TRUE(conn);
    conn->setReadTimeout(50ms);
    EXPECT_EQ(conn->read().status, PipeReadStatus::TimedOut);

    // Once the read below is blocked, the shutdown must wake it.
    const pid_t reader = ::gettid();
    // The stopper waits until this thread is seen sleeping, so the shutdowns reach a read that is
    // already blocked.
    std::thread stopper([&] {
        ovik::pcsign::testing::eventually(
            [&] { return ovik::pcsign::testing::threadSleeps(reader); });
        conn->shutdown();
        server->shutdown();
    });
    conn->setReadTimeout(0ms);
    // With the timeout now 0 ms, this read must end as Disconnected through the shutdown, not as
    // TimedOut.
    EXPECT_EQ(conn->read().status, PipeReadStatus::Disconnected);
    EXPECT_FALSE(server->accept());
    stopper.join();
}

}  // namespace

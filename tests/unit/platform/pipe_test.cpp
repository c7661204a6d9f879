// The pipe contract as the listener and the virtual reader client rely on it, on both platforms.
#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace ovik::pcsign::platform {
namespace {

using namespace std::chrono_literals;
using testing::uniqueName;

// A Windows pipe instance refuses clients (busy) between the server's disconnect and its next
// connect call; a client that may come at that moment tries again, as real clients do.
std::unique_ptr<PipeConnection> openRetrying(const std::string& name) {
    std::unique_ptr<PipeConnection> c;
    testing::eventually([&] { return (c = openPipe(name)) != nullptr; });
    return c;
}

class PipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PipeError error;
        server_ = createPipeServer(name_, &error);
        ASSERT_TRUE(server_) << error.where << " " << error.code;
    }

    // Accepts one client on a thread; the future yields the server's end.
    std::future<std::unique_ptr<PipeConnection>> acceptAsync() {
        return std::async(std::launch::async, [this] { return server_->accept(); });
    }

    struct Pair {
        std::unique_ptr<PipeConnection> client, served;
    };
    Pair connect() {
        auto accepted = acceptAsync();
        Pair p;
        p.client = openRetrying(name_);
        EXPECT_TRUE(p.client);
        EXPECT_EQ(accepted.wait_for(10s), std::future_status::ready);
        p.served = accepted.get();
        EXPECT_TRUE(p.served);
        return p;
    }

    std::string name_ = uniqueName("pipe");
    std::unique_ptr<PipeServer> server_;
};

TEST_F(PipeTest, RequestAndReplyKeepMessageBoundaries) {
    auto [client, served] = connect();
    ASSERT_TRUE(client && served);
    ASSERT_EQ(client->write("first"), 5);
    ASSERT_EQ(client->write("second message"), 14);
    auto a = served->read();
    auto b = served->read();
    ASSERT_EQ(a.status, PipeReadStatus::Ok);
    ASSERT_EQ(b.status, PipeReadStatus::Ok);
    EXPECT_EQ(a.message, "first");
    EXPECT_EQ(b.message, "second message");

    std::string binary("\0\x01\xff reply", 9);
    ASSERT_EQ(served->write(binary), 9);
    auto reply = client->read();
    ASSERT_EQ(reply.status, PipeReadStatus::Ok);
    EXPECT_EQ(reply.message, binary);
}

TEST_F(PipeTest, LargestMessageArrivesWholeAndALongerOneIsNotServed) {
    auto [client, served] = connect();
    ASSERT_TRUE(client && served);
    std::string largest(kPipeMessageMax, 'a');
    largest.front() = 'B';
    largest.back() = 'E';
    std::string tooLong(kPipeMessageMax + 1, 'x');
    // Each write blocks until the server reads on Windows, so the writer runs beside the reads.
    auto writer = std::async(std::launch::async, [&] {
        return std::vector<long>{client->write(largest), client->write(tooLong),
                                 client->write("after")};
    });

    auto whole = served->read();
    ASSERT_EQ(whole.status, PipeReadStatus::Ok);
    EXPECT_EQ(whole.message, largest);

    auto cut = served->read();
    EXPECT_EQ(cut.status, PipeReadStatus::TooLong);
    EXPECT_TRUE(cut.message.empty()) << "no part of an overlong message may be served";

    // The rest of the overlong message is gone; the next read is the next message.
    auto next = served->read();
    ASSERT_EQ(next.status, PipeReadStatus::Ok);
    EXPECT_EQ(next.message, "after");
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(writer.get()[0], static_cast<long>(kPipeMessageMax));
}

TEST_F(PipeTest, ClientThatLeavesIsSeenAsDisconnectedAndTheNextClientIsServed) {
    {
        auto [client, served] = connect();
        ASSERT_TRUE(client && served);
        client.reset();  // connects, writes nothing, closes
        auto r = served->read();
        EXPECT_EQ(r.status, PipeReadStatus::Disconnected);
    }
    auto [client, served] = connect();
    ASSERT_TRUE(client && served);
    ASSERT_EQ(client->write("hello"), 5);
    auto r = served->read();
    ASSERT_EQ(r.status, PipeReadStatus::Ok);
    EXPECT_EQ(r.message, "hello");
}

TEST_F(PipeTest, ClosingTheServedEndDeliversTheLastReplyThenDisconnects) {
    auto [client, served] = connect();
    ASSERT_TRUE(client && served);
    ASSERT_EQ(served->write("last words"), 10);
    // Destroying the served end on its own thread: on Windows it waits until the reply is read.
    auto closer = std::async(std::launch::async, [&] { served.reset(); });
    auto reply = client->read();
    ASSERT_EQ(reply.status, PipeReadStatus::Ok);
    EXPECT_EQ(reply.message, "last words");
    ASSERT_EQ(closer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(client->read().status, PipeReadStatus::Disconnected);
    EXPECT_EQ(client->write("late"), -1);
}

TEST_F(PipeTest, ClientThatNeverReadsItsReplyCannotHoldThePipe) {
    {
        auto [client, served] = connect();
        ASSERT_TRUE(client && served);
        ASSERT_EQ(client->write("request"), 7);
        ASSERT_EQ(served->read().message, "request");
        served->setReadTimeout(200ms);
        ASSERT_EQ(served->write("unread reply"), 12);
        auto closer = std::async(std::launch::async, [&] { served.reset(); });
        bool freed = closer.wait_for(20s) == std::future_status::ready;
        client.reset();  // ends a wait without limit too, so a failure cannot hang the test
        ASSERT_TRUE(freed) << "closing the served end waited for a client that never reads";
    }
    auto [client, served] = connect();
    ASSERT_TRUE(client && served);
    ASSERT_EQ(client->write("next"), 4);
    EXPECT_EQ(served->read().message, "next");
}

#ifdef _WIN32
// A reply larger than the pipe's buffer is written only as the client reads it.
TEST_F(PipeTest, ReplyLargerThanTheBufferGivesUpOnAClientThatDoesNotRead) {
    auto [client, served] = connect();
    ASSERT_TRUE(client && served);
    served->setReadTimeout(200ms);
    std::string big(3 * kPipeMessageMax, 'r');
    auto writer = std::async(std::launch::async, [&] { return served->write(big); });
    bool ended = writer.wait_for(20s) == std::future_status::ready;
    client.reset();
    ASSERT_TRUE(ended) << "the write waited for a client that never reads";
    EXPECT_EQ(writer.get(), -1);
}
#endif

TEST_F(PipeTest, ReadTimeLimitAndShutdownEndABlockedRead) {
    auto [client, served] = connect();
    ASSERT_TRUE(client && served);
    client->setReadTimeout(50ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->read().status, PipeReadStatus::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);

    // A message that arrives after a time-out is still delivered whole.
    ASSERT_EQ(served->write("late but whole"), 14);
    client->setReadTimeout(0ms);
    auto r = client->read();
    ASSERT_EQ(r.status, PipeReadStatus::Ok);
    EXPECT_EQ(r.message, "late but whole");

    auto blocked = std::async(std::launch::async, [&] { return served->read(); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    served->shutdown();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocked.get().status, PipeReadStatus::Disconnected);
    EXPECT_EQ(served->write("x"), -1);
}

TEST_F(PipeTest, ShutdownWakesABlockedAccept) {
    auto accepted = acceptAsync();
    EXPECT_EQ(accepted.wait_for(50ms), std::future_status::timeout);
    server_->shutdown();
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(accepted.get(), nullptr);
}

TEST_F(PipeTest, NameIsTakenWhileTheServerLivesAndFreeAfterwards) {
    PipeError error;
    EXPECT_EQ(createPipeServer(name_, &error), nullptr);
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(error.failure, PipeFailure::Taken);
    EXPECT_TRUE(pipeExists(name_));
    server_.reset();
    EXPECT_FALSE(pipeExists(name_));
    EXPECT_NE(createPipeServer(name_), nullptr);
}

TEST_F(PipeTest, ExistsWhileItsOnlyInstanceIsTaken) {
    auto [client, served] = connect();
    ASSERT_TRUE(client && served);
    EXPECT_TRUE(pipeExists(name_));
    EXPECT_FALSE(pipeExists(uniqueName("absent")));
    // Looking did not take the pipe from its client.
    ASSERT_EQ(client->write("still mine"), 10);
    EXPECT_EQ(served->read().message, "still mine");
}

// scrivo serves its application pipe under two names on Windows; the server is the same here.
// One thread accepts for the whole test, as the application's listener does.
TEST(PipeNames, OneServerServesClientsOfEveryName) {
    const std::vector<std::string> names = {uniqueName("session"), uniqueName("plain")};
    auto server = createPipeServer(names);
    ASSERT_TRUE(server);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::thread serving([&] {
        while (auto served = server->accept()) {
            std::string message = served->read().message;
            std::lock_guard lock(mutex);
            received.push_back(std::move(message));
            changed.notify_all();
        }
    });
    std::vector<std::string> sent;
    [&] {
        for (int round = 0; round < 2; ++round) {
            for (const std::string& name : names) {
                auto client = openPipe(name, nullptr, {PipePeer::ThisUser, 10s});
                ASSERT_TRUE(client) << name;
                ASSERT_EQ(client->write(name), static_cast<long>(name.size()));
                sent.push_back(name);
                std::unique_lock lock(mutex);
                ASSERT_TRUE(
                    changed.wait_for(lock, 30s, [&] { return received.size() == sent.size(); }))
                    << name << " was not served";
            }
        }
    }();
    server->shutdown();
    serving.join();
    EXPECT_EQ(received, sent);
}

TEST(PipeOpen, NoServerAndBadNamesFail) {
    PipeError error;
    EXPECT_EQ(openPipe(uniqueName("absent"), &error), nullptr);
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(error.failure, PipeFailure::Absent);
    EXPECT_EQ(openPipe(""), nullptr);
    EXPECT_EQ(createPipeServer(""), nullptr);
#ifdef _WIN32
    EXPECT_EQ(createPipeServer("a\\b"), nullptr);
#else
    EXPECT_EQ(createPipeServer("a/b"), nullptr);
#endif
}

#ifndef _WIN32
// Windows gives another user's process no write access to the pipe (default security) and wine
// runs everything as one user, so this can only be shown here, and only when we may switch user.
TEST_F(PipeTest, ClientOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    auto accepted = acceptAsync();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        auto c = openPipe(name_);
        if (c) {
            c->write("intruder");
        }
        _exit(c ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user could open the pipe";
    // The server never handed that client out; our own client is the first one it serves.
    EXPECT_EQ(accepted.wait_for(100ms), std::future_status::timeout);
    auto own = openRetrying(name_);
    ASSERT_TRUE(own);
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    auto served = accepted.get();
    ASSERT_TRUE(served);
    ASSERT_EQ(own->write("mine"), 4);
    EXPECT_EQ(served->read().message, "mine");
}
#endif

}  // namespace
}  // namespace ovik::pcsign::platform

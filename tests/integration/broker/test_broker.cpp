// scrivoBroker run as the sandboxed plug-in runs it, with this test as the plug-in (or its
// stand-in program) and a fake scrivo on the application pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "broker/posix/channel_socket.h"
#include "broker/posix/framed_socket.h"
#include "broker/services.h"
#include "tests/support/child_program.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_app_pipe.h"
#include "tests/support/runtime_dir.h"

using namespace ovik::pcsign;
using namespace ovik::pcsign::broker;
using namespace std::chrono_literals;
using testsupport::ChildProgram;
using testsupport::FakeAppPipe;

namespace {

// Generous: the machine is loaded and the sanitizers are slow; nothing waits this long when the
// broker behaves.
constexpr auto kPatience = 30s;

// The broker watches the given pid as its parent and ends when that process ends, as the tests
// below check.
ChildProgram startBroker(const std::string& channel, pid_t parent) {
    return ChildProgram({BROKER_EXE, "--ipc=" + channel, "--proc=" + std::to_string(parent)});
}

// The plug-in's end of a channel.
class Plugin {
  public:
    // FramedSocket splits the channel's byte stream into messages and carries descriptors passed
    // with them.
    explicit Plugin(UniqueFd fd) : socket_(std::move(fd)) {}
    // Retries until a connection succeeds, the broker exits or kPatience runs out. A broker that
    // has already exited ends the wait early and yields nullptr.
    static std::unique_ptr<Plugin> connect(const std::string& channel, ChildProgram& broker) {
        UniqueFd fd;
        ovik::pcsign::testing::eventually(
            [&] { return (fd = connectChannel(channel)) || broker.waitExit(0ms); }, kPatience);
        return fd ? std::make_unique<Plugin>(std::move(fd)) : nullptr;
    }
    bool send(const Message& m) { return socket_.send(m); }
    // Skips framing to send arbitrary bytes. MSG_NOSIGNAL turns a closed peer into an error return
    // instead of SIGPIPE. The result is true only if one send took every byte.
    bool sendRaw(const std::string& bytes) {
        return ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The next message; nullopt once the broker closed the channel.
    std::optional<Message> receive() {
        // Any complete frame already buffered is decoded before reading more. A malformed frame,
        // or a read that brings no data, ends with nullopt.
        for (;;) {
            auto r = socket_.next();
            if (r.outcome == FrameDecoder::Outcome::Message) {
                return r.message;
            }
            if (r.outcome == FrameDecoder::Outcome::Malformed ||
                socket_.readSome() != FramedSocket::Read::Data) {
                return std::nullopt;
            }
        }
    }
    // The reply must be id 3, a Reply, and carry a descriptor as argument 0. That descriptor is
    // taken from the socket and becomes a new Plugin on its own channel.
    std::unique_ptr<Plugin> ownChannel() {
        if (!send({kGetHandleToPluginChannelId, Kind::Request, {}})) {
            return nullptr;
        }
        auto reply = receive();
        if (!reply || reply->id != 3 || reply->kind != Kind::Reply || !reply->channel(0)) {
            return nullptr;
        }
        auto fd = socket_.takeDescriptor();
        return fd ? std::make_unique<Plugin>(std::move(*fd)) : nullptr;
    }
    std::optional<Message> request(std::uint64_t window) {
        // Sends the certificate request with the window value and the text "Sign", then waits for
        // the reply.
        if (!send({kDisplayMessageId, Kind::Request, {window, std::string("Sign")}})) {
            return std::nullopt;
        }
        return receive();
    }

  private:
    FramedSocket socket_;
};

class Broker : public ::testing::Test {
  protected:
    // Gives each test its own runtime folder, where the channel sockets are created.
    testsupport::PrivateRuntimeDir dir;
    std::string channel = "plugin-channel";
};

TEST_F(Broker, StartUpFailuresEndWithOneAndLeaveOthersSocketsAlone) {
    const std::string self = std::to_string(::getpid());
    // A pid that is certainly not running: a child that has been reaped.
    ChildProgram gone({"/bin/true"});
    ASSERT_EQ(gone.waitExit(kPatience), 0);
    const std::string deadPid = std::to_string(gone.pid());
    FakeAppPipe scrivo;  // a live socket of the runtime folder that a channel name must not take
    ASSERT_TRUE(scrivo.up());
    // Each case must end with 1: no arguments, either argument alone, both in reverse order, a pid
    // with a letter, a reaped pid, an empty name, a name leaving the folder, and the name of
    // scrivo's own pipe.
    std::vector<std::vector<std::string>> cases = {
        {BROKER_EXE},
        {BROKER_EXE, "--ipc=" + channel},
        {BROKER_EXE, "--proc=" + self},
        {BROKER_EXE, "--proc=" + self, "--ipc=" + channel},
        {BROKER_EXE, "--ipc=" + channel, "--proc=x" + self},
        {BROKER_EXE, "--ipc=" + channel, "--proc=" + deadPid},
        {BROKER_EXE, "--ipc=", "--proc=" + self},
        {BROKER_EXE, "--ipc=../" + channel, "--proc=" + self},
        {BROKER_EXE, "--ipc=scrivoapp", "--proc=" + self},
    };
    for (auto& args : cases) {
        std::string line;
        for (auto& a : args) {
            line += a + " ";
        }
        ChildProgram broker(args);
        // The joined arguments name the failing case.
        EXPECT_EQ(broker.waitExit(kPatience), 1) << line;
    }
    // scrivo's pipe still answers.
    EXPECT_TRUE(platform::openPipe("scrivoapp"));
}

TEST_F(Broker, EndsWithZeroWhenTheParentEndsWhileTheChannelIsIdle) {
    ChildProgram parent({"/bin/sleep", "600"});
    ChildProgram broker = startBroker(channel, parent.pid());
    auto plugin = Plugin::connect(channel, broker);
    ASSERT_TRUE(plugin);
    auto own = plugin->ownChannel();
    ASSERT_TRUE(own);
    // Its own channel was just answered: the broker serves while its parent lives.
    EXPECT_FALSE(broker.waitExit(0ms));
    ::kill(parent.pid(), SIGKILL);
    // Killing the parent while no request is pending ends the broker with 0.
    EXPECT_EQ(broker.waitExit(kPatience), 0);
    // The channels this test still holds were closed by the broker's end.
    EXPECT_FALSE(plugin->receive());
    EXPECT_FALSE(own->receive());
}

TEST_F(Broker, EndsWithOneWhenTheParentEndsBeforeThePluginConnected) {
    ChildProgram parent({"/bin/sleep", "600"});
    ChildProgram broker = startBroker(channel, parent.pid());
    // Once the socket file exists, the broker is listening and no plug-in has connected yet. The
    // kill then must end it with 1 and remove that file.
    auto path = channelSocketPath(channel);
    ASSERT_TRUE(path);
    ASSERT_TRUE(ovik::pcsign::testing::eventually(
        [&] { return ::access(path->c_str(), F_OK) == 0; }, kPatience));
    ::kill(parent.pid(), SIGKILL);
    EXPECT_EQ(broker.waitExit(kPatience), 1);
    EXPECT_NE(::access(path->c_str(), F_OK), 0) << "the channel's name is left behind";
}

TEST_F(Broker, CertificateRequestsReachTheApplicationPipeOnEveryChannel) {
    FakeAppPipe scrivo;
    ASSERT_TRUE(scrivo.up());
    ChildProgram broker = startBroker(channel, ::getpid());
    auto plugin = Plugin::connect(channel, broker);
    ASSERT_TRUE(plugin);
    auto own = plugin->ownChannel();
    ASSERT_TRUE(own);
    auto second = plugin->ownChannel();
    ASSERT_TRUE(second);
    for (auto [channel, window] :
         {std::pair{own.get(), 0x4400001ull}, {plugin.get(), 7ull}, {second.get(), 0ull}}) {
        auto reply = channel->request(window);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, Kind::Reply);
        EXPECT_EQ(reply->id, kDisplayMessageId);
        ASSERT_TRUE(reply->bytes(0));
        EXPECT_EQ(*reply->bytes(0), "OK button was selected.");
    }
    EXPECT_EQ(scrivo.windows(), (std::vector<std::uint64_t>{0x4400001, 7, 0}));
    // A handed-out channel that the plug-in closes is dropped; the others are served on.
    second.reset();
    EXPECT_TRUE(own->request(1));
    EXPECT_FALSE(broker.waitExit(0ms));
    own.reset();
    plugin.reset();
    // Once every plug-in channel is closed, the broker exits with 0 even though its parent, this
    // test, still lives.
    EXPECT_EQ(broker.waitExit(kPatience), 0);
}

TEST_F(Broker, HandedOutChannelsAreCappedAndTheRefusalIsAReplyWithoutAChannel) {
    ChildProgram broker = startBroker(channel, ::getpid());
    auto plugin = Plugin::connect(channel, broker);
    ASSERT_TRUE(plugin);
    std::vector<std::unique_ptr<Plugin>> own;
    // Fills all kMaxPeerChannels slots, so the next request is refused with a Reply that has no
    // arguments.
    for (std::size_t i = 0; i < kMaxPeerChannels; ++i) {
        own.push_back(plugin->ownChannel());
        ASSERT_TRUE(own.back()) << "channel " << i;
    }
    ASSERT_TRUE(plugin->send({kGetHandleToPluginChannelId, Kind::Request, {}}));
    auto refused = plugin->receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->id, kGetHandleToPluginChannelId);
    EXPECT_EQ(refused->kind, Kind::Reply);
    EXPECT_TRUE(refused->args.empty());
    // Every channel is served on; one closed makes room for another.
    EXPECT_TRUE(plugin->request(0));
    EXPECT_TRUE(own.back()->request(0));
    own.pop_back();
    // This request round-trips through the broker, so by its reply the broker has handled the
    // earlier close and a new channel fits.
    EXPECT_TRUE(own.front()->request(0));  // the close has been seen by now
    EXPECT_TRUE(plugin->ownChannel());
    EXPECT_FALSE(broker.waitExit(0ms));
}

TEST_F(Broker, WithoutScrivoTheRequestIsAnsweredAndTheChannelStaysOpen) {
    // No display here: the box cannot be shown, which the broker survives; the box itself is
    // shown by the display test.
    ChildProgram broker = startBroker(channel, ::getpid());
    auto plugin = Plugin::connect(channel, broker);
    ASSERT_TRUE(plugin);
    // Two rounds show the channel stays open after the first answer.
    for (int i = 0; i < 2; ++i) {
        auto reply = plugin->request(0);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply->bytes(0), "OK button was selected.");
    }
    EXPECT_FALSE(broker.waitExit(0ms));
}

// Little-endian 32-bit length for a forged frame. For example, 0x7FFFFFFF gives the bytes FF FF FF
// 7F.
std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

TEST_F(Broker, AnythingButAKnownRequestEndsTheLoopAndTheBroker) {
    FakeAppPipe scrivo;
    struct Case {
        const char* what;
        std::string bytes;
        bool onOwnChannel;
    } cases[] = {
        {"unknown id", encodeFrame({7, Kind::Request, {}}), false},
        {"unknown id on a handed-out channel", encodeFrame({99, Kind::Request, {}}), true},
        {"id 0", encodeFrame({0, Kind::Request, {std::uint64_t{1}}}), false},
        {"a reply where a request belongs", encodeFrame({6, Kind::Reply, {std::uint64_t{1}}}),
         false},
        {"certificate request without a window",
         encodeFrame({6, Kind::Request, {std::string("Sign")}}), false},
        {"text", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"length over the limit", le32(0x7FFFFFFF) + std::string(64, 'x'), false},
        {"garbage on a handed-out channel", std::string(100, '\xFF'), true},
    };
    // Each case starts a fresh broker. Bad input on either channel must close the first channel
    // and end the broker with 0, and no request may reach the fake scrivo.
    for (const auto& c : cases) {
        ChildProgram broker = startBroker(channel, ::getpid());
        auto plugin = Plugin::connect(channel, broker);
        ASSERT_TRUE(plugin) << c.what;
        auto own = plugin->ownChannel();
        ASSERT_TRUE(own) << c.what;
        ASSERT_TRUE((c.onOwnChannel ? own : plugin)->sendRaw(c.bytes)) << c.what;
        EXPECT_FALSE(plugin->receive()) << c.what << ": the channel is still open";
        EXPECT_EQ(broker.waitExit(kPatience), 0) << c.what;
    }
    EXPECT_TRUE(scrivo.windows().empty());
}

TEST_F(Broker, ThePluginStandInGetsItsChannelAndItsAnswers) {
    FakeAppPipe scrivo;
    ASSERT_TRUE(scrivo.up());
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ChildProgram plugin({PLUGIN_SIM_EXE, BROKER_EXE, "--hwnd", "0x2a00007", "--requests", "2"},
                        out[1]);
    ::close(out[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file; the whole output is shown with any failing check.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    EXPECT_EQ(plugin.waitExit(kPatience), 0) << text;
    EXPECT_NE(text.find("own channel: received\n"), std::string::npos) << text;
    EXPECT_NE(text.find("request 2: reply \"OK button was selected.\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("broker exit 0\n"), std::string::npos) << text;
    // Both requests carried the window value given by --hwnd.
    EXPECT_EQ(scrivo.windows(), (std::vector<std::uint64_t>{0x2a00007, 0x2a00007}));
}

}  // namespace

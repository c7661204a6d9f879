// The broker's two threads on Linux: the main thread waits on the parent (a pidfd) and on the
// channel thread; events are eventfds.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "broker/broker.h"
#include "broker/posix/channel_socket.h"
#include "broker/posix/socket_host.h"
#include "broker/session.h"

namespace ovik::pcsign::broker {
namespace {

class Event {
  public:
    Event() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    void signal() {
        std::uint64_t one = 1;
        while (::write(fd_.get(), &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }

  private:
    UniqueFd fd_;
};

struct Events {
    Event ready;
    Event failure;
    Event stop;   // main -> channel thread: leave the wait, the broker is ending
    Event ended;  // channel thread -> main: it has finished
};

// Index of the first readable descriptor, -1 when the wait failed or timed out.
int waitAny(std::initializer_list<int> fds, int timeoutMs = -1) {
    std::vector<pollfd> p;
    for (int fd : fds) {
        p.push_back({fd, POLLIN, 0});
    }
    for (;;) {
        int n = ::poll(p.data(), p.size(), timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i].revents) {
                return static_cast<int>(i);
            }
        }
    }
}

void channelThread(ChannelListener& listener, const BrokerServices& services, Events& events) {
    UniqueFd connection = listener.accept(events.stop.fd());
    listener.close();
    if (!connection) {
        events.failure.signal();
        events.ended.signal();
        return;
    }
    {
        SocketHost host(std::move(connection), events.stop.fd());
        serveSession(host, services, [&events] { events.ready.signal(); });
    }
    events.ended.signal();
}

// After the broker decided to end: an idle channel thread leaves at once; one that is still
// serving (a certificate request waiting for scrivo, a box on screen) is not waited for, since
// the plug-in it served is gone.
int finish(std::thread& channel, Events& events, int code) {
    events.stop.signal();
    if (waitAny({events.ended.fd()}, 2000) == 0) {
        channel.join();
        return code;
    }
    std::_Exit(code);
}

}  // namespace

int runBroker(std::string_view commandLine, const BrokerServices& services) {
    Events events;
    auto args =
        readStartUp(events.ready && events.failure && events.stop && events.ended, commandLine);
    if (!args) {
        return 1;
    }
    UniqueFd parent(static_cast<int>(::syscall(SYS_pidfd_open, args->parentPid, 0)));
    if (!parent) {
        return 1;
    }
    auto listener = ChannelListener::create(args->channelName);
    if (!listener) {
        return 1;
    }
    std::thread channel;
    if (!startChannelThread(channel, channelThread, std::ref(*listener), std::cref(services),
                            std::ref(events))) {
        return 1;
    }
    // A parent that ends before its plug-in connected would otherwise leave the broker waiting
    // for a client that never comes.
    int started = waitAny({events.ready.fd(), events.failure.fd(), parent.get()});
    if (started != 0) {
        return finish(channel, events, 1);
    }
    int ended = waitAny({parent.get(), events.ended.fd()});
    return finish(channel, events, ended < 0 ? 1 : 0);
}

}  // namespace ovik::pcsign::broker

// scrivo-card-sim: a smart card in a vpcd virtual reader of pcscd.
//
//   scrivo-card-sim PORT [ATR] [--removed] [--host HOST]
//
// ATR is "eid1", "eid2", "foreign" or hexadecimal bytes (default eid1). The card sits in the reader
// while the program is connected to vpcd's port; it answers vpcd's power and ATR requests and every
// APDU with 90 00. Lines on standard input steer it:
//   insert | remove | atr ATR | quit
// Each command is answered with one line "ok" (or "error: ...") on standard output once done. The
// end of standard input, or SIGTERM, removes the card and ends the program.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// vpcd's one-byte control messages.
constexpr std::uint8_t kPowerOff = 0;
constexpr std::uint8_t kPowerOn = 1;
constexpr std::uint8_t kReset = 2;
constexpr std::uint8_t kGetAtr = 4;

// How often a card that should be in the reader tries to reach vpcd (pcscd not up yet, or
// restarting).
constexpr int kReconnectMs = 20;

std::optional<Bytes> parseHex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 66) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::optional<Bytes> parseAtr(const std::string& text) {
    // eid1 differs from the first eID table entry only where its mask is zero.
    if (text == "eid1") {
        return parseHex("3B9813400AA503010101AD1310");
    }
    if (text == "eid2") {
        return parseHex("3B7F96000080318065B085040120120FFF829000");
    }
    if (text == "foreign") {
        return parseHex("3B8F8001804F0CA000000306030001000000006A");
    }
    return parseHex(text);
}

class Card {
  public:
    Card(std::string host, std::string port, Bytes atr)
        : host_(std::move(host)), port_(std::move(port)), atr_(std::move(atr)) {}
    ~Card() { disconnect(); }

    void setAtr(Bytes atr) { atr_ = std::move(atr); }
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool connect() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found) != 0) {
            return false;
        }
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                continue;
            }
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                fd_ = fd;
                break;
            }
            close(fd);
        }
        freeaddrinfo(found);
        return fd_ >= 0;
    }

    void disconnect() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    // Serves one message from vpcd; false when the connection has ended.
    bool serve() {
        std::uint8_t header[2];
        if (!receive(header, sizeof(header))) {
            return false;
        }
        std::size_t len = (std::size_t{header[0]} << 8) | header[1];
        Bytes message(len);
        if (len > 0 && !receive(message.data(), len)) {
            return false;
        }
        if (len == 1) {
            switch (message[0]) {
                case kPowerOff:
                case kPowerOn:
                case kReset:
                    return true;  // vpcd expects no answer
                case kGetAtr:
                    return send(atr_);
                default:
                    std::fprintf(stderr, "card-sim: unknown control byte %u\n", message[0]);
                    return true;
            }
        }
        return send(Bytes{0x90, 0x00});
    }

  private:
    bool receive(std::uint8_t* data, std::size_t len) {
        std::size_t got = 0;
        while (got < len) {
            ssize_t n = recv(fd_, data + got, len - got, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
            // vpcd writes the length and the body separately; a delayed ACK would hold each
            // exchange for 40 ms. The option does not stick, so it is set after every receive.
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
        }
        return true;
    }

    bool send(const Bytes& payload) {
        Bytes frame{static_cast<std::uint8_t>(payload.size() >> 8),
                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        std::size_t sent = 0;
        while (sent < frame.size()) {
            ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string host_;
    std::string port_;
    Bytes atr_;
    int fd_ = -1;
};

void reply(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: scrivo-card-sim PORT [eid1|eid2|foreign|HEXATR] [--removed] "
                 "[--host HOST]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        return usage();
    }
    std::string port = argv[1];
    std::string host = "127.0.0.1";
    std::string atrText = "eid1";
    bool wantInserted = true;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--removed") {
            wantInserted = false;
        } else if (arg == "--host" && i + 1 < argc) {
            host = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            atrText = arg;
        }
    }
    auto atr = parseAtr(atrText);
    if (!atr) {
        std::fprintf(stderr, "card-sim: bad ATR '%s'\n", atrText.c_str());
        return 2;
    }
    Card card(host, port, *atr);
    std::string line;
    bool stdinOpen = true;
    // An "insert" is answered once the card has reached vpcd.
    bool insertPending = false;

    while (stdinOpen) {
        if (wantInserted && !card.connected()) {
            if (card.connect() && insertPending) {
                reply("ok");
                insertPending = false;
            }
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {card.fd(), POLLIN, 0}};
        nfds_t count = card.connected() ? 2 : 1;
        int timeout = (wantInserted && !card.connected()) ? kReconnectMs : -1;
        int n = poll(fds, count, timeout);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (!card.serve()) {
                // vpcd went away (pcscd stopped); a card meant to be inserted comes back with it.
                card.disconnect();
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[512];
        ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            stdinOpen = false;
            break;
        }
        line.append(buffer, static_cast<std::size_t>(got));
        std::size_t eol;
        while ((eol = line.find('\n')) != std::string::npos) {
            std::istringstream command(line.substr(0, eol));
            line.erase(0, eol + 1);
            std::string verb, argument;
            command >> verb >> argument;
            if (verb == "insert") {
                wantInserted = true;
                if (card.connected()) {
                    reply("ok");
                } else if (card.connect()) {
                    reply("ok");
                } else {
                    insertPending = true;
                }
            } else if (verb == "remove") {
                wantInserted = false;
                insertPending = false;
                card.disconnect();
                reply("ok");
            } else if (verb == "atr") {
                auto next = parseAtr(argument);
                if (next) {
                    card.setAtr(*next);
                    reply("ok");
                } else {
                    reply("error: bad ATR");
                }
            } else if (verb == "quit") {
                stdinOpen = false;
                break;
            } else if (!verb.empty()) {
                reply("error: unknown command");
            }
        }
    }
    card.disconnect();
    return 0;
}

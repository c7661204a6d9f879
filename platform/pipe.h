#pragma once
// Local message pipes. A pipe carries whole messages of at most kPipeMessageMax bytes; one read
// returns exactly one message. On Windows these are message-mode named pipes \\.\pipe\NAME; here
// they are SOCK_SEQPACKET sockets named NAME in the user's private runtime folder.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovik::pcsign::platform {

inline constexpr std::size_t kPipeMessageMax = 65536;

enum class PipeReadStatus {
    Ok,  // one whole message was read (it may be empty only if the peer sent an empty one)
    Disconnected,  // the peer closed the connection (the "broken pipe" case)
    TooLong,   // the message was longer than kPipeMessageMax; it is discarded, never served in part
    TimedOut,  // no message arrived within the connection's read time limit
    Failed,    // any other failure; see errorCode
};

struct PipeReadResult {
    PipeReadStatus status = PipeReadStatus::Failed;
    std::string message;  // valid when status == Ok
    int errorCode = 0;    // the system's error number for everything but Ok
};

// One connected end of a pipe: a client's connection, or a server's current client.
// Closing (or destroying) it disconnects the peer.
class PipeConnection {
  public:
    virtual ~PipeConnection() = default;
    // Blocks until one message arrives, the peer disconnects, or the read time limit passes.
    virtual PipeReadResult read() = 0;
    // Writes one message in one write. Returns the number of bytes written, or -1 on failure.
    virtual long write(std::string_view message) = 0;
    // Limits how long read() waits; zero means no limit (the default). On a server's end it also
    // bounds how long a reply may wait for a client that does not read it (Windows waits for the
    // client to read before the instance is freed; 30 s when no limit is set).
    virtual void setReadTimeout(std::chrono::milliseconds timeout) = 0;
    // Makes a read() blocked in another thread return (Disconnected) and every later call fail.
    virtual void shutdown() = 0;
};

// The server side of a single-instance pipe: it serves one client at a time; clients that come
// meanwhile wait in the system's queue.
class PipeServer {
  public:
    virtual ~PipeServer() = default;
    // Blocks until a client of this same user connects. Returns null on failure, or after
    // shutdown().
    virtual std::unique_ptr<PipeConnection> accept() = 0;
    // Makes a blocked accept() return null; used to stop a serving thread.
    virtual void shutdown() = 0;
};

struct PipeError {
    int code = 0;  // the system's error number
    std::string where;
};

// Creates the pipe NAME. Fails when another live server already owns the name, when the runtime
// folder is not private to this user, or when the system refuses.
std::unique_ptr<PipeServer> createPipeServer(std::string_view name, PipeError* error = nullptr);

// Opens the existing pipe NAME as a client. Returns null when there is no server, or when the
// server does not run as this user.
std::unique_ptr<PipeConnection> openPipe(std::string_view name, PipeError* error = nullptr);

// Whether a server serves the pipe NAME, without connecting to it (a single-instance pipe would
// otherwise be taken from its client). On Linux: the socket is there.
bool pipeExists(std::string_view name);

// The runtime folder that holds the pipes, created private (0700) when missing. Returns an empty
// path (and fills error) when it exists but is not owned by this user or is open to others.
std::string pipeFolder(PipeError* error = nullptr);

}  // namespace ovik::pcsign::platform

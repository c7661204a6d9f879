#pragma once
// Local message pipes. A pipe carries whole messages of at most kPipeMessageMax bytes; one read
// returns exactly one message. On Windows these are message-mode named pipes \\.\pipe\NAME; here
// they are SOCK_SEQPACKET sockets named NAME in the user's private runtime folder.
//
// Names.
//   scrivoapp            scrivo's application pipe (signing tools, the broker). On Windows one name
//                        for the whole machine: the first scrivo that claims it serves it.
//   scrivoapp-SESSION    the same pipe under the name of the signed-in session (SESSION the
//                        Windows session id in decimal), so that every user of a shared PC has one;
//                        scrivo serves both names, our clients try this one first
//                        (sessionPipeNames). Not on Linux: the runtime folder is the user's own.
//   ovik_vreader_pipe    the virtual reader service's control pipe (insert, eject);
//   ovik_vreader_pipe2   its signing pipe, whose requests scrivo answers as the client.
//
// Trust. A Windows pipe name belongs to whoever creates it first, and anyone signed in may create
// one. A server therefore creates its pipes as the first instance, open to this user alone, and a
// client writes nothing before it has checked who serves the pipe (PipePeer): scrivo's pipes must
// be served from this user's account in this session, the reader's from the reader service's
// account. On Linux the private runtime folder and the peer's uid (SO_PEERCRED) do the same.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // shutdown(). Call it from one serving thread for the server's life: on Windows a name's
    // pending connect belongs to the thread that started it and dies with that thread.
    virtual std::unique_ptr<PipeConnection> accept() = 0;
    // Makes a blocked accept() return null; used to stop a serving thread.
    virtual void shutdown() = 0;
};

enum class PipeFailure {
    Absent,     // nobody serves the name
    Taken,      // (server) another live server already holds the name
    Busy,       // (client) every instance stayed taken by other clients for the whole wait
    Untrusted,  // (client) the server is not the one the caller expects (PipePeer)
    Failed,     // anything else; see code
};

struct PipeError {
    int code = 0;  // the system's error number
    std::string where;
    PipeFailure failure = PipeFailure::Failed;
    std::string name;  // the pipe's name
};

// Creates the pipe NAME. Fails when another live server already owns the name, when the runtime
// folder is not private to this user, or when the system refuses.
std::unique_ptr<PipeServer> createPipeServer(std::string_view name, PipeError* error = nullptr);

// One server for several names of the same pipe: accept() hands out the next client of any of
// them, one at a time. Serves every name it could create; null when it could create none. Each
// name it could not create is reported in failures.
std::unique_ptr<PipeServer> createPipeServer(const std::vector<std::string>& names,
                                             std::vector<PipeError>* failures = nullptr);

// Who must serve a pipe before a client writes to it.
enum class PipePeer {
    // A process of this user in this session: scrivo's own pipes.
    ThisUser,
    // The virtual reader service. On Windows a service account (LocalSystem, LocalService,
    // NetworkService, a per-service "NT SERVICE\..." account) or the account that
    // SCRIVO_VREADER_ACCOUNT names (paths::readerServiceAccount). On Linux this user, as ThisUser.
    ReaderService,
};

struct PipeOpenOptions {
    PipePeer peer = PipePeer::ThisUser;
    // While every instance of the pipe is serving other clients, wait this long for one to come
    // free (Windows: WaitNamedPipe); zero fails at once with PipeFailure::Busy.
    std::chrono::milliseconds busyWait{0};
};

// Opens the existing pipe NAME as a client. Returns null (with the reason in error) when there is
// no server, when its one instance stays busy, or when the server is not options.peer.
std::unique_ptr<PipeConnection> openPipe(std::string_view name, PipeError* error = nullptr,
                                         const PipeOpenOptions& options = {});

// The names a client tries for scrivo's pipe NAME, in order: the session's own name first where
// there is one, then NAME.
std::vector<std::string> sessionPipeNames(std::string_view name);

// Whether a server serves the pipe NAME, without connecting to it (a single-instance pipe would
// otherwise be taken from its client). On Linux: the socket is there.
bool pipeExists(std::string_view name);

// The runtime folder that holds the pipes, created private (0700) when missing. Returns an empty
// path (and fills error) when it exists but is not owned by this user or is open to others.
std::string pipeFolder(PipeError* error = nullptr);

}  // namespace ovik::pcsign::platform

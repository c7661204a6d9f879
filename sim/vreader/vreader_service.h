#pragma once
// A stand-in for the virtual smart-card reader service: serves the reader control pipe (insert and
// eject virtual cards) and the reader signing pipe (asks the connected program to sign a hash, as a
// signing tool using a virtual card would). An inserted card's certificate is copied into the
// user's certificate store after a delay, the way the desktop propagates smart-card certificates,
// and removed again on eject. Faults can be injected to drive every error path of a client.
//
// Commands (one line each, answered by one line starting with "ok" or "error"):
//   ping
//   cards                       ok N [thumbprint,...]
//   stats                       ok connections=N requests=N inserts=N ejects=N signs=N
//   requests                    ok [insert:<thumbprint>:diw=0|1 | eject:<thumbprint>|eject:-]...
//   delay MS                    propagation delay of later inserts
//   maxcards N                  number of virtual readers
//   fault status CODE [N]       answer the next N requests (0: all until cleared) with CODE
//   fault noreply [N]           read the next N requests and never answer them
//   fault close [N]             close the connection on the next N requests without an answer
//   fault raw HEX [N]           answer the next N requests with these bytes
//   fault noprop [N]            the next N inserts succeed but never reach the store
//   fault clear
//   restart [DOWN_MS]           drop every connection and both pipes, serve again after DOWN_MS;
//                               the virtual cards are gone (the store keeps what it has)
//   sign HASHHEX CERT           send a SignHashRequest on the signing pipe; CERT is a DER file or
//                               "last" (the last inserted card); ok code=N signature=HEX
//   quit
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"

namespace ovik::pcsign::sim {

struct VReaderOptions {
    std::string controlPipe = "ovik_vreader_pipe";
    std::string signPipe = "ovik_vreader_pipe2";
    int maxCards = 3;
    std::chrono::milliseconds propagationDelay{200};
    // How long "sign" waits for the program to connect and then to answer.
    std::chrono::milliseconds signTimeout{120000};
};

class VReaderService {
  public:
    explicit VReaderService(VReaderOptions options);
    ~VReaderService();
    VReaderService(const VReaderService&) = delete;
    VReaderService& operator=(const VReaderService&) = delete;

    // Creates both pipes and starts serving; false (with a reason) when a pipe cannot be created.
    bool start(std::string* reason);
    void stop();
    // Runs one command line; returns the one-line answer. Sets *quit for "quit".
    std::string command(const std::string& line, bool* quit = nullptr);

  private:
    enum class FaultKind { None, Status, NoReply, Close, Raw };
    struct Card {
        std::string der;
        std::uint64_t generation = 0;  // tells a pending propagation whether its card is still in
    };
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::string der;
        std::uint64_t generation;
    };

    bool startPipes(std::string* reason);
    void stopPipes();
    void acceptControl(platform::PipeServer* server);
    void serveControl(std::shared_ptr<platform::PipeConnection> connection);
    void acceptSign(platform::PipeServer* server);
    void propagationLoop();
    std::string handleRequest(const std::string& bytes, bool* reply, bool* close);
    std::string insert(const std::string& der, bool diw);
    void ejectOne(std::string der);  // by value: callers pass a card that it erases
    std::string sign(const std::string& hashHex, const std::string& certArg);
    std::string setFault(const std::vector<std::string>& args);

    const VReaderOptions initialOptions_;

    // Lock order: pipesMutex_ before stateMutex_; signMutex_ alone (held for a whole signing
    // exchange, never together with the others).
    std::mutex pipesMutex_;  // the servers, their threads and the open control connections
    std::unique_ptr<platform::PipeServer> controlServer_;
    std::unique_ptr<platform::PipeServer> signServer_;
    std::thread controlThread_;
    std::thread signThread_;
    std::list<std::shared_ptr<platform::PipeConnection>> connections_;
    std::list<std::thread> connectionThreads_;

    std::mutex stateMutex_;  // everything below
    std::condition_variable stateCv_;
    bool stopping_ = false;
    int maxCards_;
    std::chrono::milliseconds propagationDelay_;
    std::vector<Card> cards_;
    std::uint64_t nextGeneration_ = 1;
    std::vector<Pending> pending_;
    FaultKind fault_ = FaultKind::None;
    int faultCount_ = 0;  // requests still affected; -1: all until cleared
    std::int32_t faultStatus_ = 0;
    std::string faultRaw_;
    int noPropagation_ = 0;  // inserts still kept from the store; -1: all
    std::string lastInserted_;
    std::vector<std::string> requestLog_;
    int connectionsSeen_ = 0;
    int requestsSeen_ = 0;
    int insertsDone_ = 0;
    int ejectsDone_ = 0;
    int signsDone_ = 0;
    std::shared_ptr<platform::PipeConnection> signClient_;
    std::condition_variable signClientCv_;

    std::mutex signMutex_;
    std::thread propagationThread_;
};

}  // namespace ovik::pcsign::sim

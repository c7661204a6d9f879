#pragma once
// Client of the virtual smart-card reader service on its control pipe: inserts the remote signing
// certificate as a virtual card, and ejects one card or all of them. One connection is kept open
// and shared by every thread; one request and its reply form one exchange under the exchange lock.
#include <google/protobuf/message.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/pipe.h"

namespace ovik::pcsign {

struct VirtualReaderOptions {
    std::string pipeName = "ovik_vreader_pipe";
    // A failed attempt (other than "no free slot") closes the connection; the next reconnects.
    int attempts = 30;
    std::chrono::milliseconds retryDelay{100};
    // A service that takes a request and never answers must not hold the exchange lock, and every
    // caller queued behind it, for long: a reply that does not come within this limit ends the
    // exchange at once (no further attempt), with the connection closed.
    std::chrono::milliseconds replyTimeout{10000};
};

class VirtualReaderClient {
  public:
    explicit VirtualReaderClient(VirtualReaderOptions options = {});
    VirtualReaderClient(const VirtualReaderClient&) = delete;
    VirtualReaderClient& operator=(const VirtualReaderClient&) = delete;

    // Sends one InsertVirtualCardRequest or EjectVirtualCardRequest and reads its reply, retrying
    // as configured. Throws NoAvailableSlotsException at once when the service has no free virtual
    // reader, InternalErrorException for every other failure (after the last attempt).
    void send(const google::protobuf::Message& request);
    void requestInsert(const std::string& der, const std::string& subCaDer,
                       const std::string& rootCaDer, bool is_DIW);
    // An empty der ejects every virtual card.
    void eject(const std::string& der);

    // Takes effect from the next exchange.
    void setOptions(VirtualReaderOptions options);
    // Whether a connection is currently held open (for diagnostics and tests).
    bool connected();

  private:
    void attempt(const std::string& bytes);

    // The exchange lock: one request-reply exchange at a time on the shared connection. Callers may
    // hold the certificate cache lock while taking it, never the other way round.
    std::mutex mutex_;
    VirtualReaderOptions options_;
    std::unique_ptr<platform::PipeConnection> pipe_;
};

// The process-wide client, created on first use.
VirtualReaderClient& virtualReaderClient();

// The operations of the process-wide client.
void sendVirtualCardRequest(const google::protobuf::Message& request);
void requestInsertVirtualCard(const std::string& der, const std::string& subCaDer,
                              const std::string& rootCaDer, bool is_DIW);
void ejectVirtualCard(const std::string& der);

// Checks one reply message of the service: returns when it reports success, throws
// NoAvailableSlotsException for status 7 and InternalErrorException for anything else (a message
// that is not an envelope, of another type, that does not decode, or another status). Logs each
// failure before throwing.
void checkVirtualCardReply(std::string_view bytes);

}  // namespace ovik::pcsign

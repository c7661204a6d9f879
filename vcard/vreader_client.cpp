/*
 * Exchanges control messages with the virtual reader service over one pipe held by a
 * VirtualReaderClient. send packs the protobuf request once and, under the exchange lock, calls
 * attempt, which connects when needed, writes, reads within the reply timeout and hands the reply
 * to checkVirtualCardReply. Failures close the connection and are retried up to the configured
 * count, except a reply timeout and a full reader, which end the exchange at once. The free
 * functions forward to one static client.
 */
#include "vcard/vreader_client.h"

#include <openssl/evp.h>

#include <exception>
#include <thread>

#include "config/file_logger.h"
#include "core/errors.h"
#include "core/translate.h"
#include "ipc/channels.h"
#include "platform/cert_store.h"

namespace ovik::pcsign {
namespace {

// Logs logText as given and throws with the translated exceptionText; it never returns, so the
// switch cases that call it need no break.
[[noreturn]] void fail(std::string_view logText, std::string_view exceptionText) {
    logMessage(std::string(logText), Error);
    throw InternalErrorException(tr(exceptionText));
}

[[noreturn]] void fail(std::string_view text) {
    fail(text, text);
}

// A service that took the request and let the reply limit pass is alive but stuck: asking it again
// would only multiply the wait for every caller queued behind the exchange lock.
class ReplyTimedOut : public InternalErrorException {
  public:
    using InternalErrorException::InternalErrorException;
};

}  // namespace

// Envelope errors are checked first; none of the failing cases returns.
void checkVirtualCardReply(std::string_view bytes) {
    ipc::ControlReply reply = ipc::unpackControlReply(bytes);
    switch (reply.error) {
        case ipc::UnpackError::None:
            break;
        case ipc::UnpackError::NotAny:
            fail(trLater("Parsing failed"));
        case ipc::UnpackError::UnexpectedType:
            fail(trLater("De-serializing failed; unexpeced type"));
        case ipc::UnpackError::BadValue:
            fail(trLater("De-serializing failed"));
    }
    // Either reply is accepted whatever was asked.
    std::int32_t code = 0;
    // Anything that is not an insert reply is read as an eject reply.
    if (const auto* insert = std::get_if<InsertVirtualCardReply>(&reply.message)) {
        code = insert->status().code();
    } else {
        code = std::get<EjectVirtualCardReply>(reply.message).status().code();
    }
    if (code == OK) {
        return;
    }
    // A full reader gets its own exception type so that send can let it through without a retry or
    // dropping the connection.
    if (code == NO_SLOTS_AVAILABLE) {
        logMessage("No slots available", Error);
        throw NoAvailableSlotsException();
    }
    logMessage("The virtual reader returned error " + std::to_string(code), Error);
    throw InternalErrorException(tr("The virtual reader returned error"));
}

VirtualReaderClient::VirtualReaderClient(VirtualReaderOptions options)
    : options_(std::move(options)) {}

void VirtualReaderClient::setOptions(VirtualReaderOptions options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

bool VirtualReaderClient::connected() {
    std::lock_guard lock(mutex_);
    return pipe_ != nullptr;
}

// One attempt on the shared connection, opening it first when there is none.
void VirtualReaderClient::attempt(const std::string& bytes) {
    // Only a missing connection is opened here; send resets pipe_ after a failure, so the next
    // attempt reconnects.
    if (!pipe_) {
        // Certificates go only to the virtual reader service's account.
        pipe_ = platform::openPipe(options_.pipeName, nullptr, {platform::PipePeer::ReaderService});
        if (!pipe_) {
            fail(trLater("Connecting to the vcard pipe failed"));
        }
    }
    // Set before every write, so a replyTimeout changed by setOptions also applies on a connection
    // that is already open.
    pipe_->setReadTimeout(options_.replyTimeout);
    // A short write counts as a failure just like an error.
    if (pipe_->write(bytes) != static_cast<long>(bytes.size())) {
        fail("Writing to the vcard pipe failed", trLater("Writing to the virtual reader failed"));
    }
    platform::PipeReadResult read = pipe_->read();
    if (read.status == platform::PipeReadStatus::TimedOut) {
        logMessage("Reading from the virtual reader failed", Error);
        throw ReplyTimedOut(tr("Reading from the virtual reader failed"));
    }
    // An empty message is a read failure and never reaches the reply check.
    if (read.status != platform::PipeReadStatus::Ok || read.message.empty()) {
        fail(trLater("Reading from the virtual reader failed"));
    }
    checkVirtualCardReply(read.message);
}

void VirtualReaderClient::send(const google::protobuf::Message& request) {
    std::lock_guard lock(mutex_);
    // Serialized once, outside the loop: every attempt sends the same bytes.
    std::string bytes = ipc::pack(request);
    if (bytes.empty()) {
        fail(trLater("Serializing failed"));
    }
    // Zero or a negative count still gives one attempt. With the defaults, 30 attempts 100 ms
    // apart give a failing service about 3 seconds plus the time of the attempts themselves.
    const int attempts = options_.attempts < 1 ? 1 : options_.attempts;
    for (int n = 1;; ++n) {
        try {
            attempt(bytes);
            return;
        } catch (const NoAvailableSlotsException&) {
            throw;  // a full reader stays full: no retry, and the connection is fine
        } catch (const ReplyTimedOut&) {
            pipe_.reset();  // a late reply must not be taken for the answer to the next request
            throw;
        } catch (...) {
            // Every other failure lands here: connect, write or read errors and error statuses.
            // The connection is dropped first; after the last attempt that attempt's own exception
            // propagates.
            pipe_.reset();
            if (n >= attempts) {
                throw;
            }
        }
        // The delay is slept with the exchange lock held, so callers queued behind it wait through
        // the retries too.
        std::this_thread::sleep_for(options_.retryDelay);
    }
}

void VirtualReaderClient::requestInsert(const std::string& der, const std::string& subCaDer,
                                        const std::string& rootCaDer, bool is_DIW) {
    InsertVirtualCardRequest request;
    request.set_card_cert(der);
    request.set_sub_ca_cert(subCaDer);
    request.set_root_ca_cert(rootCaDer);
    request.set_is_diw(is_DIW);
    send(request);
    // Logged only once send has returned, that is after an OK reply.
    logMessage("Vcard inserted: " + platform::certificateThumbprint(der), Debug);
}

void VirtualReaderClient::eject(const std::string& der) {
    EjectVirtualCardRequest request;
    request.set_card_cert(der);
    send(request);
    logMessage(
        "Vcard ejected: " + (der.empty() ? std::string() : platform::certificateThumbprint(der)),
        Debug);
}

VirtualReaderClient& virtualReaderClient() {
    // Constructed on first call with default options; C++ makes that initialization thread-safe.
    static VirtualReaderClient client;
    return client;
}

void sendVirtualCardRequest(const google::protobuf::Message& request) {
    virtualReaderClient().send(request);
}

void requestInsertVirtualCard(const std::string& der, const std::string& subCaDer,
                              const std::string& rootCaDer, bool is_DIW) {
    virtualReaderClient().requestInsert(der, subCaDer, rootCaDer, is_DIW);
}

void ejectVirtualCard(const std::string& der) {
    virtualReaderClient().eject(der);
}

}  // namespace ovik::pcsign

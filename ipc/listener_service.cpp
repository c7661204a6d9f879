/*
 * Runs two threads that feed the state machine. One serves the application pipe: it accepts a
 * client, reads one request and writes at most one reply before taking the next. The other opens
 * the reader signing pipe as a client and answers any number of requests on it until a read or
 * write fails. Both decode with the channel unpackers and pass the work to handOver, which posts
 * one event carrying a ReplySlot and blocks until the action fills it; they then encode the reply
 * with ipc::pack. stop() sets stopping_, shuts down whatever each thread is blocked on, and joins
 * both threads.
 */
#include "ipc/listener_service.h"

#include <cstdio>

#include "core/translate.h"
#include "ipc/channels.h"

namespace ovik::pcsign {
namespace {

// Kept untranslated here; setStatus passes it through tr each time it is used.
constexpr std::string_view kBusyText =
    trLater("scrivo is busy with another action, please finalize it first.");
constexpr std::string_view kInternalText = trLater("scrivo internal error");

// An empty message leaves the status message empty instead of passing it to tr; results that come
// back as a bare Code use this.
void setStatus(google::rpc::Status& status, Code code, std::string_view message = {}) {
    status.set_code(code);
    status.set_message(message.empty() ? std::string() : tr(message));
}

// Flushes after each line so reports show at once even when standard output is buffered, for
// example when it is redirected to a file.
void printToStdout(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

ListenerService::ListenerService(state::StateMachine& machine, state::Application& app,
                                 ListenerOptions options)
    : machine_(machine), app_(app), options_(std::move(options)) {
    // Without a report sink, failed reads are printed to standard output.
    if (!options_.report) {
        options_.report = printToStdout;
    }
}

ListenerService::~ListenerService() {
    // Joins both threads before the members they use are destroyed.
    stop();
}

void ListenerService::start() {
    // Each name that fails is recorded in appPipeFailures_. A null server means no name could be
    // created, and then no application thread starts.
    appServer_ =
        platform::createPipeServer(platform::sessionPipeNames(options_.appPipe), &appPipeFailures_);
    if (appServer_) {
        appThread_ = std::thread(&ListenerService::appPipeThread, this);
    }
    readerThread_ = std::thread(&ListenerService::readerSignThread, this);
}

void ListenerService::stop() {
    {
        // stopping_ is set under stopMutex_ so the reader thread cannot check the flag in its wait
        // predicate and then miss this notify.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    if (appServer_) {
        // The application thread returns once accept() yields nothing while stopping_ is set.
        appServer_->shutdown();
    }
    {
        // Each thread publishes its connection under its mutex and then re-checks stopping_.
        // Either that check sees the flag, or this block finds the connection and shuts it down.
        std::lock_guard lock(appClientMutex_);
        if (appClient_) {
            appClient_->shutdown();
        }
    }
    {
        std::lock_guard lock(readerMutex_);
        if (readerConnection_) {
            readerConnection_->shutdown();
        }
    }
    // Joined only after every connection a thread might be blocked on has been shut down.
    if (appThread_.joinable()) {
        appThread_.join();
    }
    if (readerThread_.joinable()) {
        readerThread_.join();
    }
}

// Posts the event, retrying while the machine is still busy; then waits for the action's result.
// On any refusal or failure the status is filled and nothing is returned.
template <class MakeEvent>
SlotResult ListenerService::handOver(MakeEvent makeEvent, google::rpc::Status& status) {
    // The slot lives on this stack frame while wait() blocks, so a request can still be waiting on
    // it when stop() runs.
    ReplySlot slot;
    // With busyRetries 150 and a 100 ms delay, attempts 0 to 150 each post the event: 151 tries
    // and about 15 s of sleeping before BUSY is reported.
    for (int attempt = 0;; ++attempt) {
        try {
            machine_.postEvent(makeEvent(&slot));
            break;
        } catch (const state::still_busy_exception&) {
            if (attempt >= options_.busyRetries) {
                setStatus(status, BUSY, kBusyText);
                return {};
            }
            std::this_thread::sleep_for(options_.busyRetryDelay);
        } catch (const state::not_allowed_exception&) {
            setStatus(status, BUSY, kBusyText);
            return {};
        }
    }
    // A Code result carries the action's failure with no message. An empty result counts as
    // INTERNAL_ERROR. Any other alternative sets OK, and the caller still checks that it is of the
    // kind it expects.
    SlotResult result = slot.wait();
    if (const Code* code = std::get_if<Code>(&result)) {
        setStatus(status, *code);
    } else if (std::holds_alternative<std::monostate>(result)) {
        setStatus(status, INTERNAL_ERROR);
    } else {
        setStatus(status, OK);
    }
    return result;
}

std::string ListenerService::handleAppMessage(std::string_view message, bool* served) {
    // Bytes that are not an Any of an accepted type get no reply: the empty string makes the pipe
    // thread write nothing.
    auto request = ipc::unpackAppRequest(message);
    if (served) {
        *served = static_cast<bool>(request);
    }
    if (!request) {
        return {};
    }
    // A successful unpack always fills one accepted alternative, so the std::get for
    // BulkSignRequest below never meets the empty alternative.
    if (auto* retrieve = std::get_if<RetrieveSignCertificateRequest>(&request.message)) {
        RetrieveSignCertificateReply reply;
        try {
            std::uint64_t hwnd = retrieve->hwnd();
            // hwnd is copied out first. Each retry builds a fresh event with the same slot and
            // value.
            SlotResult result = handOver(
                [&](ReplySlot* slot) {
                    return state::retrieve_requested{&app_, slot, hwnd, true};
                },
                *reply.mutable_status());
            if (const CertPtr* cert = std::get_if<CertPtr>(&result)) {
                const CertPtr& c = *cert;
                // A null certificate pointer with OK status still answers with the empty
                // certificate document, so the three members are always present.
                reply.set_cert_json(
                    c ? certificateDocument(c->der, c->subCaDer, c->rootCaDer, c->maxSignatures)
                      : emptyCertificateDocument());
            } else if (reply.status().code() == OK) {
                setStatus(*reply.mutable_status(), INTERNAL_ERROR);  // a result of the wrong kind
            }
        } catch (const std::exception&) {
            // After an exception the payload is cleared, so no document goes out beside an error
            // status.
            reply.clear_cert_json();
            setStatus(*reply.mutable_status(), INTERNAL_ERROR, kInternalText);
        }
        return ipc::pack(reply);
    }

    const auto& bulk = std::get<BulkSignRequest>(request.message);
    BulkSignReply reply;
    try {
        // Parsing happens before anything is posted, so a malformed request ends as INTERNAL_ERROR
        // without reaching the state machine.
        BulkSignData work = parseJsonBulkSignRequest(bulk.json_req());
        SlotResult result = handOver(
            [&](ReplySlot* slot) {
                return state::sign_requested{&app_, slot, work};
            },
            *reply.mutable_status());
        // Example: three documents but two signatures do not match, so an OK status becomes
        // INTERNAL_ERROR and no json_resp is set.
        if (const Signatures* signatures = std::get_if<Signatures>(&result);
            signatures && signatures->size() == work.docs.size()) {
            reply.set_json_resp(signaturesDocument(*signatures));
        } else if (reply.status().code() == OK) {
            // No list that leaves a document without its signature goes out as a success.
            setStatus(*reply.mutable_status(), INTERNAL_ERROR);
        }
    } catch (const std::exception&) {
        reply.clear_json_resp();
        setStatus(*reply.mutable_status(), INTERNAL_ERROR, kInternalText);
    }
    return ipc::pack(reply);
}

std::string ListenerService::handleReaderMessage(std::string_view message) {
    auto request = ipc::unpackReaderSignRequest(message);
    if (!request) {
        return {};
    }
    // This channel accepts one type only, so a successful unpack always holds a SignHashRequest.
    const auto& signRequest = std::get<SignHashRequest>(request.message);
    SignHashReply reply;
    try {
        // Hash and certificate arrive as raw protobuf bytes here, not as Base64 inside JSON.
        BulkSignData work = fromSignHashRequest(signRequest);
        SlotResult result = handOver(
            [&](ReplySlot* slot) {
                return state::sign_requested{&app_, slot, work};
            },
            *reply.mutable_status());
        if (const Signatures* signatures = std::get_if<Signatures>(&result)) {
            // Exactly one non-empty signature is required. An empty string from the action becomes
            // INTERNAL_ERROR, not an empty signature.
            if (signatures->size() != 1 || signatures->front().empty()) {
                setStatus(*reply.mutable_status(), INTERNAL_ERROR);
            } else {
                reply.set_signature(signatures->front());
            }
        } else if (reply.status().code() == OK) {
            setStatus(*reply.mutable_status(), INTERNAL_ERROR);
        }
    } catch (const std::exception&) {
        reply.clear_signature();
        setStatus(*reply.mutable_status(), INTERNAL_ERROR, kInternalText);
    }
    return ipc::pack(reply);
}

void ListenerService::appPipeThread() {
    while (!stopping_) {
        // The previous client is gone once its connection is destroyed; queued data still reaches
        // it.
        std::unique_ptr<platform::PipeConnection> client = appServer_->accept();
        // A null accept while not stopping is simply retried at once.
        if (!client) {
            if (stopping_) {
                return;
            }
            continue;
        }
        {
            std::lock_guard lock(appClientMutex_);
            // appClient_ only lets stop() reach the connection. Ownership stays with client, which
            // is destroyed at the end of this iteration.
            appClient_ = client.get();
            if (stopping_) {
                appClient_ = nullptr;
                return;
            }
        }
        // Requests are served one at a time, so this timeout bounds how long one silent client
        // blocks the pipe.
        client->setReadTimeout(options_.clientReadTimeout);
        platform::PipeReadResult read = client->read();
        if (read.status != platform::PipeReadStatus::Ok) {
            if (read.status == platform::PipeReadStatus::Disconnected) {
                options_.report("InstanceThread: client disconnected.\n");
            } else {
                options_.report("InstanceThread ReadFile failed, GLE=" +
                                std::to_string(read.errorCode) + ".\n");
            }
        } else {
            // Exactly one request is read per connection. Its reply, if any, is written, and the
            // connection is then dropped.
            std::string reply = handleAppMessage(read.message);
            if (!reply.empty()) {
                client->write(reply);
            }
        }
        std::lock_guard lock(appClientMutex_);
        // Cleared under the lock while client is still alive, so stop() never shuts down a
        // destroyed connection.
        appClient_ = nullptr;
    }
}

void ListenerService::readerSignThread() {
    while (!stopping_) {
        // Requests to sign come only from the virtual reader service's account.
        std::unique_ptr<platform::PipeConnection> connection = platform::openPipe(
            options_.readerSignPipe, nullptr, {platform::PipePeer::ReaderService});
        // With no pipe to open, the optional hook runs. The thread then waits reconnectDelay, or
        // until stop() notifies, and tries again.
        if (!connection) {
            if (options_.readerPipeMissing) {
                options_.readerPipeMissing();
            }
            std::unique_lock lock(stopMutex_);
            stopCv_.wait_for(lock, options_.reconnectDelay, [this] { return stopping_.load(); });
            continue;
        }
        // current stays valid after the move into readerConnection_ because only this thread
        // resets that pointer; stop() only shuts the connection down.
        platform::PipeConnection* current = connection.get();
        {
            std::lock_guard lock(readerMutex_);
            readerConnection_ = std::move(connection);
            if (stopping_) {
                return;
            }
        }
        // One connection serves any number of requests in turn, until a read or write fails.
        for (;;) {
            platform::PipeReadResult read = current->read();
            if (read.status != platform::PipeReadStatus::Ok) {
                break;
            }
            std::string reply = handleReaderMessage(read.message);
            // An empty reply (a message that is not a request) or a short write, for example 40 of
            // 120 bytes, ends this connection. The outer loop then opens the pipe afresh.
            if (reply.empty() || current->write(reply) != static_cast<long>(reply.size())) {
                break;
            }
        }
        std::lock_guard lock(readerMutex_);
        // Reset under readerMutex_ so stop() cannot shut down a connection that is being
        // destroyed.
        readerConnection_.reset();
    }
}

}  // namespace ovik::pcsign

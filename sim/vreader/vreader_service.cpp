/*
 * Simulates a virtual card reader behind two named pipes, plus a text command interface for tests.
 * On the control pipe, insert and eject requests change the list of cards. A background thread
 * copies each inserted certificate into the user certificate store once its propagation delay has
 * passed. On the sign pipe, the newest client program is kept and asked to sign hashes when the
 * sign command is given. stateMutex_ guards the cards, pending copies, counters, faults and the
 * sign client. pipesMutex_ guards the servers, connections and threads; where both are held,
 * pipesMutex_ is taken first.
 */
#include "sim/vreader/vreader_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ipc/envelope.h"
#include "platform/cert_store.h"
#include "sign.pb.h"
#include "vcard.pb.h"

namespace ovik::pcsign::sim {
namespace {

std::string toHex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // Each byte becomes two lowercase digits, high nibble first: 0x3A gives "3a".
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

bool fromHex(std::string_view hex, std::string& out) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Odd lengths are rejected. Digits of either case are accepted, so "3A" gives 3*16+10 = 58.
    // After a bad digit, out keeps the bytes decoded so far.
    if (hex.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]);
        int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string thumbprint(std::string_view der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The SHA-1 of the DER, as 40 hex digits, names a card in the request log and in the cards
    // answer; "?" is returned when the digest fails.
    if (EVP_Digest(der.data(), der.size(), digest, &len, EVP_sha1(), nullptr) != 1) {
        return "?";
    }
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

bool parseInt(const std::string& text, long long& value) {
    try {
        std::size_t used = 0;
        // used must reach the end of the text, so "12x" is rejected; an empty or out-of-range text
        // throws and gives false. A leading sign is accepted, so callers that need non-negative
        // values check for that.
        value = std::stoll(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

template <class Reply>
std::string statusReply(std::int32_t code) {
    Reply reply;
    reply.mutable_status()->set_code(code);
    return ipc::pack(reply);
}

// Removes every store entry that is the same certificate as der.
void removeFromStore(const std::string& der) {
    // Entries are compared by CertificateIdentity, not byte for byte; DER that does not parse, or
    // a store that does not open, removes nothing.
    auto wanted = platform::CertificateIdentity::fromDer(der);
    auto store = platform::CertificateStore::openUserStore();
    if (!wanted || !store) {
        return;
    }
    store->enumerate([&](const platform::StoredCertificate& entry) {
        auto id = platform::CertificateIdentity::fromDer(entry.encoded);
        if (id && *id == *wanted) {
            store->remove(entry);
        }
        return platform::StoreVisit::Continue;
    });
}

}  // namespace

// maxCards_ and propagationDelay_ start from the options, but commands can change them; the pipe
// names and signTimeout are always read from initialOptions_.
VReaderService::VReaderService(VReaderOptions options)
    : initialOptions_(std::move(options)),
      maxCards_(initialOptions_.maxCards),
      propagationDelay_(initialOptions_.propagationDelay) {}

VReaderService::~VReaderService() {
    stop();
}

bool VReaderService::start(std::string* reason) {
    if (!startPipes(reason)) {
        return false;
    }
    // The propagation thread starts only after both pipes are served, so a failed start leaves no
    // thread to join.
    propagationThread_ = std::thread(&VReaderService::propagationLoop, this);
    return true;
}

void VReaderService::stop() {
    {
        // stopping_ is set under the lock before the notifications, so propagationLoop, a waiting
        // sign() and the Windows wait in acceptSign cannot miss it. A second stop() finds nothing
        // left to join.
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
    }
    stateCv_.notify_all();
    signClientCv_.notify_all();
    stopPipes();
    if (propagationThread_.joinable()) {
        propagationThread_.join();
    }
}

bool VReaderService::startPipes(std::string* reason) {
    std::lock_guard lock(pipesMutex_);
    platform::PipeError error;
    // reason is written on failure, so it must not be null; if the sign pipe fails, the control
    // server just made is released with its local pointer.
    auto control = platform::createPipeServer(initialOptions_.controlPipe, &error);
    if (!control) {
        *reason = "cannot serve " + initialOptions_.controlPipe + ": " + error.where + " " +
                  std::to_string(error.code);
        return false;
    }
    auto sign = platform::createPipeServer(initialOptions_.signPipe, &error);
    if (!sign) {
        *reason = "cannot serve " + initialOptions_.signPipe + ": " + error.where + " " +
                  std::to_string(error.code);
        return false;
    }
    controlServer_ = std::move(control);
    signServer_ = std::move(sign);
    // Each accept thread gets the raw server pointer and later compares it with the member, to
    // notice that stopPipes() has taken the server away.
    controlThread_ = std::thread(&VReaderService::acceptControl, this, controlServer_.get());
    signThread_ = std::thread(&VReaderService::acceptSign, this, signServer_.get());
    return true;
}

void VReaderService::stopPipes() {
    std::unique_ptr<platform::PipeServer> control;
    std::unique_ptr<platform::PipeServer> sign;
    std::thread controlThread;
    std::thread signThread;
    std::list<std::shared_ptr<platform::PipeConnection>> connections;
    std::list<std::thread> threads;
    std::shared_ptr<platform::PipeConnection> signClient;
    {
        // Everything is moved out under the locks, but shut down and joined only after them. The
        // accept and serve threads take pipesMutex_ on their way out, so joining while holding it
        // would deadlock.
        std::lock_guard lock(pipesMutex_);
        control = std::move(controlServer_);
        sign = std::move(signServer_);
        controlThread = std::move(controlThread_);
        signThread = std::move(signThread_);
        connections = std::move(connections_);
        threads = std::move(connectionThreads_);
        // The moved-from containers are cleared so that the next startPipes() begins with empty
        // lists.
        connections_.clear();
        connectionThreads_.clear();
        std::lock_guard stateLock(stateMutex_);
        signClient = std::move(signClient_);
        signClient_.reset();
    }
    signClientCv_.notify_all();
    // Everything is shut down before any join, since the threads wait in accept() and read() on
    // these objects.
    if (control) {
        control->shutdown();
    }
    if (sign) {
        sign->shutdown();
    }
    for (auto& c : connections) {
        c->shutdown();
    }
    if (signClient) {
        signClient->shutdown();
    }
    if (controlThread.joinable()) {
        controlThread.join();
    }
    if (signThread.joinable()) {
        signThread.join();
    }
    for (auto& t : threads) {
        t.join();
    }
}

void VReaderService::acceptControl(platform::PipeServer* server) {
    for (;;) {
        std::shared_ptr<platform::PipeConnection> connection = server->accept();
        if (!connection) {
            return;
        }
        {
            std::lock_guard lock(pipesMutex_);
            // A connection accepted after stopPipes() has taken the server is closed at once.
            if (controlServer_.get() != server) {
                connection->shutdown();  // the pipes are going down
                return;
            }
            {
                std::lock_guard stateLock(stateMutex_);
                ++connectionsSeen_;
            }
            connections_.push_back(connection);
#ifndef _WIN32
            // Outside Windows, each client gets its own thread, which stays in connectionThreads_
            // until stopPipes() joins it.
            connectionThreads_.emplace_back(&VReaderService::serveControl, this, connection);
#endif
        }
#ifdef _WIN32
        // A Windows pipe has one instance: the next accept() would end this client's connection,
        // so the client is served here until it leaves.
        serveControl(connection);
#endif
    }
}

void VReaderService::serveControl(std::shared_ptr<platform::PipeConnection> connection) {
    for (;;) {
        platform::PipeReadResult read = connection->read();
        if (read.status != platform::PipeReadStatus::Ok) {
            break;
        }
        bool reply = true;
        bool close = false;
        // handleRequest() can ask for no answer (the noreply fault) or for the connection to close
        // (the close fault).
        std::string answer = handleRequest(read.message, &reply, &close);
        if (close) {
            connection->shutdown();
            break;
        }
        if (reply && connection->write(answer) != static_cast<long>(answer.size())) {
            break;
        }
    }
    // The connection removes itself from connections_, but its thread object stays listed until
    // stopPipes().
    std::lock_guard lock(pipesMutex_);
    connections_.remove(connection);
}

void VReaderService::acceptSign(platform::PipeServer* server) {
    for (;;) {
        std::shared_ptr<platform::PipeConnection> connection = server->accept();
        if (!connection) {
            return;
        }
        std::shared_ptr<platform::PipeConnection> previous;
        std::shared_ptr<platform::PipeConnection> accepted;
        {
            std::lock_guard lock(pipesMutex_);
            if (signServer_.get() != server) {
                connection->shutdown();
                return;
            }
            std::lock_guard stateLock(stateMutex_);
            // Only the newest sign client is kept: a new connection replaces the previous one,
            // which is shut down outside the locks.
            previous = std::move(signClient_);
            signClient_ = std::move(connection);
            accepted = signClient_;
        }
        signClientCv_.notify_all();
        if (previous) {
            previous->shutdown();
        }
#ifdef _WIN32
        // A Windows pipe has one instance: accepting again would end this client's connection.
        // The next client is taken once this one is dropped (a failed request) or the pipes stop.
        std::unique_lock lock(stateMutex_);
        signClientCv_.wait(lock, [&] { return signClient_ != accepted || stopping_; });
#endif
    }
}

std::string VReaderService::handleRequest(const std::string& bytes, bool* reply, bool* close) {
    auto request = ipc::unpack<InsertVirtualCardRequest, EjectVirtualCardRequest>(bytes);
    const auto* insertRequest = std::get_if<InsertVirtualCardRequest>(&request.message);
    const auto* ejectRequest = std::get_if<EjectVirtualCardRequest>(&request.message);

    std::lock_guard lock(stateMutex_);
    ++requestsSeen_;
    // Every request is logged before any fault applies, for example "insert:<thumbprint>:diw=0",
    // or "eject:-" for an eject of all cards.
    if (insertRequest) {
        requestLog_.push_back("insert:" + thumbprint(insertRequest->card_cert()) +
                              ":diw=" + (insertRequest->is_diw() ? "1" : "0"));
    } else if (ejectRequest) {
        requestLog_.push_back("eject:" + (ejectRequest->card_cert().empty()
                                              ? std::string("-")
                                              : thumbprint(ejectRequest->card_cert())));
    } else {
        requestLog_.push_back("invalid");
    }

    // A faultCount_ of -1 faults every request until cleared; a positive count drops by one per
    // request and clears the fault at zero, so "fault noreply 2" withholds two answers. Faulted
    // requests never reach insert or eject, so the cards and those counters stay unchanged.
    if (fault_ != FaultKind::None && faultCount_ != 0) {
        FaultKind fault = fault_;
        if (faultCount_ > 0 && --faultCount_ == 0) {
            fault_ = FaultKind::None;
        }
        switch (fault) {
            case FaultKind::Status:
                // The reply type follows the request: an eject gets an eject reply, while an
                // insert or an unrecognised message gets an insert reply.
                return ejectRequest ? statusReply<EjectVirtualCardReply>(faultStatus_)
                                    : statusReply<InsertVirtualCardReply>(faultStatus_);
            case FaultKind::NoReply:
                *reply = false;
                return {};
            case FaultKind::Close:
                *close = true;
                return {};
            case FaultKind::Raw:
                return faultRaw_;
            case FaultKind::None:
                break;
        }
    }

    if (insertRequest) {
        return insert(insertRequest->card_cert(), insertRequest->is_diw());
    }
    if (ejectRequest) {
        if (ejectRequest->card_cert().empty()) {
            // An empty certificate ejects every card; each ejectOne() erases the front card, so
            // the loop ends.
            while (!cards_.empty()) {
                ejectOne(cards_.front().der);
            }
        } else {
            ejectOne(ejectRequest->card_cert());
        }
        // Counted once per eject request, whether or not a card matched.
        ++ejectsDone_;
        return statusReply<EjectVirtualCardReply>(0);
    }
    return statusReply<InsertVirtualCardReply>(3);  // INTERNAL_ERROR: not a request we know
}

// Called with stateMutex_ held.
std::string VReaderService::insert(const std::string& der, bool /*diw*/) {
    if (!platform::CertificateIdentity::fromDer(der)) {
        return statusReply<InsertVirtualCardReply>(3);
    }
    auto it =
        std::find_if(cards_.begin(), cards_.end(), [&](const Card& c) { return c.der == der; });
    // Inserting a card already present takes no new slot and keeps its generation, but still
    // counts as an insert and queues another copy to the store.
    if (it == cards_.end()) {
        if (static_cast<int>(cards_.size()) >= maxCards_) {
            return statusReply<InsertVirtualCardReply>(7);  // NO_SLOTS_AVAILABLE
        }
        cards_.push_back({der, nextGeneration_++});
        it = std::prev(cards_.end());
    }
    ++insertsDone_;
    lastInserted_ = der;
    // A noPropagation_ of -1 keeps every insert out of the store, and a positive value keeps out
    // that many of the next inserts; the reply is success either way.
    if (noPropagation_ != 0) {
        if (noPropagation_ > 0) {
            --noPropagation_;
        }
    } else {
        // The due time uses the delay in force now, so a later delay command affects only later
        // inserts; at delay 500, the store gets the certificate about 500 ms after this insert.
        pending_.push_back(
            {std::chrono::steady_clock::now() + propagationDelay_, der, it->generation});
        stateCv_.notify_all();
    }
    return statusReply<InsertVirtualCardReply>(0);
}

// Called with stateMutex_ held.
void VReaderService::ejectOne(std::string der) {
    // der is a copy because the eject-all loop passes cards_.front().der, which the erase below
    // destroys.
    auto it =
        std::find_if(cards_.begin(), cards_.end(), [&](const Card& c) { return c.der == der; });
    if (it == cards_.end()) {
        return;
    }
    cards_.erase(it);
    // Copies still pending for this card are dropped, and any copy already in the store is
    // removed, all under stateMutex_.
    std::erase_if(pending_, [&](const Pending& p) { return p.der == der; });
    removeFromStore(der);
}

void VReaderService::propagationLoop() {
    std::unique_lock lock(stateMutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            stateCv_.wait(lock);
            continue;
        }
        // pending_ is scanned for the earliest due time because entries are not kept in order.
        auto earliest =
            std::min_element(pending_.begin(), pending_.end(),
                             [](const Pending& a, const Pending& b) { return a.due < b.due; });
        if (const auto due = earliest->due; due > std::chrono::steady_clock::now()) {
            // An insert notifies stateCv_, which ends this wait early, so a newer and earlier
            // entry is found by the next scan.
            stateCv_.wait_until(lock, due);
            continue;
        }
        // The entry is copied first because erasing it invalidates earliest.
        Pending due = *earliest;
        pending_.erase(earliest);
        // The copy is made only if the card is still present with the same generation.
        bool stillInserted = std::any_of(cards_.begin(), cards_.end(), [&](const Card& c) {
            return c.der == due.der && c.generation == due.generation;
        });
        if (stillInserted) {
            // Under the lock, so that an eject cannot slip in between and leave the copy behind.
            if (auto store = platform::CertificateStore::openUserStore()) {
                store->add(due.der);
            }
        }
    }
}

std::string VReaderService::sign(const std::string& hashHex, const std::string& certArg) {
    std::string hash;
    if (!fromHex(hashHex, hash)) {
        return "error hash is not hexadecimal";
    }
    std::string der;
    // "last" means the most recently inserted certificate, which is kept even after an eject; any
    // other argument is a file path read whole as DER.
    if (certArg == "last") {
        std::lock_guard lock(stateMutex_);
        der = lastInserted_;
        if (der.empty()) {
            return "error no card was inserted";
        }
    } else {
        std::ifstream in(certArg, std::ios::binary);
        if (!in) {
            return "error cannot read " + certArg;
        }
        der.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // signMutex_ lets only one sign command use the client at a time, so each request stays paired
    // with its reply.
    std::lock_guard signLock(signMutex_);
    std::shared_ptr<platform::PipeConnection> client;
    {
        std::unique_lock lock(stateMutex_);
        signClientCv_.wait_for(lock, initialOptions_.signTimeout,
                               [this] { return signClient_ != nullptr || stopping_; });
        client = signClient_;
    }
    if (!client) {
        return "error no program is connected to " + initialOptions_.signPipe;
    }
    SignHashRequest request;
    request.set_hash(hash);
    request.set_certificate(der);
    std::string bytes = ipc::pack(request);
    // A client that fails a write or a read is dropped, unless a newer client has already replaced
    // it. The notification lets the Windows accept loop take the next client.
    auto dropClient = [&] {
        std::lock_guard lock(stateMutex_);
        if (signClient_ == client) {
            signClient_.reset();
        }
        signClientCv_.notify_all();
    };
    if (client->write(bytes) != static_cast<long>(bytes.size())) {
        dropClient();
        return "error writing the request failed";
    }
    client->setReadTimeout(initialOptions_.signTimeout);
    platform::PipeReadResult read = client->read();
    if (read.status != platform::PipeReadStatus::Ok) {
        dropClient();
        return "error no reply (" + std::to_string(static_cast<int>(read.status)) + ")";
    }
    auto reply = ipc::unpack<SignHashReply>(read.message);
    // A reply that does not unpack still leaves the client connected.
    if (!reply) {
        return "error the reply is not a SignHashReply";
    }
    const auto& signReply = std::get<SignHashReply>(reply.message);
    {
        std::lock_guard lock(stateMutex_);
        ++signsDone_;
    }
    // The client's status code is passed on after "ok" even when it is non-zero, as in "ok code=0
    // signature=<hex>", and the test judges it.
    return "ok code=" + std::to_string(signReply.status().code()) +
           " signature=" + toHex(signReply.signature());
}

std::string VReaderService::setFault(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return "error fault what?";
    }
    const std::string& kind = args[1];
    // args[0] is "fault"; countAt is where the optional count sits, which for status and raw is
    // after the code or the hex.
    std::size_t countAt = 2;
    FaultKind fault = FaultKind::None;
    std::int32_t status = 0;
    std::string raw;
    long long value = 0;
    if (kind == "clear") {
        std::lock_guard lock(stateMutex_);
        fault_ = FaultKind::None;
        faultCount_ = 0;
        noPropagation_ = 0;
        return "ok";
    } else if (kind == "status") {
        if (args.size() < 3 || !parseInt(args[2], value)) {
            return "error fault status CODE [N]";
        }
        fault = FaultKind::Status;
        status = static_cast<std::int32_t>(value);
        countAt = 3;
    } else if (kind == "raw") {
        if (args.size() < 3 || !fromHex(args[2], raw)) {
            return "error fault raw HEX [N]";
        }
        fault = FaultKind::Raw;
        countAt = 3;
    } else if (kind == "noreply") {
        fault = FaultKind::NoReply;
    } else if (kind == "close") {
        fault = FaultKind::Close;
    } else if (kind != "noprop") {
        return "error unknown fault " + kind;
    }
    // The count defaults to 1, and 0 is stored as -1, meaning until cleared; "fault status 5 3"
    // answers the next three requests with status 5.
    long long count = 1;
    if (args.size() > countAt && (!parseInt(args[countAt], count) || count < 0)) {
        return "error bad count";
    }
    int n = count == 0 ? -1 : static_cast<int>(count);
    std::lock_guard lock(stateMutex_);
    if (kind == "noprop") {
        noPropagation_ = n;
    } else {
        // A new fault fully replaces the previous one.
        fault_ = fault;
        faultCount_ = n;
        faultStatus_ = status;
        faultRaw_ = raw;
    }
    return "ok";
}

std::string VReaderService::command(const std::string& line, bool* quit) {
    std::istringstream in(line);
    std::vector<std::string> args;
    for (std::string word; in >> word;) {
        args.push_back(word);
    }
    if (args.empty()) {
        return "error empty command";
    }
    const std::string& verb = args[0];
    long long value = 0;
    if (verb == "ping") {
        return "ok";
    }
    if (verb == "quit") {
        // This method only reports quit; the caller is the one that stops serving.
        if (quit) {
            *quit = true;
        }
        return "ok";
    }
    if (verb == "cards") {
        std::lock_guard lock(stateMutex_);
        std::string out = "ok " + std::to_string(cards_.size());
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            out += (i == 0 ? " " : ",") + thumbprint(cards_[i].der);
        }
        return out;
    }
    if (verb == "stats") {
        std::lock_guard lock(stateMutex_);
        return "ok connections=" + std::to_string(connectionsSeen_) +
               " requests=" + std::to_string(requestsSeen_) +
               " inserts=" + std::to_string(insertsDone_) +
               " ejects=" + std::to_string(ejectsDone_) + " signs=" + std::to_string(signsDone_);
    }
    if (verb == "requests") {
        std::lock_guard lock(stateMutex_);
        std::string out = "ok";
        for (const auto& r : requestLog_) {
            out += " " + r;
        }
        return out;
    }
    // delay and maxcards need exactly one non-negative number; any other form falls through to the
    // unknown-command error.
    if (verb == "delay" && args.size() == 2 && parseInt(args[1], value) && value >= 0) {
        std::lock_guard lock(stateMutex_);
        propagationDelay_ = std::chrono::milliseconds(value);
        return "ok";
    }
    if (verb == "maxcards" && args.size() == 2 && parseInt(args[1], value) && value >= 0) {
        std::lock_guard lock(stateMutex_);
        maxCards_ = static_cast<int>(value);
        return "ok";
    }
    if (verb == "fault") {
        return setFault(args);
    }
    if (verb == "restart") {
        long long down = 0;
        if (args.size() > 1 && (!parseInt(args[1], down) || down < 0)) {
            return "error restart [DOWN_MS]";
        }
        // restart drops every pipe connection and the sign client and forgets the cards and
        // pending copies. It then serves nothing for DOWN_MS before serving the same pipe names
        // again. Store copies already made, the counters and the last inserted certificate are
        // kept.
        stopPipes();
        {
            std::lock_guard lock(stateMutex_);
            cards_.clear();
            pending_.clear();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(down));
        std::string reason;
        if (!startPipes(&reason)) {
            return "error " + reason;
        }
        return "ok";
    }
    if (verb == "sign" && args.size() == 3) {
        return sign(args[1], args[2]);
    }
    return "error unknown command: " + line;
}

}  // namespace ovik::pcsign::sim

#pragma once
// scrivo's side of the application pipe for the module's tests: answers each bulk-sign request as
// the test says (a status code, or signatures made with the test's key, as the service would),
// and counts the connections, so that a test can tell that listing the token never reached it.
#include <openssl/evp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "code.pb.h"
#include "ipc/channels.h"
#include "ipc/sign_documents.h"
#include "platform/pipe.h"
#include "sign.pb.h"

namespace ovik::pcsign::p11test {

// The service's signature over a digest: ECDSA in DER, or RSA PKCS #1 v1.5 with the digest's
// DigestInfo (the hash named by the digest's length).
inline std::string serviceSignature(EVP_PKEY* key, const std::string& digest) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) {
        return {};
    }
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        const EVP_MD* md = digest.size() == 32   ? EVP_sha256()
                           : digest.size() == 48 ? EVP_sha384()
                                                 : EVP_sha512();
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
    }
    std::size_t n = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(digest.data());
    if (EVP_PKEY_sign(ctx.get(), nullptr, &n, in, digest.size()) != 1) {
        return {};
    }
    std::string out(n, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, in,
                      digest.size()) != 1) {
        return {};
    }
    out.resize(n);
    return out;
}

class FakeScrivo {
  public:
    struct Request {
        std::string certificate;
        std::vector<std::string> hashes;
    };
    // What to answer: the code, and for OK the signatures (one per hash).
    struct Answer {
        Code code = OK;
        std::vector<std::string> signatures;
    };
    using Responder = std::function<Answer(const Request&)>;

    explicit FakeScrivo(Responder responder)
        : responder_(std::move(responder)),
          server_(platform::createPipeServer("scrivoapp")),
          thread_([this] { serve(); }) {}
    ~FakeScrivo() { stop(); }
    void stop() {
        if (server_) {
            server_->shutdown();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        server_.reset();  // removes the socket: scrivo is gone
    }
    bool up() const { return server_ != nullptr; }
    int connections() const { return connections_; }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (server_) {
            auto connection = server_->accept();
            if (!connection) {
                return;
            }
            ++connections_;
            auto read = connection->read();
            auto request = ipc::unpackAppRequest(read.message);
            auto* bulk = request ? std::get_if<BulkSignRequest>(&request.message) : nullptr;
            if (read.status != platform::PipeReadStatus::Ok || !bulk) {
                continue;
            }
            Request seen;
            BulkSignReply reply;
            try {
                const BulkSignData data = parseJsonBulkSignRequest(bulk->json_req());
                seen.certificate = data.certificate;
                for (const auto& d : data.docs) {
                    seen.hashes.push_back(d.hash);
                }
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(seen);
                }
                const Answer answer = responder_(seen);
                reply.mutable_status()->set_code(answer.code);
                if (answer.code == OK) {
                    reply.set_json_resp(signaturesDocument(answer.signatures));
                }
            } catch (const std::exception&) {
                reply.mutable_status()->set_code(INTERNAL_ERROR);
            }
            connection->write(ipc::pack(reply));
        }
    }

    Responder responder_;
    std::unique_ptr<platform::PipeServer> server_;
    std::atomic<int> connections_{0};
    std::mutex mutex_;  // guards requests_
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace ovik::pcsign::p11test

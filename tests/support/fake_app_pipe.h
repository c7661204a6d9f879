/*
 * Serves the pipe named "scrivoapp" on its own thread, handling one request per connection. Every
 * parsed request gets the same OK reply. Sign-certificate requests also have their window handle
 * stored, and windows returns those handles. If the server could not be created, serve returns at
 * once and up reports false.
 */
#pragma once
// A stand-in for scrivo on the application pipe: it answers every certificate request with OK
// (the empty certificate document) and records the window handles the requests carried.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cert.pb.h"
#include "code.pb.h"
#include "ipc/channels.h"
#include "platform/pipe.h"

namespace ovik::pcsign::testsupport {

class FakeAppPipe {
  public:
    FakeAppPipe()
        : server_(platform::createPipeServer("scrivoapp")), thread_([this] { serve(); }) {}
    ~FakeAppPipe() {
        if (server_) {
            server_->shutdown();
        }
        // join waits for serve, which ends once accept yields no connection.
        thread_.join();
    }
    bool up() const { return server_ != nullptr; }
    std::vector<std::uint64_t> windows() {
        std::lock_guard lock(mutex_);
        return windows_;
    }

  private:
    void serve() {
        while (server_) {
            auto connection = server_->accept();
            if (!connection) {
                return;
            }
            auto read = connection->read();
            auto request = ipc::unpackAppRequest(read.message);
            if (read.status != platform::PipeReadStatus::Ok || !request) {
                // A request that cannot be read or parsed gets no reply.
                continue;
            }
            if (auto* r = std::get_if<RetrieveSignCertificateRequest>(&request.message)) {
                std::lock_guard lock(mutex_);
                windows_.push_back(r->hwnd());
            }
            RetrieveSignCertificateReply reply;
            reply.mutable_status()->set_code(OK);
            reply.set_cert_json(
                R"({"signingCertificate":"","maxSignatures":0,"certificateChain":[]})");
            connection->write(ipc::pack(reply));
        }
    }

    std::unique_ptr<platform::PipeServer> server_;
    std::mutex mutex_;  // guards windows_
    std::vector<std::uint64_t> windows_;
    std::thread thread_;
};

}  // namespace ovik::pcsign::testsupport

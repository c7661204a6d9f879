#pragma once
// scrivo's application pipe on Windows, under both its names, as the tests of the client library
// and the broker need it: each certificate request is recorded and answered with the status code
// the test sets (or held unanswered, to keep the one instance busy). Each connection stays until
// the client closes it: on a named pipe an instance disconnected at once would discard the reply
// before the client has read it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cert.pb.h"
#include "ipc/channels.h"
#include "platform/pipe.h"

namespace ovik::pcsign::testsupport {

class Win32FakeScrivo {
  public:
    Win32FakeScrivo()
        : server_(platform::createPipeServer(platform::sessionPipeNames("scrivoapp"))),
          thread_([this] { serve(); }) {}
    ~Win32FakeScrivo() {
        release();
        if (server_) {
            server_->shutdown();
        }
        {
            std::lock_guard lock(mutex_);
            if (current_) {
                current_->shutdown();
            }
        }
        thread_.join();
    }
    bool up() const { return server_ != nullptr; }
    void answerWith(int code) { code_ = code; }
    // Requests are held unanswered until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    std::vector<std::uint64_t> windows() {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    // Waits until `count` requests have come.
    bool waitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return windows_.size() >= count; });
    }

  private:
    void serve() {
        while (server_) {
            std::unique_ptr<platform::PipeConnection> connection = server_->accept();
            if (!connection) {
                return;
            }
            {
                std::lock_guard lock(mutex_);
                current_ = connection.get();
            }
            auto read = connection->read();
            auto request = ipc::unpackAppRequest(read.message);
            if (read.status == platform::PipeReadStatus::Ok && request) {
                if (auto* r = std::get_if<RetrieveSignCertificateRequest>(&request.message)) {
                    std::unique_lock lock(mutex_);
                    windows_.push_back(r->hwnd());
                    changed_.notify_all();
                    changed_.wait(lock, [&] { return !holding_; });
                }
                RetrieveSignCertificateReply reply;
                reply.mutable_status()->set_code(code_);
                if (code_ == 0) {
                    reply.set_cert_json(
                        R"({"signingCertificate":"","maxSignatures":0,"certificateChain":[]})");
                }
                connection->write(ipc::pack(reply));
                connection->read();  // until the client has read the reply and closed
            }
            std::lock_guard lock(mutex_);
            current_ = nullptr;
        }
    }

    std::unique_ptr<platform::PipeServer> server_;
    std::atomic<int> code_{0};
    std::mutex mutex_;  // guards windows_, holding_ and current_
    std::condition_variable changed_;
    std::vector<std::uint64_t> windows_;
    bool holding_ = false;
    platform::PipeConnection* current_ = nullptr;
    std::thread thread_;
};

}  // namespace ovik::pcsign::testsupport

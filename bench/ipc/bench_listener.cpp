// Round trip of a request answered BUSY by the real listener, against a raw SOCK_SEQPACKET echo of
// the same size measured in the same run. The listener serves one request per connection, so the
// fair baseline also connects for each request; the echo over one kept connection is printed too.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "cert.pb.h"
#include "client/scrivo_client.h"
#include "ipc/envelope.h"
#include "ipc/listener_service.h"
#include "platform/pipe.h"
#include "tests/support/runtime_dir.h"

using namespace ovik::pcsign;
using Clock = std::chrono::steady_clock;

namespace {

struct NullApp : state::Application {
    void queueActionStarted(std::uint64_t) override {}
    void queueStartRetrieveFlow(bool) override {}
    void queueStartAccountFlow() override {}
    void queueStartSigningFlow(const BulkSignData&) override {}
    void queueTransitionToIdle() override {}
    void queueStillBusy() override {}
    void clearCertificateCache() override {}
};

// Median time of one call, in microseconds, over rounds of n calls.
double medianMicros(const std::function<void()>& call, int n = 2000, int rounds = 7) {
    for (int i = 0; i < n / 10; ++i) {
        call();  // warm up
    }
    std::vector<double> perCall;
    for (int r = 0; r < rounds; ++r) {
        auto begin = Clock::now();
        for (int i = 0; i < n; ++i) {
            call();
        }
        perCall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count() /
                          n);
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

// An echo server on a platform pipe: one message back per message, until the client hangs up.
void echoServer(platform::PipeServer& server) {
    while (auto conn = server.accept()) {
        for (;;) {
            auto r = conn->read();
            if (r.status != platform::PipeReadStatus::Ok) {
                break;
            }
            conn->write(r.message);
        }
    }
}

}  // namespace

int main() {
    testsupport::PrivateRuntimeDir dir;
    state::StateMachine machine;
    NullApp app;
    ListenerService listener(machine, app);
    listener.start();
    machine.postEvent(state::sign_requested{&app, nullptr, {}});  // every request: not allowed

    RetrieveSignCertificateRequest request;
    const std::string requestBytes = ipc::pack(request);
    auto probe = client::retrieveSignCertificate(0);
    if (!probe.reached || probe.code != BUSY) {
        std::fprintf(stderr, "listener did not answer BUSY\n");
        return 1;
    }
    RetrieveSignCertificateReply reply;
    reply.mutable_status()->set_code(BUSY);
    reply.mutable_status()->set_message(probe.message);
    const std::size_t replySize = ipc::pack(reply).size();

    auto echo = platform::createPipeServer("echo");
    std::thread echoThread([&] { echoServer(*echo); });
    const std::string echoRequest(requestBytes.size(), 'q');

    double listenerUs = medianMicros([] { (void)client::retrieveSignCertificate(0); });
    double echoPerConnUs = medianMicros([&] {
        auto c = platform::openPipe("echo");
        c->write(echoRequest);
        (void)c->read();
    });
    auto kept = platform::openPipe("echo");
    double echoKeptUs = medianMicros([&] {
        kept->write(echoRequest);
        (void)kept->read();
    });
    kept.reset();
    echo->shutdown();
    echoThread.join();

    std::printf("request %zu bytes, BUSY reply %zu bytes\n", requestBytes.size(), replySize);
    std::printf("listener BUSY round trip (connect per request): %.2f us\n", listenerUs);
    std::printf("raw echo, connect per request (baseline):        %.2f us\n", echoPerConnUs);
    std::printf("raw echo over one kept connection:               %.2f us\n", echoKeptUs);
    std::printf("ratio listener / baseline: %.2f (target <= 3)\n", listenerUs / echoPerConnUs);
    std::printf("ratio listener / kept-connection echo: %.2f\n", listenerUs / echoKeptUs);
    listener.stop();
    return listenerUs / echoPerConnUs <= 3.0 ? 0 : 1;
}

#pragma once
// Starts scrivo-test-service as a child process for a test, drives its control interface and
// stops it. One object, one service process.
#include <sys/types.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace ovik::sim {

struct Fault {
    std::string path;            // exact request path
    int status = 0;              // 0: answer normally (after the delay)
    const char* body = nullptr;  // answer body; null: none
    int delayMs = 0;
    bool drop = false;  // close the connection in the middle of the answer
    int times = -1;     // -1: until cleared
    int after = 0;      // requests to the path answered normally before the fault applies
    // With status 0: the answer is made, then its "signatures" list is spoiled: "short" (the last
    // one missing), "extra" (one more), "empty" (the last one empty), "garbage" (the last one not
    // Base64), "none" (an empty list).
    const char* signatures = nullptr;
};

class TestService {
  public:
    TestService() = default;
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    // Starts the process and waits until it serves; throws std::runtime_error on failure.
    void start(const std::vector<std::string>& arguments = {});
    // SIGTERM to the child, then waits for it (SIGKILL after 5 s).
    void stop();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    // The plain-HTTP control port (it refuses CONNECT, so it also serves as a failing proxy).
    int controlPort() const { return controlPort_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& caPath() const { return caPath_; }

    // POSTs to a /control/... path; throws std::runtime_error unless the answer is 200.
    boost::json::object control(const std::string& path, const boost::json::object& body = {});
    void setFault(const Fault& fault);
    void clearFaults() { control("/control/clear"); }
    void configure(const boost::json::object& settings) { control("/control/config", settings); }
    // {"count", "method", "body", "headers"} of the last request to path, and "waiting": how many
    // requests to it a delay holds right now.
    boost::json::object lastRequest(const std::string& path);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
    std::string caPath_;
    std::string token_;
};

}  // namespace ovik::sim

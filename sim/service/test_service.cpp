/*
 * Spawns the test service executable with its standard output on a pipe and reads "KEY VALUE"
 * lines until it prints "READY". Those lines give the ports, the CA path and the control token.
 * Tests then reach the control interface by POSTing JSON that carries the token. start() must
 * succeed before control(), setFault() or lastRequest(), because controlPort_ and token_ come only
 * from those lines. stop() ends and reaps the child and closes the pipe, and the destructor calls
 * it.
 */
#include "test_service.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ovik::sim {
namespace {

// Reads one line from fd, waiting at most until deadline.
bool readLine(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
    // Bytes are read one at a time so that nothing after the newline is taken from the pipe; later
    // lines stay there for the next call, and no buffer is needed.
    line.clear();
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char c;
        ssize_t n = read(fd, &c, 1);
        // End of file arrives once the child exits, because the parent keeps no write end, so a
        // dead child ends the wait at once instead of at the deadline.
        if (n <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line += c;
    }
}

}  // namespace

TestService::~TestService() {
    stop();
}

void TestService::start(const std::vector<std::string>& arguments) {
    if (pid_ > 0) {
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the write end becomes standard output and both original ends are closed, so
    // standard output is its only copy of the pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char path[] = SCRIVO_TEST_SERVICE_PATH;
    char flag[] = "--exit-with-parent";
    // The arguments are copied because posix_spawn needs mutable char pointers, which the const
    // reference cannot give.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv{path, flag};
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close, end of file would never come, and a child that died early would be
    // noticed only at the deadline.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start ") + path);
    }
    out_ = fds[0];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string line;
    // Unknown keys are skipped; for example, "PORT 41233" sets port_ to 41233. The 20-second
    // deadline covers all the lines together, not each one.
    while (readLine(out_, line, deadline)) {
        std::istringstream in(line);
        std::string key, value;
        in >> key >> value;
        if (key == "PORT") {
            port_ = std::stoi(value);
        } else if (key == "CONTROL_PORT") {
            controlPort_ = std::stoi(value);
        } else if (key == "CA") {
            caPath_ = value;
        } else if (key == "TOKEN") {
            token_ = value;
        } else if (key == "READY") {
            return;
        }
    }
    // The output ended or the deadline passed without "READY", so the child is stopped and reaped
    // before throwing.
    stop();
    throw std::runtime_error("the test service did not start");
}

void TestService::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // After SIGTERM the child has 5 seconds, checked every 5 ms, before SIGKILL and a blocking
        // wait.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

boost::json::object TestService::control(const std::string& path, const boost::json::object& body) {
    httplib::Client client("127.0.0.1", controlPort_);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    httplib::Headers headers{{"X-Control-Token", token_}};
    auto res = client.Post(path, headers, boost::json::serialize(body), "application/json");
    if (!res || res->status != 200) {
        throw std::runtime_error(
            "control request " + path + " failed" +
            (res ? ": " + std::to_string(res->status) + " " + res->body : std::string()));
    }
    // An empty 200 body gives an empty object; a body that is not a JSON object makes parse or
    // as_object throw.
    if (res->body.empty()) {
        return {};
    }
    return boost::json::parse(res->body).as_object();
}

void TestService::setFault(const Fault& fault) {
    // The numeric and boolean fields are sent every time, so a field the caller left alone is sent
    // with its default; body and signatures are sent only when not null.
    boost::json::object body{{"path", fault.path},       {"status", fault.status},
                             {"delayMs", fault.delayMs}, {"drop", fault.drop},
                             {"times", fault.times},     {"after", fault.after}};
    if (fault.body) {
        body["body"] = fault.body;
    }
    if (fault.signatures) {
        body["signatures"] = fault.signatures;
    }
    control("/control/fault", body);
}

boost::json::object TestService::lastRequest(const std::string& path) {
    return control("/control/last", {{"path", path}});
}

}  // namespace ovik::sim

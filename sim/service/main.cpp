// scrivo-test-service: the remote signing service for tests and the demo.
//   scrivo-test-service [--port N] [--control-port N] [--state-dir DIR] [--exit-with-parent]
//                       [--tls-name DNS:name|IP:address]... [--keep-alive-timeout SECONDS]
// Prints "PORT n", "CONTROL_PORT n", "CA path", "TOKEN t" and "READY", one a line, then serves
// until SIGTERM, SIGINT or POST /control/shutdown.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "service.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    int port = 0, controlPort = 0;
    long keepAliveSeconds = 0;  // 0: the library's default
    std::string stateDir;
    std::vector<std::string> tlsNames;
    for (int i = 1; i < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--exit-with-parent") {
            // A test that dies must not leave its service behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "missing value for " << arg << "\n";
            return 2;
        } else if (arg == "--port") {
            port = std::atoi(argv[i + 1]);
        } else if (arg == "--control-port") {
            controlPort = std::atoi(argv[i + 1]);
        } else if (arg == "--keep-alive-timeout") {
            keepAliveSeconds = std::atol(argv[i + 1]);
        } else if (arg == "--tls-name") {
            tlsNames.push_back(argv[i + 1]);
        } else if (arg == "--state-dir") {
            stateDir = argv[i + 1];
        } else {
            std::cerr << "unknown option " << arg << "\n";
            return 2;
        }
    }
    // Every thread inherits the blocked set; the main thread alone takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    bool ownDir = false;
    if (stateDir.empty()) {
        char tmpl[] = "/tmp/scrivo-service-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            return 1;
        }
        stateDir = tmpl;
        ownDir = true;
    }
    fs::create_directories(stateDir);
    const fs::path caFile = fs::path(stateDir) / "ca.pem";

    try {
        ovik::sim::SigningService service =
            tlsNames.empty() ? ovik::sim::SigningService() : ovik::sim::SigningService(tlsNames);
        {
            std::ofstream ca(caFile, std::ios::trunc);
            ca << service.tlsRootPem();
            if (!ca) {
                std::cerr << "cannot write " << caFile << "\n";
                return 1;
            }
        }
        httplib::SSLServer server(service.tlsCertificate(), service.tlsKey());
        if (!server.is_valid()) {
            std::cerr << "TLS server setup failed\n";
            return 1;
        }
        server.set_keep_alive_max_count(100000);
        server.set_tcp_nodelay(true);
        if (keepAliveSeconds > 0) {
            // Tests shorten the idle limit to see how clients cope with a connection the server
            // closed between two requests.
            server.set_keep_alive_timeout(keepAliveSeconds);
        }
        service.install(server);
        httplib::Server control;
        const std::string token = ovik::sim::randomId();
        service.installControl(control, token, [] { kill(getpid(), SIGTERM); });

        port = port ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                    : server.bind_to_any_port("127.0.0.1");
        controlPort = controlPort
                          ? (control.bind_to_port("127.0.0.1", controlPort) ? controlPort : -1)
                          : control.bind_to_any_port("127.0.0.1");
        if (port <= 0 || controlPort <= 0) {
            std::cerr << "cannot bind\n";
            return 1;
        }
        std::thread serving([&] { server.listen_after_bind(); });
        std::thread controlling([&] { control.listen_after_bind(); });
        std::cout << "PORT " << port << "\nCONTROL_PORT " << controlPort << "\nCA "
                  << caFile.string() << "\nTOKEN " << token << "\nREADY" << std::endl;

        int sig = 0;
        sigwait(&stopSignals, &sig);
        service.stop();
        server.stop();
        control.stop();
        serving.join();
        controlling.join();
    } catch (const std::exception& e) {
        std::cerr << "scrivo-test-service: " << e.what() << "\n";
        return 1;
    }
    std::error_code ec;
    fs::remove(caFile, ec);
    if (ownDir) {
        fs::remove(stateDir, ec);
    }
    return 0;
}

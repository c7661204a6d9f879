// scrivo-client: a signing tool on the command line.
//   scrivo-client retrieve [--hwnd N]
//   scrivo-client bulk-sign CERT.der NAME=HEXDIGEST...
//   scrivo-client bulk-sign-json FILE|-
// Prints the status code name, the status message and the decoded JSON; exits 0 on OK, 3 when
// scrivo could not be reached (UNREACHABLE), 1 otherwise ("NO REPLY" when the request went out but
// no answer came; BUSY also when scrivo's pipe served other clients all the while).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "client/scrivo_client.h"
#include "ipc/base64.h"

using namespace ovik::pcsign;

namespace {

int usage() {
    std::cerr << "usage: scrivo-client retrieve [--hwnd N]\n"
                 "       scrivo-client bulk-sign CERT.der NAME=HEXDIGEST...\n"
                 "       scrivo-client bulk-sign-json FILE|-\n";
    return 2;
}

bool readFile(const std::string& path, std::string& out) {
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), {});
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool fromHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        try {
            std::size_t used = 0;
            int v = std::stoi(hex.substr(i, 2), &used, 16);
            if (used != 2) {
                return false;
            }
            out += static_cast<char>(v);
        } catch (...) {
            return false;
        }
    }
    return true;
}

int print(const client::Result& r) {
    if (r.delivery == client::Delivery::Unreachable) {
        std::cout << "UNREACHABLE\n";
        return 3;
    }
    if (r.delivery == client::Delivery::NoReply) {
        std::cout << "NO REPLY\n";
        return 1;
    }
    std::cout << Code_Name(r.code) << "\n" << r.message << "\n" << r.json << "\n";
    return r.code == OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    if (args[0] == "retrieve") {
        std::uint64_t hwnd = 0;
        if (args.size() == 3 && args[1] == "--hwnd") {
            hwnd = std::stoull(args[2]);
        } else if (args.size() != 1) {
            return usage();
        }
        return print(client::retrieveSignCertificate(hwnd));
    }
    if (args[0] == "bulk-sign" && args.size() >= 2) {
        std::string der;
        if (!readFile(args[1], der)) {
            std::cerr << "cannot read " << args[1] << "\n";
            return 2;
        }
        std::vector<client::Document> docs;
        for (std::size_t i = 2; i < args.size(); ++i) {
            auto eq = args[i].rfind('=');
            client::Document d;
            if (eq == std::string::npos || !fromHex(args[i].substr(eq + 1), d.hash)) {
                return usage();
            }
            d.name = args[i].substr(0, eq);
            docs.push_back(std::move(d));
        }
        return print(client::bulkSign(der, docs));
    }
    if (args[0] == "bulk-sign-json" && args.size() == 2) {
        std::string json;
        if (!readFile(args[1], json)) {
            std::cerr << "cannot read " << args[1] << "\n";
            return 2;
        }
        return print(client::bulkSignJson(json));
    }
    return usage();
}

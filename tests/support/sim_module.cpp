#include "tests/support/sim_module.h"

#include <cstdlib>
#include <fstream>

#include "tests/support/eventually.h"

namespace ovik::pcsign::testing {

TestCert cardHolder(const std::string& given, const std::string& surname,
                    const std::string& nationalNumber) {
    CertSpec spec;
    // Given "A" and surname "B", the CN becomes "A B (Authentication)", next to separate GN, SN
    // and serialNumber entries.
    spec.subject = {{"CN", given + " " + surname + " (Authentication)"},
                    {"GN", given},
                    {"SN", surname},
                    {"serialNumber", nationalNumber}};
    return makeCert(spec);
}

SimModule::SimModule() {
    setenv("SCRIVO_SIM_PKCS11_CONFIG", dir_.file("sim.conf").c_str(), 1);
    configure({});
}

void SimModule::configure(const std::vector<SimSlot>& slots, const std::string& module) {
    // The counter gives each configuration its own trace file (trace-1.log, trace-2.log, ...), so
    // trace() shows no calls from before the latest configure.
    tracePath_ = dir_.file("trace-" + std::to_string(++configurations_) + ".log");
    std::ofstream conf(dir_.file("sim.conf"), std::ios::trunc);
    conf << "[module]\ntrace = " << tracePath_ << "\n" << module << "\n\n";
    // Slot ids count from 1 in the given order, and card files are named after them (card1.pem,
    // card1.key); a slot without a certificate gets no cert or key line.
    int id = 1;
    for (const SimSlot& s : slots) {
        const std::string name = "card" + std::to_string(id);
        conf << "[slot]\nid = " << id << "\nreader = " << s.reader << "\n";
        if (s.cert) {
            writeFile(dir_.file(name + ".pem"), s.cert->pem);
            writeFile(dir_.file(name + ".key"), s.cert->keyPem);
            conf << "cert = " << name << ".pem\nkey = " << name << ".key\n";
        }
        conf << "pin = " << s.pin << "\nattempts = " << s.attempts
             << "\npinpad = " << (s.pinpad ? "yes" : "no") << "\npinpad_script = " << s.pinpadScript
             << "\n"
             << s.extra << "\n\n";
        ++id;
    }
}

std::vector<std::string> SimModule::trace() const {
    std::ifstream in(tracePath_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool SimModule::waitForTrace(const std::string& prefix) const {
    return eventually([&] {
        for (const std::string& line : trace()) {
            // rfind starting at position 0 only matches a prefix.
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace ovik::pcsign::testing

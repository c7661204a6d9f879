// scrivo-diag versions FILE PROGRAM_VERSION OS_VERSION: the update status that a versions file
// gives, read exactly as the program reads the downloaded file (the link in the settings'
// language).
#include <fstream>
#include <iostream>
#include <sstream>

#include "backend/update_check.h"
#include "config/settings.h"

namespace ovik::pcsign::diag {

int versionsVerb(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: scrivo-diag versions FILE PROGRAM_VERSION OS_VERSION\n";
        return 2;
    }
    std::ifstream in(argv[0], std::ios::binary);
    if (!in) {
        std::cerr << "scrivo-diag versions: cannot read " << argv[0] << "\n";
        return 1;
    }
    std::ostringstream body;
    body << in.rdbuf();
    auto status = evaluateVersionsFile(body.str(), argv[1], argv[2], Settings::get().getLanguage());
    static constexpr const char* names[] = {"UpToDate", "Available", "Important", "Unsupported"};
    std::cout << "status: " << names[static_cast<int>(status.status)] << "\n"
              << "version: " << status.version << "\n"
              << "link: " << status.link << "\n";
    return 0;
}

}  // namespace ovik::pcsign::diag

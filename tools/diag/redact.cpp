// scrivo-diag redact: reads a JSON body on standard input and prints it as the log would show it.
#include <iostream>
#include <iterator>
#include <string>

#include "config/file_logger.h"

namespace ovik::pcsign::diag {

int redactVerb(int argc, char** /*argv*/) {
    if (argc != 0) {
        std::cerr << "usage: scrivo-diag redact < body.json\n";
        return 2;
    }
    std::ios::sync_with_stdio(false);
    std::cin >> std::noskipws;
    const std::string body((std::istreambuf_iterator<char>(std::cin)),
                           std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
        std::cerr << "scrivo-diag redact: cannot read standard input\n";
        return 1;
    }
    const std::string redacted = redactJsonPayload(body);
    std::cout.write(redacted.data(), static_cast<std::streamsize>(redacted.size()));
    std::cout.flush();
    return std::cout ? 0 : 1;
}

}  // namespace ovik::pcsign::diag

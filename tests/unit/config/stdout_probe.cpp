// Writes one diagnostic line to standard output and dies at once, as a stopped program does:
// nothing flushes its buffers at the end.
#include <csignal>

#include "config/file_logger.h"

int main() {
    ovik::pcsign::logMessage("probe line", ovik::pcsign::Debug);
    std::raise(SIGKILL);
}

#pragma once
// Shared by the virtual-card tests: one private set of folders per test process, the real file
// logger writing into it, and a way to read what a test logged.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/file_logger.h"
#include "sim/vreader/vreader_fixture.h"
#include "tests/support/log_mark.h"

namespace ovik::pcsign::vcardtest {

// Created on first use (before any test starts a thread), removed at exit.
inline sim::ScopedTestFolders& folders() {
    static sim::ScopedTestFolders f;
    static bool logging = [] {
        FileLogger::initialize();
        FileLogger::setLogLevel(Debug);
        return true;
    }();
    (void)logging;
    return f;
}

// Empties the certificate store folder.
inline void resetStore() {
    std::error_code ec;
    std::filesystem::remove_all(folders().store(), ec);
    std::filesystem::create_directories(folders().store(), ec);
}

inline std::string readLog() {
    std::ifstream in(FileLogger::getLogFilePath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using testing::countLines;
using testing::LogMark;

}  // namespace ovik::pcsign::vcardtest

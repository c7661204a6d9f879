#pragma once
// Shared by the virtual-card tests: one private set of folders per test process, the real file
// logger writing into it, and a way to read what a test logged.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/file_logger.h"
#include "sim/vreader/vreader_fixture.h"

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

// What was logged after the mark was made.
class LogMark {
  public:
    LogMark() : start_(readLog().size()) {}
    std::string since() const {
        std::string all = readLog();
        return all.size() > start_ ? all.substr(start_) : std::string();
    }
    bool contains(const std::string& text) const { return since().find(text) != std::string::npos; }

  private:
    std::size_t start_;
};

// Lines of text that contain needle.
inline int countLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos;
         at += needle.size()) {
        ++n;
    }
    return n;
}

}  // namespace ovik::pcsign::vcardtest

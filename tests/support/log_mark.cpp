/*
 * Records the log file's byte size when the mark is made, then reads back only what was appended
 * after it. lines() strips each time and level prefix so that hasLine compares whole message
 * texts, while contains searches the raw text.
 */
#include "log_mark.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "config/file_logger.h"

namespace ovik::pcsign::testing {
namespace {

// A missing or unreadable file counts as size 0, so a mark taken before the log exists later reads
// the whole file.
std::uintmax_t sizeOf(const std::filesystem::path& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

}  // namespace

LogMark::LogMark() : LogMark(FileLogger::getLogFilePath()) {}

LogMark::LogMark(std::filesystem::path file) : file_(std::move(file)), start_(sizeOf(file_)) {}

std::string LogMark::since() const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    // When the file cannot be opened or the seek fails, nothing is returned rather than text from
    // the wrong place.
    if (!in) {
        return {};
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> LogMark::lines() const {
    std::istringstream in(since());
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // "[time] [LEVEL] text"
        auto second = line.find("] [");
        // Example: in "[12:00] [INFO] card in" the "] [" is at 6 and the next "] " is at 13,
        // leaving "card in"; a line without both markers is kept whole.
        auto text = second == std::string::npos ? std::string::npos : line.find("] ", second + 3);
        out.push_back(text == std::string::npos ? line : line.substr(text + 2));
    }
    return out;
}

bool LogMark::contains(const std::string& text) const {
    return since().find(text) != std::string::npos;
}

bool LogMark::hasLine(const std::string& text) const {
    for (const auto& l : lines()) {
        if (l == text) {
            return true;
        }
    }
    return false;
}

int countLines(const std::string& text, const std::string& needle) {
    int n = 0;
    // Advancing by the needle's length counts non-overlapping occurrences: "aaaa" holds "aa"
    // twice.
    for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos;
         at += needle.size()) {
        ++n;
    }
    return n;
}

}  // namespace ovik::pcsign::testing

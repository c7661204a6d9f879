#pragma once
// What the program logged after a point in a test: the log file's size at the mark, read back
// from there.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ovik::pcsign::testing {

class LogMark {
  public:
    LogMark();  // the file logger's current file
    explicit LogMark(std::filesystem::path file);

    std::string since() const;                     // raw text logged after the mark
    std::vector<std::string> lines() const;        // message texts only, without time and level
    bool contains(const std::string& text) const;  // anywhere in the text since the mark
    bool hasLine(const std::string& text) const;   // one message text exactly

  private:
    std::filesystem::path file_;
    std::uintmax_t start_ = 0;
};

// Occurrences of needle in text.
int countLines(const std::string& text, const std::string& needle);

}  // namespace ovik::pcsign::testing

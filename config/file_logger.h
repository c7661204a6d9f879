#pragma once
// The program's diagnostic log: daily files, level from the registry, redaction of JSON bodies.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error_code.h"

namespace ovik::pcsign {

enum LogLevel : std::int32_t { Error = 0, Warning = 1, Debug = 2 };

// The one entry point for the rest of the program. Never throws, never fails its caller.
void logMessage(const std::string& message, LogLevel level);
// "[Penhold] " + message + "\n" to standard output (the debugger output has no counterpart here).
void debugOutput(const std::string& message);
// JSON text with personal data, certificates, signatures and hashes replaced by "redacted".
std::string redactJsonPayload(const std::string& json);
// The keys whose values redactJsonPayload replaces (matched without regard to case).
std::span<const std::string_view> redactedJsonKeys();
using platform::formatErrorCode;

// "ERROR", "WARNING", "DEBUG", or "UNKNOWN" for any other value.
const char* logLevelText(std::int32_t level);

// The process-wide file logger. Lines go to "Penhold_<date>.log" in the per-user log folder, one
// open-append-close per line; a day's file rotates to "Penhold_<date>.1.log" at 1 MiB, and files
// older than 7 days are removed. Its own lines (start, level changes, shutdown) pass whatever the
// level; only logMessage filters.
class FileLogger {
  public:
    // Idempotent; true once the log folder and today's file are usable.
    static bool initialize();
    // Writes a last line; later lines are dropped until the next initialize.
    static void shutdown();
    static void setLogLevel(LogLevel level);
    // setLogLevel, then stores the level as the current user's "log_level" registry value.
    static void setAndSaveLogLevel(LogLevel level);
    // The level stored in the registry (current user first, then the machine); Error when absent
    // or not exactly "ERROR", "WARNING" or "DEBUG".
    static LogLevel loadLogLevel();
    // Stores levelText as "log_level" under the current user's SOFTWARE\OVIK\Penhold.
    static bool saveLogLevel(const std::string& levelText);
    static LogLevel getLogLevel();
    // The file the last line went to; empty before the first file was opened.
    static std::string getLogFilePath();

    // Test seam: the clock that dates lines and file names (null restores the system clock).
    using Clock = std::chrono::system_clock::time_point (*)();
    static void setClockForTesting(Clock clock);
};

}  // namespace ovik::pcsign

/*
 * Writes log lines to a daily file in the log folder, and echoes each line to the debugger and to
 * standard output. All shared state sits in one LoggerState behind its mutex. logMessage always
 * echoes a line, but writes it to the file only after FileLogger::initialize has succeeded and the
 * level passes the threshold. Each file write first chooses the day's file, then moves it to a
 * ".1" sibling if the new line would pass the size limit, then opens it for append and writes.
 * Moving to a new file path also deletes old Penhold_*.log files. The level is read from the
 * registry, current user first and then local machine, and can be changed and saved back.
 */
#include "config/file_logger.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/log_files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/win_error.h"

namespace ovik::pcsign {
namespace {

namespace fs = std::filesystem;
namespace logfiles = platform::logfiles;
namespace registry = platform::registry;

// Compared against the file's current size plus the length of the line about to be written, not
// the size alone.
constexpr std::uintmax_t kRotateSize = 1048576;
// A file's age is measured from its last write time to the reference time passed to the cleanup.
constexpr std::chrono::seconds kMaxAge{604800};
// loadLogLevel reads this key and value under both hives. saveLogLevel writes them under the
// current user only.
constexpr std::string_view kRegistryKey = "SOFTWARE\\OVIK\\Penhold";
constexpr std::string_view kRegistryValue = "log_level";

// Lock order: the settings lock may be held when this one is taken; nothing is taken under it
// except the log folder's rotation lock (another process's, never one of ours).
struct LoggerState {
    std::mutex mutex;
    // Only the threshold. No line reaches the file before initialize, which replaces this value
    // from the registry.
    std::int32_t level = Debug;
    std::string logDir;       // UTF-8
    // Empty until ensureLogFile first opens a file. rotateIfNeeded does nothing while it is empty.
    std::string currentPath;  // UTF-8
    bool initialized = false;
};

// Standard output often goes to a file (a service's journal, a redirected run). Fully buffered,
// lines would reach it 4 KiB at a time and the tail would be lost when the program is stopped;
// line-buffered, each line is there once written. Windows' runtime has no line mode: unbuffered,
// each line still goes out in one write, as debugOutput writes it whole.
[[maybe_unused]] const bool kStdoutLineBuffered = [] {
#ifdef _WIN32
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
    // The value exists only to run setvbuf during static initialisation.
    return true;
}();

// Built on first use, so that a line logged from another unit's static initialiser finds it ready.
LoggerState& state() {
    // A function-local static is built once, even when several threads reach it first at the same
    // moment.
    static LoggerState instance;
    return instance;
}
// constinit makes it null before any dynamic initialiser runs. A null clock means the system clock
// is used.
constinit std::atomic<FileLogger::Clock> g_clock{nullptr};

std::chrono::system_clock::time_point now() {
    // A relaxed load is enough, because only the pointer value itself is read.
    const auto clock = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : std::chrono::system_clock::now();
}

fs::path fromUtf8(const std::string& s) {
    // Building from char8_t makes the path treat the bytes as UTF-8, whatever the narrow locale
    // is.
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string toUtf8(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::tm localTm(std::chrono::system_clock::time_point t) {
    return logfiles::localTime(std::chrono::system_clock::to_time_t(t));
}

std::string dailyPath(const std::string& dir, std::chrono::system_clock::time_point t) {
    const std::tm tm = localTm(t);
    char name[40];
    // Uses the local calendar date, so each local day has its own file, and the name always fits
    // in 40 characters.
    std::snprintf(name, sizeof name, "Penhold_%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return toUtf8(fromUtf8(dir) / name);
}

std::string buildLine(std::chrono::system_clock::time_point t, std::int32_t level,
                      const std::string& message) {
    // to_time_t truncates towards zero in some libraries; derive seconds and milliseconds from
    // one floor so the two never disagree.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
    // For example, a time 1.25 s before the epoch floors to -2 s and 750 ms. Truncation would
    // instead give -1 s, with milliseconds that did not match.
    const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
    const std::tm tm = logfiles::localTime(std::chrono::system_clock::to_time_t(secs));
    const auto millis = (ms - secs).count();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] [", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
    std::string line;
    const std::string_view levelText = logLevelText(level);
    // The extra 4 bytes cover "] " and the CRLF.
    line.reserve(std::char_traits<char>::length(stamp) + levelText.size() + message.size() + 4);
    line += stamp;
    line += levelText;
    line += "] ";
    line += message;
    // Every platform gets CRLF line ends.
    line += "\r\n";
    return line;
}

// Opens path once to create it or check that it can be appended to; reports a failure.
bool openForAppend(const std::string& path, bool repair, logfiles::AppendFile* keep = nullptr) {
    // repair is true when ensureLogFile prepares a new file, and false for each write from
    // writeLine.
    auto result = logfiles::openForAppend(fromUtf8(path), repair);
    if (!result.file) {
        if (result.permissionsFailed) {
            debugOutput("[8001] Failed to prepare log file permissions: " +
                        formatErrorCode(result.error));
        } else {
            debugOutput("[8002] Failed to open log file " + path + ": " +
                        formatErrorCode(result.error));
        }
        return false;
    }
    // An access-denied repair error is not reported. In every case the file is still used, because
    // it opened.
    if (result.repairError != 0 && result.repairError != platform::winerr::kAccessDenied) {
        debugOutput("[8001] Failed to update log file permissions: " +
                    formatErrorCode(result.repairError));
    }
    // Without keep, the file is closed when result goes out of scope, so the call only checks the
    // file.
    if (keep) {
        *keep = std::move(result.file);
    }
    return true;
}

// The helpers below run with state().mutex held.

void cleanupExpiredLogs(std::chrono::system_clock::time_point reference) {
    if (state().logDir.empty()) {
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(fromUtf8(state().logDir), ec);
    if (ec) {
        debugOutput("Failed to enumerate log directory for cleanup: " + ec.message());
        return;
    }
    // Increments through an error_code, so an enumeration failure ends the scan instead of
    // throwing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            debugOutput("Failed to enumerate log directory for cleanup: " + ec.message());
            return;
        }
        const auto& entry = *it;
        std::error_code typeEc;
        // An entry whose type cannot be read counts as not a regular file and is skipped.
        if (!entry.is_regular_file(typeEc)) {
            continue;
        }
        const std::string name = toUtf8(entry.path().filename());
        // Rotated files, named like Penhold_X.1.log, also pass this filter, so they age out as
        // well.
        if (!name.starts_with("Penhold_") || toUtf8(entry.path().extension()) != ".log") {
            continue;
        }
        std::error_code timeEc;
        const auto written = fs::last_write_time(entry.path(), timeEc);
        if (timeEc) {
            debugOutput("Failed to read log file timestamp for cleanup: " + timeEc.message());
            continue;
        }
        // Converted to system_clock so it can be subtracted from the reference time.
        const auto writtenSys = std::chrono::file_clock::to_sys(written);
        if (reference - writtenSys > kMaxAge) {
            std::error_code rmEc;
            fs::remove(entry.path(), rmEc);
            if (rmEc) {
                debugOutput("Failed to remove expired log file: " + rmEc.message());
            }
        }
    }
}

bool ensureLogFile(std::chrono::system_clock::time_point t) {
    if (state().logDir.empty()) {
        return false;
    }
    std::string path = dailyPath(state().logDir, t);
    // Before initialized is set, every call opens the file again, even when the path has not
    // changed.
    if (path == state().currentPath && state().initialized) {
        return true;
    }
    if (!openForAppend(path, true)) {
        return false;
    }
    state().currentPath = std::move(path);
    // Cleanup runs only when the path changes, that is, on the first open or the first line of a
    // new day.
    cleanupExpiredLogs(t);
    return true;
}

fs::path rotatedPath(const fs::path& active) {
    fs::path rotated = active;
    // For example, Penhold_X.log becomes Penhold_X.1.log. Only one older generation is ever kept.
    rotated.replace_filename(toUtf8(active.stem()) + ".1" + toUtf8(active.extension()));
    return rotated;
}

// True when the file would pass the limit with incoming more bytes. A missing file has size 0.
bool needsRotation(const fs::path& active, std::size_t incoming) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(active, ec);
    if (ec) {
        // A missing file counts as empty. Any other size error skips rotation for this line.
        if (ec == std::errc::no_such_file_or_directory) {
            size = 0;
        } else {
            debugOutput("Failed to read log file size for rotation: " + ec.message());
            return false;
        }
    }
    return size + incoming > kRotateSize;
}

void rotateIfNeeded(std::size_t incoming) {
    if (state().currentPath.empty()) {
        return;
    }
    const fs::path active = fromUtf8(state().currentPath);
    if (!needsRotation(active, incoming)) {
        return;
    }
    // Another process may be rotating the same file at this moment: decide again under the
    // folder's lock, or the second rotation would delete the first one's ".1" file with a full
    // megabyte of lines in it.
    logfiles::FolderLock folderLock(active.parent_path());
    // If the folder lock could not be taken, the rotation goes ahead without checking again.
    if (folderLock.held() && !needsRotation(active, incoming)) {
        return;
    }
    const fs::path rotated = rotatedPath(active);
    std::error_code ec;
    fs::remove(rotated, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        debugOutput("Failed to remove oldest rotated log file: " + ec.message());
    }
    std::error_code existsEc;
    // The active file may already have been moved by someone else. In that case there is nothing
    // left to rename.
    if (fs::exists(active, existsEc)) {
        std::error_code renameEc;
        fs::rename(active, rotated, renameEc);
        if (renameEc) {
            debugOutput("Failed to rotate active log file: " + renameEc.message());
        }
    }
}

// The file is opened again for every line, so once a rotation has happened the next line creates a
// new file at the same path. Any exception is caught here, so logging never throws to its caller.
void writeLine(std::int32_t level, const std::string& message) {
    try {
        const auto t = now();
        if (!ensureLogFile(t)) {
            return;
        }
        const std::string line = buildLine(t, level, message);
        rotateIfNeeded(line.size());
        logfiles::AppendFile file;
        if (!openForAppend(state().currentPath, false, &file)) {
            return;
        }
        if (const auto err = file.append(line); err != platform::winerr::kSuccess) {
            debugOutput("[8003] Failed to write log file: " + formatErrorCode(err));
        }
    } catch (const std::exception& e) {
        debugOutput(std::string("Error writing to log file: ") + e.what());
    } catch (...) {
        debugOutput("Error writing to log file: unknown error");
    }
}

}  // namespace

// Unlisted values give "UNKNOWN" instead of failing.
const char* logLevelText(std::int32_t level) {
    switch (level) {
        case Error:
            return "ERROR";
        case Warning:
            return "WARNING";
        case Debug:
            return "DEBUG";
        default:
            return "UNKNOWN";
    }
}

void debugOutput(const std::string& message) {
    try {
        std::string line;
        // 10 bytes for the prefix plus 1 for the newline.
        line.reserve(message.size() + 11);
        line += "[Penhold] ";
        line += message;
        line += '\n';
        logfiles::writeDebuggerOutput(line);
        // Reaches a file or journal line by line because of the buffering set above.
        std::fwrite(line.data(), 1, line.size(), stdout);
    } catch (...) {
        // Out of memory while building the line: there is nowhere left to report it.
    }
}

void logMessage(const std::string& message, LogLevel level) {
    // Echoed before the lock is taken, whatever the level and whether or not the logger is
    // initialized.
    debugOutput(message);
    std::lock_guard lock(state().mutex);
    // A line passes when its level's value is at most the threshold's.
    if (state().initialized && level <= state().level) {
        writeLine(level, message);
    }
}

bool FileLogger::initialize() {
    debugOutput("FileLogger::initialize() called");
    std::lock_guard lock(state().mutex);
    // A second call does nothing and reports success.
    if (state().initialized) {
        return true;
    }
    try {
        std::string folderFailure;
        const fs::path dir = platform::paths::logDir(&folderFailure);
        if (dir.empty()) {
            if (!folderFailure.empty()) {
                debugOutput(folderFailure);
            }
            debugOutput("Failed to get ProgramData directory for logging");
            return false;
        }
        state().logDir = toUtf8(dir);
        // A folder creation failure is only reported. ensureLogFile then decides whether logging
        // can start.
        if (const auto err = logfiles::createLogFolder(dir); err != platform::winerr::kSuccess) {
            debugOutput("Failed to create log directory " + state().logDir + ": " +
                        formatErrorCode(err));
        }
        const auto t = now();
        cleanupExpiredLogs(t);
        if (!ensureLogFile(t)) {
            debugOutput("Failed to open log file: " + dailyPath(state().logDir, t));
            return false;
        }
        // Set before the writeLine calls below, so that ensureLogFile reuses the file it just
        // opened instead of opening it again.
        state().initialized = true;
        try {
            // Falls back to Error if loading throws. loadLogLevel also returns Error itself when
            // reading fails.
            state().level = loadLogLevel();
        } catch (const std::exception& e) {
            state().level = Error;
            debugOutput(std::string("Warning: Could not access registry during initialization: ") +
                        e.what() + ". Using default log level.");
        } catch (...) {
            state().level = Error;
            debugOutput(
                "Warning: Registry access failed during initialization. Using default log level.");
        }
        // writeLine skips the level check, so these lines are written whatever level was loaded.
        writeLine(Debug,
                  std::string("Log level loaded from registry: ") + logLevelText(state().level));
        const std::string done =
            "FileLogger initialized successfully. Log file: " + state().currentPath;
        writeLine(Debug, done);
        debugOutput(done);
        return true;
    } catch (const std::exception& e) {
        debugOutput(std::string("FileLogger initialization error: ") + e.what());
        return false;
    }
}

void FileLogger::shutdown() {
    std::lock_guard lock(state().mutex);
    if (state().initialized) {
        writeLine(Debug, "FileLogger shutting down");
    }
    // After this, lines only go to the debugger and stdout, and initialize can run again.
    state().initialized = false;
}

void FileLogger::setLogLevel(LogLevel level) {
    std::lock_guard lock(state().mutex);
    state().level = level;
    if (state().initialized) {
        writeLine(Debug, std::string("Log level changed to: ") + logLevelText(level));
    }
}

void FileLogger::setAndSaveLogLevel(LogLevel level) {
    // setLogLevel takes and releases the lock on its own. The lock is taken again below only to
    // log the result.
    setLogLevel(level);
    const std::string text = logLevelText(level);
    // The registry write happens outside the logger's lock.
    const bool saved = saveLogLevel(text);
    std::lock_guard lock(state().mutex);
    // When not initialized, the save result is not written to the file. saveLogLevel still reports
    // failures through debugOutput.
    if (!state().initialized) {
        return;
    }
    if (saved) {
        writeLine(Debug, "Log level successfully saved to registry: " + text);
    } else {
        writeLine(Warning,
                  "Failed to save log level to registry. Settings will not persist across "
                  "restarts. Level: " +
                      text);
    }
}

LogLevel FileLogger::loadLogLevel() {
    try {
        std::string text;
        // The local machine value is read only if the current user read fails. If both fail, the
        // level falls back to ERROR.
        if (registry::readString(registry::Hive::CurrentUser, kRegistryKey, kRegistryValue, text) !=
                platform::winerr::kSuccess &&
            registry::readString(registry::Hive::LocalMachine, kRegistryKey, kRegistryValue,
                                 text) != platform::winerr::kSuccess) {
            text = "ERROR";
        }
        // The comparison is exact and case-sensitive. Any other text, including "ERROR", gives
        // Error.
        if (text == "WARNING") {
            return Warning;
        }
        if (text == "DEBUG") {
            return Debug;
        }
        return Error;
    } catch (const std::exception& e) {
        debugOutput(std::string("Exception in loadLogLevel: ") + e.what());
    } catch (...) {
        debugOutput("Unknown exception in loadLogLevel");
    }
    return Error;
}

bool FileLogger::saveLogLevel(const std::string& levelText) {
    try {
        // The key is created or opened first, so the value write below has a key to go into.
        if (const auto err = registry::createKey(registry::Hive::CurrentUser, kRegistryKey);
            err != platform::winerr::kSuccess) {
            const char* suffix = err == platform::winerr::kAccessDenied
                                     ? " (Access denied - insufficient permissions)"
                                 : err == platform::winerr::kBadPathname
                                     ? " (Invalid registry path)"
                                 : err == platform::winerr::kCantOpen ? " (Cannot open key)"
                                                                      : " (Unknown registry error)";
            debugOutput("Failed to create/open registry key: " + std::string(kRegistryKey) +
                        " Error code: " + std::to_string(err) + suffix);
            return false;
        }
        if (const auto err = registry::writeString(registry::Hive::CurrentUser, kRegistryKey,
                                                   kRegistryValue, levelText);
            err != platform::winerr::kSuccess) {
            debugOutput("Failed to write registry value: " + std::string(kRegistryValue) +
                        " Error code: " + std::to_string(err));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        debugOutput(std::string("Failed to save log level: ") + e.what());
        return false;
    }
}

LogLevel FileLogger::getLogLevel() {
    std::lock_guard lock(state().mutex);
    return static_cast<LogLevel>(state().level);
}

std::string FileLogger::getLogFilePath() {
    std::lock_guard lock(state().mutex);
    return state().currentPath;
}

// Passing nullptr restores the system clock.
void FileLogger::setClockForTesting(Clock clock) {
    g_clock.store(clock);
}

}  // namespace ovik::pcsign

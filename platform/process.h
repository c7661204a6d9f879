#pragma once
// Processes of the machine as the watchdog sees them: a snapshot of names, the session each runs
// in, the full path of its program file, and starting a program detached.
//
// "Session" is the Terminal Services session on Windows. On Linux a user's processes form one
// session, so the session of a process is the user id that owns it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovik::pcsign::platform {

#ifdef _WIN32
inline constexpr std::string_view kExecutableSuffix = ".exe";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr std::string_view kExecutableSuffix = "";
inline constexpr char kPathSeparator = '/';
#endif

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string name;  // file name of the program, e.g. "scrivo.exe" ("scrivo" on Linux)
};

// All processes of the machine; nullopt when the snapshot cannot be taken.
std::optional<std::vector<ProcessEntry>> listProcesses();

// The session a process runs in; nullopt when it cannot be read (or the process is gone).
std::optional<std::uint32_t> processSession(std::uint32_t pid);
std::optional<std::uint32_t> currentSession();

// Full path of the program file a process runs, read with limited query rights; empty when it
// cannot be read. A process whose file was replaced or removed since it started (Linux allows
// both while it runs) gives the path it was started from.
std::string processImagePath(std::uint32_t pid);

// Full path of this process's own program file; empty on failure.
std::string currentExecutablePath();

// Starts `program` with its own path (quoted on Windows) as the only argument, no inherited
// handles, in `workingDir` (the inherited one when empty), without waiting for it. The new
// process is not this one's child to reap. Returns false when it could not be created.
bool startDetached(const std::string& program, const std::string& workingDir);

// File names and paths compare as the file system does: without regard to case on Windows,
// byte for byte on Linux.
bool sameFileName(std::string_view a, std::string_view b);

// True when path names an existing file that is not a folder.
bool isRegularFile(const std::string& path);

}  // namespace ovik::pcsign::platform

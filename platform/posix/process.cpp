#include "platform/process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace ovik::pcsign::platform {
namespace {

std::string readLink(const std::string& link) {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) {
        return {};
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// The program file a process runs. A file that was replaced (as an update does, by renaming the
// new file onto the path) or removed since the start reads "PATH (deleted)": the process still
// runs what was started from PATH, so PATH is its image. The mark is taken off only when the
// running file really has no name left, not for a file that is called so.
std::string imagePathOf(const std::string& pid) {
    const std::string link = "/proc/" + pid + "/exe";
    std::string path = readLink(link);
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
        struct stat st {};
        if (::stat(link.c_str(), &st) == 0 && st.st_nlink == 0) {
            path.resize(path.size() - kDeleted.size());
        }
    }
    return path;
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::vector<ProcessEntry>> listProcesses() {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir) {
        return std::nullopt;
    }
    std::vector<ProcessEntry> out;
    while (dirent* e = ::readdir(dir.get())) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid == 0) {
            continue;
        }
        // The program file's name; /proc/PID/comm is cut at 15 characters. Processes of other
        // users (unreadable link) and kernel threads (no link) have no name we can check.
        std::string exe = imagePathOf(e->d_name);
        if (exe.empty()) {
            continue;
        }
        out.push_back({static_cast<std::uint32_t>(pid), baseName(exe)});
    }
    return out;
}

std::optional<std::uint32_t> processSession(std::uint32_t pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(st.st_uid);
}

std::optional<std::uint32_t> currentSession() {
    return static_cast<std::uint32_t>(::getuid());
}

std::string processImagePath(std::uint32_t pid) {
    return imagePathOf(std::to_string(pid));
}

std::string currentExecutablePath() {
    return readLink("/proc/self/exe");
}

bool startDetached(const std::string& program, const std::string& workingDir) {
    // Everything the children need is prepared before fork: only async-signal-safe calls after.
    const char* path = program.c_str();
    const char* dir = workingDir.empty() ? nullptr : workingDir.c_str();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // The grandchild runs the program and is adopted by the session's reaper, so nobody has
        // to wait for it and no zombie stays behind.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        if (dir && ::chdir(dir) != 0) {
            ::_exit(127);
        }
        ::close_range(3, ~0U, 0);  // no inherited handles
        ::execv(path, argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool sameFileName(std::string_view a, std::string_view b) {
    return a == b;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace ovik::pcsign::platform

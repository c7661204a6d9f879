#pragma once
// Whether a process or thread is blocked in the kernel, for tests that must know a call is waiting
// before they prove what wakes it or what it was kept from. Linux only (/proc).
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace ovik::pcsign::testing {

// The process waits for a file lock (flock) that another holds: the kernel lists each blocked
// request in /proc/locks as "-> FLOCK ..." with the waiting process's id.
inline bool waitsForFlock(long pid) {
    std::ifstream locks("/proc/locks");
    const std::string id = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(id) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The thread `tid` of this process sleeps in a blocking call (state S).
inline bool threadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');  // the command name may hold spaces and parentheses
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

}  // namespace ovik::pcsign::testing

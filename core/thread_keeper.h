#pragma once
// The owner of threads whose work the GUI thread has walked away from (a wallet poll abandoned on
// Cancel, say). Whoever stops such work hands its thread over instead of joining it, so the
// caller never waits; the keeper joins each one as it ends, and joins whatever is left when it is
// destroyed. The application owns one for its whole run and installs it; code that abandons work
// finds it through installed(). No detached threads: every thread ends joined.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace ovik::pcsign {

class ThreadKeeper {
  public:
    // Becomes the installed keeper unless another one already is.
    ThreadKeeper();
    // Joins every adopted thread (their work should have been told to stop), then uninstalls.
    ~ThreadKeeper();
    ThreadKeeper(const ThreadKeeper&) = delete;
    ThreadKeeper& operator=(const ThreadKeeper&) = delete;

    // From any thread but the adopted one: the keeper joins `thread` once it ends.
    void adopt(std::thread thread);
    // Returns once every thread adopted before the call has been joined.
    void drain();

    // The keeper of this process run, or null when none lives.
    static ThreadKeeper* installed();

  private:
    void joinLoop();

    std::mutex mu_;  // the only lock here; never held while joining
    std::condition_variable cv_;
    std::deque<std::thread> waiting_;
    std::size_t adopted_ = 0;
    std::size_t joined_ = 0;
    bool closing_ = false;
    std::thread joiner_;
};

}  // namespace ovik::pcsign

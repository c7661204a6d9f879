/*
 * Joins threads that their owners hand over, on one joiner thread. adopt queues and counts a
 * thread; joinLoop joins the queued threads one at a time; drain waits for every thread adopted
 * before it was called. The destructor lets the loop empty the queue and then joins the joiner.
 */
#include "core/thread_keeper.h"

#include <atomic>

namespace ovik::pcsign {
namespace {

std::atomic<ThreadKeeper*> current{nullptr};

}  // namespace

ThreadKeeper::ThreadKeeper() : joiner_([this] { joinLoop(); }) {
    ThreadKeeper* none = nullptr;
    // Only the first keeper, while none is installed, registers itself.
    current.compare_exchange_strong(none, this);
}

ThreadKeeper::~ThreadKeeper() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    cv_.notify_all();
    joiner_.join();
    ThreadKeeper* self = this;
    // Unregisters only if this keeper is the installed one.
    current.compare_exchange_strong(self, nullptr);
}

ThreadKeeper* ThreadKeeper::installed() {
    return current.load();
}

void ThreadKeeper::adopt(std::thread thread) {
    if (!thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mu_);
        waiting_.push_back(std::move(thread));
        ++adopted_;
    }
    cv_.notify_all();
}

void ThreadKeeper::drain() {
    std::unique_lock lock(mu_);
    // Threads adopted after this point are not waited for.
    const std::size_t target = adopted_;
    cv_.wait(lock, [&] { return joined_ >= target; });
}

void ThreadKeeper::joinLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) {
            return;  // closing, and nothing left to join
        }
        std::thread next = std::move(waiting_.front());
        waiting_.pop_front();
        // Joins without the lock, so adopt and drain are not blocked meanwhile.
        lock.unlock();
        next.join();
        lock.lock();
        ++joined_;
        cv_.notify_all();
    }
}

}  // namespace ovik::pcsign

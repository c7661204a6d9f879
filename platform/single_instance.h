#pragma once
// One instance per user session of a program. Windows: a mutex "Local\NAME" created owned.
// Linux: an exclusive flock on NAME.lock in the user's private runtime folder. Either is held
// until the object goes or the process ends, whichever comes first.
#include <cstdint>
#include <string_view>

namespace ovik::pcsign::platform {

class SingleInstance {
  public:
    enum class State {
        Acquired,       // this process is the one instance
        HeldElsewhere,  // another process holds it
        Failed,         // the mutex (or lock file) could not be created
    };

    explicit SingleInstance(std::string_view name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    State state() const { return state_; }

  private:
    State state_ = State::Failed;
    std::intptr_t handle_ = -1;  // file descriptor, or the mutex HANDLE on Windows
};

}  // namespace ovik::pcsign::platform

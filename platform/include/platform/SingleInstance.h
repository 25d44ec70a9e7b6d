// One running copy per user: the stand-in for the named shared-memory segment that a second
// copy of a program fails to create. It is a lock file held with flock(2) in the user's private
// runtime folder, or without one in the front end's folder of the user's data (made the user's
// alone when missing): the kernel lets go of it when the process ends, however it ends, so a
// start after a crash or a kill -9 succeeds, and another user's copy never counts.
#pragma once

#include <memory>
#include <string_view>

namespace platform {

class InstanceLock {
  public:
    enum class Outcome {
        Acquired,      // this process is the one copy
        HeldElsewhere, // another process of this user holds the key
        Failed,        // the lock file could not be made; *error says why
    };

    // Takes the lock named `key` (a plain name: no '/', not "." or ".."). The lock lasts as
    // long as the returned object, or until the process ends.
    static std::unique_ptr<InstanceLock> Acquire(std::string_view key, Outcome* outcome, int* error = nullptr);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    explicit InstanceLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

}  // namespace platform

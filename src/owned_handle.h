// An open handle of the system's, owned: closed when it goes out of scope,
// or by close(), which hands back the error for the shared layer to judge
// (closeOrFail, run.h, ends the run on it).
//
// Written once for every system, over what the system's types give it: the
// handle, its value for no file, and the port's close(). It needs nothing
// else, so that the system's types can hold one (a Target's directory)
// without reaching back into the port; each system's system.h names the
// result File.
#pragma once

#include <utility>

#include "results.h"  // port::Error

namespace platform {

template <class Handle, const Handle& kNone, port::Error (*closeHandle)(Handle)>
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(Handle handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            dropHandle();
            handle_ = other.release();
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { dropHandle(); }

    Handle get() const { return handle_; }
    bool isOpen() const { return handle_ != kNone; }
    Handle release() { return std::exchange(handle_, kNone); }
    [[nodiscard]] port::Error close() { return closeHandle(release()); }

  private:
    // Where nobody asked how the close went, a failure has no one to tell:
    // the handle is released all the same.
    void dropHandle() {
        if (isOpen()) {
            closeHandle(handle_);
        }
    }

    Handle handle_ = kNone;
};

}  // namespace platform

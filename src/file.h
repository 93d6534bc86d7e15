// An open file handle of the system's, owned: closed when it goes out of scope.
#pragma once

#include "refusals.h"  // port::Error
#include "system.h"

namespace platform {

namespace port {
// Releases the handle whatever the outcome; the error says whether what was
// written is safe. Every port provides it (port.h); it is declared here, for
// the owned handle, so that the handle needs nothing else of the port.
Error close(NativeHandle file);
}  // namespace port

class File {
  public:
    File() = default;
    explicit File(NativeHandle handle) : handle_(handle) {}
    File(File&& other) noexcept : handle_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    NativeHandle get() const { return handle_; }
    bool isOpen() const;
    NativeHandle release();
    // Closes the handle and says how that went: what the error means is the
    // caller's to decide (closeOrFail, run.h, ends the run on it).
    [[nodiscard]] port::Error close() { return port::close(release()); }

  private:
    NativeHandle handle_ = kInvalidHandle;
};

}  // namespace platform

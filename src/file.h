// An open file handle of the system's, owned: closed when it goes out of scope.
#pragma once

#include "checks.h"
#include "system.h"

namespace platform {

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
    // Closes the handle; a failure ends the run at the given check.
    void close(Check where);

  private:
    NativeHandle handle_ = kInvalidHandle;
};

}  // namespace platform

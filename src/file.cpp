// An owned handle: closed when it goes out of scope, or by close(), which
// hands back the error for the shared layer to judge.
#include "file.h"

#include <utility>

namespace platform {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) {
            port::close(handle_);
        }
        handle_ = other.release();
    }
    return *this;
}

File::~File() {
    if (isOpen()) {
        port::close(handle_);
    }
}

bool File::isOpen() const {
    return handle_ != kInvalidHandle;
}

NativeHandle File::release() {
    return std::exchange(handle_, kInvalidHandle);
}

}  // namespace platform

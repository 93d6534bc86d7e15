// An owned handle: closed when it goes out of scope, or by close(), checked.
#include "file.h"

#include <utility>

#include "port.h"
#include "run.h"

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

void File::close(Check where) {
    const port::Error error = port::close(release());
    if (error != 0) {
        failWith(error, where);
    }
}

}  // namespace platform

// The INT 21h file functions the port uses, one call each.
#include "dos.h"

namespace platform::dos {

int open(const char* name, std::uint16_t mode, std::uint16_t& handle) {
    Registers r{.ax = static_cast<std::uint16_t>(0x3D00 | mode), .dx = offsetOf(name)};
    const int error = call(r);
    // On failure AX holds an error code, so the handle means something only when 0 is returned.
    handle = r.ax;
    return error;
}

// Function 5Bh fails with kFileExists when the name is taken, leaving that file untouched.
int createNew(const char* name, std::uint16_t& handle) {
    Registers r{.ax = 0x5B00, .cx = 0, .dx = offsetOf(name)};
    const int error = call(r);
    handle = r.ax;
    return error;
}

// Function 3Ch cuts an existing file to zero length, so its old contents are lost.
int createOver(const char* name, std::uint16_t attributes, std::uint16_t& handle) {
    Registers r{.ax = 0x3C00, .cx = attributes, .dx = offsetOf(name)};
    const int error = call(r);
    handle = r.ax;
    return error;
}

int attributes(const char* name, std::uint16_t& attributes) {
    Registers r{.ax = 0x4300, .dx = offsetOf(name)};
    const int error = call(r);
    attributes = r.cx;
    return error;
}

int seek(std::uint16_t handle, std::uint8_t how, std::uint32_t offset, std::uint32_t& position) {
    Registers r{.ax = static_cast<std::uint16_t>(0x4200 | how),
                .bx = handle,
                .cx = static_cast<std::uint16_t>(offset >> 16),
                .dx = static_cast<std::uint16_t>(offset)};
    const int error = call(r);
    // The new position comes back in DX:AX: 0001h and 2345h make 00012345h.
    position = static_cast<std::uint32_t>(r.dx) << 16 | r.ax;
    return error;
}

int read(std::uint16_t handle, void* into, std::uint16_t count, std::uint16_t& moved) {
    Registers r{.ax = 0x3F00, .bx = handle, .cx = count, .dx = offsetOf(into)};
    const int error = call(r);
    // A failed read reports 0 bytes, not the error code left in AX.
    moved = error == 0 ? r.ax : 0;
    return error;
}

// A full disk can return 0 with moved below count, so only comparing the two shows it. A count of
// 0 sets the file's length to the current position.
int write(std::uint16_t handle, const void* bytes, std::uint16_t count, std::uint16_t& moved) {
    Registers r{.ax = 0x4000, .bx = handle, .cx = count, .dx = offsetOf(bytes)};
    const int error = call(r);
    moved = error == 0 ? r.ax : 0;
    return error;
}

int closeHandle(std::uint16_t handle) {
    Registers r{.ax = 0x3E00, .bx = handle};
    return call(r);
}

}  // namespace platform::dos

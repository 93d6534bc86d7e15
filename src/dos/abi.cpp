// The names GCC's code calls, and the one it needs for a class with a pure
// virtual function. There is no libgcc for 16-bit code: its 32-bit helpers
// would run with the wrong operand sizes.
#include <cstddef>
#include <cstdint>

#include "runtime.h"

using namespace platform;

extern "C" {

void* memcpy(void* to, const void* from, std::size_t count) {
    return runtime::copy(to, from, count);
}
void* memmove(void* to, const void* from, std::size_t count) {
    return runtime::move(to, from, count);
}
void* memset(void* to, int byte, std::size_t count) {
    return runtime::fill(to, byte, count);
}
int memcmp(const void* a, const void* b, std::size_t count) {
    return runtime::compare(a, b, count);
}

std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* rem) {
    return runtime::divide(n, d, rem);
}
std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) {
    return runtime::divide(n, d, nullptr);
}
std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
    return runtime::divideSigned(n, d, nullptr);
}
std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
    std::uint64_t rem = 0;
    runtime::divide(n, d, &rem);
    return rem;
}
// Division truncates, so the remainder has the dividend's sign.
std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
    return n - runtime::divideSigned(n, d, nullptr) * d;
}

// Called only through a broken object; ends the run as a failure would.
[[noreturn]] void __cxa_pure_virtual() {
    qxExit(255);
}
}

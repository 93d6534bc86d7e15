// The few library routines GCC's code calls, for a system with no C library
// (DOS): they are named memcpy, __udivdi3 and so on only in abi.cpp, so that
// the host can test these against its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::runtime {

void* copy(void* to, const void* from, std::size_t count);  // the areas do not overlap
void* move(void* to, const void* from, std::size_t count);
void* fill(void* to, int byte, std::size_t count);
int compare(const void* a, const void* b, std::size_t count);

// 64-bit division out of 32-bit steps: the quotient, and the remainder when
// asked. A divisor of 0 gives an all-ones quotient (no trap in 16-bit code).
std::uint64_t divide(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder);
std::int64_t divideSigned(std::int64_t dividend, std::int64_t divisor, std::int64_t* remainder);

}  // namespace platform::runtime

// Each program's own end with a status, which puts back every vector it
// took: the start-up's and the runtime's last resorts end through it too.
extern "C" [[noreturn]] void qxExit(std::uint8_t status);

/*
 * Copies, fills and compares memory byte by byte and divides 64-bit numbers bit by bit, keeping no
 * state between calls. Overlapping moves fall back on the plain copy when a forward pass is
 * harmless, and signed division works on magnitudes through the unsigned one.
 */
#include "runtime.h"

namespace platform::runtime {

void* copy(void* to, const void* from, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    while (count-- > 0) {
        *out++ = *in++;
    }
    return to;
}

void* move(void* to, const void* from, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    if (out <= in || out >= in + count) {
        return copy(to, from, count);
    }
    // The target starts inside the source, so the last byte goes first. With the target 2 above
    // and 4 bytes to move, bytes 3 and 2 are saved before 1 and 0 land on them.
    while (count > 0) {
        --count;
        out[count] = in[count];
    }
    return to;
}

void* fill(void* to, int byte, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    while (count-- > 0) {
        *out++ = static_cast<unsigned char>(byte);
    }
    return to;
}

int compare(const void* a, const void* b, std::size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    // Bytes compare as unsigned, so 0x80 sorts above 0x7F.
    for (; count > 0; --count, ++x, ++y) {
        if (*x != *y) {
            return *x < *y ? -1 : 1;
        }
    }
    return 0;
}

std::uint64_t divide(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder) {
    if (divisor == 0) {
        if (remainder != nullptr) {
            *remainder = dividend;
        }
        return ~std::uint64_t{0};
    }
    // Long division, one bit a step, from the divisor's highest useful shift.
    std::uint64_t quotient = 0;
    std::uint64_t rest = dividend;
    int shift = 0;
    // Stops before a shift would push out the divisor's top bit. For 100 / 7 it stops at shift 4
    // (112); the loop below subtracts 56, 28 and 14, giving 8 + 4 + 2 = 14, remainder 2.
    while ((divisor << shift) < rest && ((divisor << shift) >> 63) == 0) {
        ++shift;
    }
    for (; shift >= 0; --shift) {
        const std::uint64_t part = divisor << shift;
        if (rest >= part) {
            rest -= part;
            quotient |= std::uint64_t{1} << shift;
        }
    }
    if (remainder != nullptr) {
        *remainder = rest;
    }
    return quotient;
}

std::int64_t divideSigned(std::int64_t dividend, std::int64_t divisor, std::int64_t* remainder) {
    // Magnitudes as unsigned, so that the most negative value needs no special case.
    const bool negativeDividend = dividend < 0;
    const bool negativeDivisor = divisor < 0;
    const std::uint64_t n = negativeDividend ? 0 - static_cast<std::uint64_t>(dividend)
                                             : static_cast<std::uint64_t>(dividend);
    const std::uint64_t d = negativeDivisor ? 0 - static_cast<std::uint64_t>(divisor)
                                            : static_cast<std::uint64_t>(divisor);
    std::uint64_t rest = 0;
    std::uint64_t quotient = divide(n, d, &rest);
    // -7 / 2 comes back as 3 and 1 and becomes -3 and -1. With a zero divisor, all ones reads as
    // -1, or 1 for a negative dividend.
    if (negativeDividend != negativeDivisor) {
        quotient = 0 - quotient;
    }
    if (negativeDividend) {
        rest = 0 - rest;  // the remainder takes the dividend's sign, as in C++
    }
    if (remainder != nullptr) {
        *remainder = static_cast<std::int64_t>(rest);
    }
    return static_cast<std::int64_t>(quotient);
}

}  // namespace platform::runtime

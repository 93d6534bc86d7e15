// The DOS build's runtime (src/dos/runtime.cpp), compiled for the host and
// checked against the host's own division and mem* routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "critical_error.h"
#include "dos_errors.h"
#include "runtime.h"

namespace rt = platform::runtime;

namespace {

// Operands where long division goes wrong first: powers of two and their
// neighbours, the 32-bit boundary, the extremes; then a fixed pseudo-random run.
std::vector<std::uint64_t> operands() {
    std::vector<std::uint64_t> values{0, 1, 2, 3, 7, 10, 25, 4096, 65535, 65536};
    for (int bit = 0; bit < 64; bit += 7) {
        const std::uint64_t power = std::uint64_t{1} << bit;
        values.insert(values.end(), {power - 1, power, power + 1});
    }
    values.insert(
        values.end(),
        {0xFFFFFFFFu, 0x100000000u, 0x100000001u, std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max() - 1, 0x8000000000000000u});
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 200; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        values.push_back(x >> (i % 64));
    }
    return values;
}

}  // namespace

TEST(DosRuntime, UnsignedDivisionMatchesTheHost) {
    const auto values = operands();
    for (const std::uint64_t n : values) {
        for (const std::uint64_t d : values) {
            if (d == 0) {
                continue;
            }
            std::uint64_t rest = 0;
            ASSERT_EQ(rt::divide(n, d, &rest), n / d) << n << " / " << d;
            ASSERT_EQ(rest, n % d) << n << " % " << d;
        }
    }
}

TEST(DosRuntime, SignedDivisionTruncatesTowardZeroAsTheHostDoes) {
    const auto values = operands();
    for (const std::uint64_t a : values) {
        for (const std::uint64_t b : values) {
            const auto n = static_cast<std::int64_t>(a);
            const auto d = static_cast<std::int64_t>(b);
            if (d == 0 || (n == std::numeric_limits<std::int64_t>::min() && d == -1)) {
                continue;
            }
            std::int64_t rest = 0;
            ASSERT_EQ(rt::divideSigned(n, d, &rest), n / d) << n << " / " << d;
            ASSERT_EQ(rest, n % d) << n << " % " << d;
        }
    }
}

TEST(DosRuntime, MemoryRoutinesMatchTheHost) {
    std::vector<unsigned char> source(300);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    for (const std::size_t count : {0u, 1u, 24u, 25u, 299u}) {
        for (const std::size_t shift : {0u, 1u, 25u}) {
            SCOPED_TRACE(testing::Message() << count << " bytes, shift " << shift);
            std::vector<unsigned char> ours(source.size() + 30, 0xAA);
            std::vector<unsigned char> host = ours;
            rt::copy(ours.data() + shift, source.data(), count);
            std::memcpy(host.data() + shift, source.data(), count);
            EXPECT_EQ(ours, host);
            // Overlapping both ways, as the scan moves a partial record to the front.
            std::vector<unsigned char> up = source;
            std::vector<unsigned char> hostUp = source;
            const std::size_t n = std::min(count, source.size() - shift);
            rt::move(up.data() + shift, up.data(), n);
            std::memmove(hostUp.data() + shift, hostUp.data(), n);
            EXPECT_EQ(up, hostUp);
            rt::move(up.data(), up.data() + shift, n);
            std::memmove(hostUp.data(), hostUp.data() + shift, n);
            EXPECT_EQ(up, hostUp);
            rt::fill(ours.data() + shift, 0x1FF, count);  // only the low byte counts
            std::memset(host.data() + shift, 0x1FF, count);
            EXPECT_EQ(ours, host);
            const auto sign = [](int v) { return (v > 0) - (v < 0); };
            std::vector<unsigned char> other = source;
            if (count > 0) {
                other[count - 1] = static_cast<unsigned char>(other[count - 1] + 1);
            }
            EXPECT_EQ(sign(rt::compare(source.data(), other.data(), count)),
                      sign(std::memcmp(source.data(), other.data(), count)));
            EXPECT_EQ(sign(rt::compare(other.data(), source.data(), count)),
                      sign(std::memcmp(other.data(), source.data(), count)));
        }
    }
}

// A device error that the critical-error handler failed is reported as 150
// plus its code, whatever DOS answered the call with; other errors pass.
TEST(DosRuntime, FailedCriticalErrorsReportTheirDeviceCode) {
    using platform::dos::errorAfterCriticalError;
    using platform::dos::statusForError;
    struct Case {
        int error;
        bool noted;
        std::uint16_t deviceError;
        std::uint8_t number;
    };
    const Case cases[] = {
        {83, true, 0x0000, 150},  // write-protected
        {83, true, 0x0002, 152},  // drive not ready
        {83, true, 0xAB0A, 160},  // write fault; only DI's low byte is the code
        {83, true, 0x000C, 162},  // general failure
        {83, false, 0x0002, 83},  // no critical error: DOS's own number
        {5, true, 0x0002, 152},   // FreeDOS's answer to a create on a failed disk
        {6, true, 0x0000, 150},   // FreeDOS's answer to a commit whose flush failed
        {83, true, 0x000D, 163},  // sharing violation
        {83, true, 0x000F, 165},  // invalid disk change
        {83, true, 0x0068, 254},  // the highest a status can carry
        {83, true, 0x00FF, 162},  // beyond it: a general failure
        {5, false, 0x0002, 5},   {2, false, 0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusForError(errorAfterCriticalError(c.error, c.noted, c.deviceError)),
                  c.number)
            << c.error << " " << c.noted << " " << c.deviceError;
    }
}

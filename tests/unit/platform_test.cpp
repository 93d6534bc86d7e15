/*
 * Checks the two conversions behind the last line of a failed run: an errno and the kind of
 * operation become a small number, and that number with a location becomes text. Both tests are
 * driven by tables: a plain struct holds the input and the expected result, an empty fixture class
 * carries it as its parameter, and one test body runs for each row. The tables share values such
 * as 2 and 101, which the first expects as results and the second takes as input.
 */
#include "port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support.h"

namespace qxtest {

namespace {

struct ErrorCase {
    int error;
    // Matters where one errno has several results: EIO gives 161 for read, 160 for write and 162
    // for other.
    platform::Io kind;
    int number;
};

class OperatingSystemErrorsMapOntoTheRunsNumbers : public ::testing::TestWithParam<ErrorCase> {};

// Supplies the last part of a test name. EIO stands in three rows, so the errno name alone would
// repeat, and googletest needs a distinct name for each row.
const char* kindName(platform::Io kind) {
    switch (kind) {
        case platform::Io::create:
            return "Create";
        case platform::Io::read:
            return "Read";
        case platform::Io::write:
            return "Write";
        case platform::Io::other:
            return "Other";
    }
    // Reached for a value outside the enumerators; running off the end of a function that returns
    // a value would be undefined.
    return "Unknown";
}

}  // namespace

TEST_P(OperatingSystemErrorsMapOntoTheRunsNumbers, Case) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(platform::port::errorNumber(c.error, c.kind), c.number) << "errno " << c.error;
}

// The kind does not decide alone: EINVAL on a write and EOVERFLOW on a read both expect 162, not
// the 160 or 161 that EIO gives there.
INSTANTIATE_TEST_SUITE_P(
    Platform, OperatingSystemErrorsMapOntoTheRunsNumbers,
    ::testing::Values(ErrorCase{.error = ENOENT, .kind = platform::Io::other, .number = 2},
                      ErrorCase{.error = ENOTDIR, .kind = platform::Io::other, .number = 3},
                      ErrorCase{.error = ELOOP, .kind = platform::Io::other, .number = 3},
                      ErrorCase{.error = ENAMETOOLONG, .kind = platform::Io::other, .number = 3},
                      ErrorCase{.error = EMFILE, .kind = platform::Io::other, .number = 4},
                      ErrorCase{.error = ENFILE, .kind = platform::Io::other, .number = 4},
                      ErrorCase{.error = EACCES, .kind = platform::Io::other, .number = 5},
                      ErrorCase{.error = EPERM, .kind = platform::Io::other, .number = 5},
                      ErrorCase{.error = EISDIR, .kind = platform::Io::other, .number = 5},
                      ErrorCase{.error = ETXTBSY, .kind = platform::Io::other, .number = 5},
                      ErrorCase{.error = EBUSY, .kind = platform::Io::other, .number = 5},
                      ErrorCase{.error = ENXIO, .kind = platform::Io::other, .number = 5},
                      ErrorCase{.error = ENOSPC, .kind = platform::Io::write, .number = 101},
                      ErrorCase{.error = EDQUOT, .kind = platform::Io::write, .number = 101},
                      ErrorCase{.error = EFBIG, .kind = platform::Io::write, .number = 101},
                      ErrorCase{.error = EROFS, .kind = platform::Io::other, .number = 150},
                      ErrorCase{.error = ENODEV, .kind = platform::Io::other, .number = 152},
                      ErrorCase{.error = ENOMEDIUM, .kind = platform::Io::read, .number = 152},
                      ErrorCase{.error = EIO, .kind = platform::Io::read, .number = 161},
                      ErrorCase{.error = EIO, .kind = platform::Io::write, .number = 160},
                      ErrorCase{.error = EIO, .kind = platform::Io::other, .number = 162},
                      ErrorCase{.error = EINVAL, .kind = platform::Io::write, .number = 162},
                      ErrorCase{.error = EOVERFLOW, .kind = platform::Io::read, .number = 162}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
        // The error's symbolic name, e.g. ENOENTOnOther.
        return testName(strerrorname_np(info.param.error)) + "On" + kindName(info.param.kind);
    });

namespace {

struct MessageCase {
    const char* name;
    // One byte holds at most 255, so three digits are enough for any value.
    std::uint8_t number;
    platform::Location where;
    std::string message;
};

class FailureMessageHasThreeDigitsAndTheLocation : public ::testing::TestWithParam<MessageCase> {};

}  // namespace

TEST_P(FailureMessageHasThreeDigitsAndTheLocation, Case) {
    const MessageCase& c = GetParam();
    char buffer[platform::kFailureMessageSize];
    const auto message = platform::formatFailure(c.number, c.where, buffer);
    // Built from pointer and length, so the result needs no terminating zero, and an extra
    // character at its end fails the test.
    EXPECT_EQ(std::string(message.data(), message.size()), c.message);
}

// The fields have fixed widths, padded with zeros: 2 becomes 002 and 0x62 becomes 0062, so all
// three messages are 33 characters long. The last row also settles upper case for the hexadecimal
// letters.
INSTANTIATE_TEST_SUITE_P(
    Platform, FailureMessageHasThreeDigitsAndTheLocation,
    ::testing::Values(MessageCase{.name = "one digit",
                                  .number = 2,
                                  .where = {0x0000, 0x0062},
                                  .message = "Runtime error 002 at 0000:0062.\r\n"},
                      MessageCase{.name = "three digits",
                                  .number = 101,
                                  .where = {0x0002, 0x0128},
                                  .message = "Runtime error 101 at 0002:0128.\r\n"},
                      MessageCase{.name = "hexadecimal letters",
                                  .number = 255,
                                  .where = {0xABCD, 0xEF09},
                                  .message = "Runtime error 255 at ABCD:EF09.\r\n"}),
    CaseName());

}  // namespace qxtest

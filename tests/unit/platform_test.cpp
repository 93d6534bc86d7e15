#include "port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

TEST(Platform, OperatingSystemErrorsMapOntoTheRunsNumbers) {
    using platform::Io;
    struct Case {
        int error;
        Io kind;
        int number;
    };
    const Case cases[] = {
        {ENOENT, Io::open, 2},       {ENOTDIR, Io::open, 3},     {ELOOP, Io::open, 3},
        {ENAMETOOLONG, Io::open, 3}, {EMFILE, Io::open, 4},      {ENFILE, Io::open, 4},
        {EACCES, Io::open, 5},       {EPERM, Io::other, 5},      {EISDIR, Io::open, 5},
        {ETXTBSY, Io::open, 5},      {EBUSY, Io::open, 5},       {ENXIO, Io::open, 5},
        {ENOSPC, Io::write, 101},    {EDQUOT, Io::write, 101},   {EFBIG, Io::write, 101},
        {EROFS, Io::open, 150},      {ENODEV, Io::open, 152},    {ENOMEDIUM, Io::read, 152},
        {EIO, Io::read, 161},        {EIO, Io::write, 160},      {EIO, Io::other, 162},
        {EINVAL, Io::write, 162},    {EOVERFLOW, Io::read, 162},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::port::errorNumber(c.error, c.kind), c.number) << "errno " << c.error;
    }
}

TEST(Platform, FailureMessageHasThreeDigitsAndTheLocation) {
    struct Case {
        std::uint8_t number;
        platform::Site where;
        std::string message;
    };
    const Case cases[] = {
        {2, {0x0000, 0x0062}, "Runtime error 002 at 0000:0062.\r\n"},
        {101, {0x0002, 0x0128}, "Runtime error 101 at 0002:0128.\r\n"},
        {255, {0xABCD, 0xEF09}, "Runtime error 255 at ABCD:EF09.\r\n"},
    };
    for (const Case& c : cases) {
        char buffer[platform::kFailureMessageSize];
        const auto message = platform::formatFailure(c.number, c.where, buffer);
        EXPECT_EQ(std::string(message.data(), message.size()), c.message);
    }
}

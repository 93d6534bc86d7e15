// What the suite's machine and build allow, the skips that follow from it,
// and the checks of the program's output.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace qxtest {

// The failure message for an error number, with whatever location follows.
bool isFailureMessage(const std::string& out, int errorNumber);

// Why runs cannot be given accounts of their own here (RunOptions::accounts),
// or empty when they can.
std::string accountsUnavailable();

// Skips a test whose runs need accounts of their own, saying why.
#define QXHIST_NEEDS_ACCOUNTS()                                                      \
    do {                                                                             \
        if (const std::string why = ::qxtest::accountsUnavailable(); !why.empty()) { \
            GTEST_SKIP() << why;                                                     \
        }                                                                            \
    } while (false)

// True when the program under test is the Windows build, run through Wine.
bool underWine();

// The strace found when configuring; empty when there was none.
std::string strace();

// Skips a test that needs strace when it is not installed.
#define QXHIST_SKIP_WITHOUT_STRACE()                                    \
    do {                                                                \
        if (::qxtest::strace().empty()) {                               \
            GTEST_SKIP() << "strace is not installed (Debian: strace)"; \
        }                                                               \
    } while (false)

// True when the program under test is a Linux build for another
// architecture, run through qemu-user.
bool underQemu();

// Skips a test that Wine cannot express, saying why.
#define QXHIST_SKIP_UNDER_WINE(reason)                                  \
    do {                                                                \
        if (::qxtest::underWine()) {                                    \
            GTEST_SKIP() << "not expressible under Wine: " << (reason); \
        }                                                               \
    } while (false)

// Skips a test that qemu-user cannot express, saying why.
#define QXHIST_SKIP_UNDER_QEMU(reason)                                       \
    do {                                                                     \
        if (::qxtest::underQemu()) {                                         \
            GTEST_SKIP() << "not expressible under qemu-user: " << (reason); \
        }                                                                    \
    } while (false)

// Skips a test whose runs must give files other owners, which takes root;
// as an ordinary user these cannot run at all.
#define QXHIST_NEEDS_ROOT()                                                               \
    do {                                                                                  \
        QXHIST_SKIP_UNDER_WINE("owners, modes and links are the POSIX layer's");          \
        if (::geteuid() != 0) {                                                           \
            GTEST_SKIP() << "needs root to give files other owners (CI runs it as root)"; \
        }                                                                                 \
    } while (false)

// Waits until `predicate` holds, for at most `limit`.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit);

}  // namespace qxtest

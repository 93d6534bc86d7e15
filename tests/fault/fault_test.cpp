// Fault injection with libfiu: every checked operation made to fail in turn,
// then a seeded random sweep over all of them at once.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "support.h"

using qxtest::Day;
using qxtest::encode;
using qxtest::kBoth;
using qxtest::kHistory;
using qxtest::kReport;
using qxtest::RunOptions;
using qxtest::Scratch;

namespace {

const std::string kOldScreen = "the screen callers saw before\r\n";

// Enough days that the scan takes several blocks; the worked example last.
std::string longHistory() {
    std::string bytes;
    for (int i = 0; i < 12000; ++i) {
        bytes += encode(Day{"12/31/95", {static_cast<std::uint16_t>(i)}});
    }
    return bytes + encode(qxtest::workedExampleDay());
}

// The sanitizers' runtime, when the program is built with them, goes first.
std::string preloading(const std::string& libraries) {
    const std::string runtime = QXHIST_SANITIZER_RUNTIME;
    return "LD_PRELOAD=" + (runtime.empty() ? libraries : runtime + " " + libraries);
}

RunOptions injecting(const std::string& point, int nth, int error) {
    return RunOptions().withEnvironment({
        preloading(QXHIST_FIU_POSIX_PRELOAD " " QXHIST_NTH_CALL_PRELOAD),
        "QXFAULT_POINT=" + point,
        "QXFAULT_NTH=" + std::to_string(nth),
        "QXFAULT_ERRNO=" + std::to_string(error),
    });
}

// libfiu's random failure points, enabled by fiu-run. Under the sanitizers
// the same environment is set here, since fiu-run would preload its own
// libraries ahead of the sanitizers' runtime.
RunOptions randomFaults(const std::vector<std::string>& enables, std::uint64_t seed) {
    const std::string seedSetting = "FIU_PRNG_SEED=" + std::to_string(seed);
    if (std::string(QXHIST_SANITIZER_RUNTIME).empty()) {
        std::vector<std::string> command{"fiu-run", "-x", "-f", ""};
        for (const std::string& enable : enables) {
            command.push_back("-c");
            command.push_back(enable);
        }
        return RunOptions().under(command).withEnvironment({seedSetting});
    }
    std::string commands;
    for (const std::string& enable : enables) {
        commands += enable + "\n";
    }
    return RunOptions().withEnvironment({
        preloading(QXHIST_FIU_RUN_PRELOAD " " QXHIST_FIU_POSIX_PRELOAD),
        "FIU_ENABLE=" + commands,
        "FIU_CTRL_FIFO=",
        seedSetting,
    });
}

// Whether `out` is the start (or all) of the failure message for `status`:
// when writes fail, the message itself may be cut short.
bool startsFailureMessage(const std::string& out, int status) {
    char form[40];
    std::snprintf(form, sizeof form, "Runtime error %03d at HHHH:HHHH.\r\n", status);
    const std::string expected = form;
    if (out.size() > expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool ok = expected[i] == 'H' ? std::isxdigit(static_cast<unsigned char>(out[i])) &&
                                                 !std::islower(static_cast<unsigned char>(out[i]))
                                           : out[i] == expected[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(Faults, EachCheckedOperationFailsWithItsNumberAndLocation) {
    struct Case {
        const char* name;
        const char* point;
        int nth;  // 0: every call
        int error;
        bool reportExisted;
        int status;
        const char* location;  // empty for a complete run
    };
    // With a report: opens are probe, history, report for writing, temporary
    // file; closes are probe, report, history, temporary file. Without one the
    // probe's failed open is followed by the creation.
    const Case cases[] = {
        {"probe open refused: report kept, run goes on", "posix/io/oc/open", 1, EACCES, true, 0,
         ""},
        {"probe creation refused", "posix/io/oc/open", 2, EACCES, false, 5, "0000:0047"},
        {"history open: too many files", "posix/io/oc/open", 2, EMFILE, true, 4, "0000:0062"},
        {"history open: I/O error", "posix/io/oc/open", 2, EIO, true, 162, "0000:0062"},
        {"report open for writing refused", "posix/io/oc/open", 3, EACCES, true, 5, "0000:0091"},
        {"temporary file: disk full", "posix/io/oc/open", 4, ENOSPC, true, 101, "0000:00B3"},
        {"temporary file: too many files", "posix/io/oc/open", 4, EMFILE, true, 4, "0000:00B3"},
        {"first read: I/O error", "posix/io/rw/read", 1, EIO, true, 161, "0001:0031"},
        {"later read: I/O error", "posix/io/rw/read", 3, EIO, true, 161, "0001:0031"},
        {"every read short", "posix/io/rw/read/reduce", 0, 0, true, 0, ""},
        {"first block: disk full", "posix/io/rw/write", 1, ENOSPC, true, 101, "0002:0128"},
        {"first block: quota", "posix/io/rw/write", 1, EDQUOT, true, 101, "0002:0128"},
        {"last block at close: I/O error", "posix/io/rw/write", 4, EIO, true, 160, "0003:0019"},
        {"every write short", "posix/io/rw/write/reduce", 0, 0, true, 0, ""},
        {"fsync: I/O error", "posix/io/sync/fsync", 1, EIO, true, 160, "0003:0027"},
        {"fsync: disk full", "posix/io/sync/fsync", 1, ENOSPC, false, 101, "0003:0027"},
        {"probe close: I/O error", "posix/io/oc/close", 1, EIO, true, 160, "0000:0079"},
        {"report close: I/O error", "posix/io/oc/close", 2, EIO, true, 160, "0000:00A7"},
        {"history close: I/O error", "posix/io/oc/close", 3, EIO, true, 160, "0000:00F2"},
        {"temporary file close: disk full", "posix/io/oc/close", 4, ENOSPC, true, 101, "0003:0035"},
        // fstat: the history's type, the report's type, then the size before
        // each block of the scan.
        {"history type: I/O error", "qxhist/fstat", 1, EIO, true, 162, "0000:006E"},
        {"report type: refused", "qxhist/fstat", 2, EACCES, true, 5, "0000:009C"},
        {"size before the first block", "qxhist/fstat", 3, EIO, true, 162, "0001:0012"},
        {"size before a later block", "qxhist/fstat", 5, EOVERFLOW, true, 162, "0001:0012"},
        {"report lookup: link loop", "qxhist/lstat", 1, ELOOP, true, 3, "0000:0084"},
        {"temporary file's mode refused", "qxhist/fchmod", 1, EPERM, true, 5, "0000:00BE"},
        {"rename refused", "posix/io/dir/rename", 1, EACCES, true, 5, "0003:0043"},
        {"rename: I/O error", "posix/io/dir/rename", 1, EIO, false, 160, "0003:0043"},
    };
    const std::string history = longHistory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        scratch.write(kHistory, history);
        if (c.reportExisted) {
            scratch.write(kReport, kOldScreen);
        }
        const auto result = qxtest::run(scratch, injecting(c.point, c.nth, c.error));
        ASSERT_TRUE(result.exited) << "signal " << result.status;
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        if (c.status == 0) {
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
            EXPECT_EQ(scratch.entries(), kBoth);
            continue;
        }
        char number[4];
        std::snprintf(number, sizeof number, "%03d", c.status);
        EXPECT_EQ(result.out,
                  std::string("Runtime error ") + number + " at " + c.location + ".\r\n");
        if (c.reportExisted) {
            EXPECT_EQ(scratch.read(kReport), kOldScreen);
            EXPECT_EQ(scratch.entries(), kBoth);
        } else if (scratch.exists(kReport)) {
            EXPECT_EQ(scratch.read(kReport), "");  // the probe's empty report
            EXPECT_EQ(scratch.entries(), kBoth);
        } else {
            EXPECT_EQ(scratch.entries(), std::set<std::string>{kHistory});
        }
    }
}

// Random failure points at random probabilities, run after run. After each:
// exit 0 with the exact new screen, or a listed error number with the old
// report byte for byte; no stray file; never a signal.
TEST(Faults, RandomSweepKeepsTheInvariant) {
    const char* seedText = std::getenv("QXHIST_SWEEP_SEED");
    const char* runsText = std::getenv("QXHIST_SWEEP_RUNS");
    const std::uint64_t seed =
        seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
    const int runs = runsText != nullptr ? std::atoi(runsText) : 1000;
    std::printf("sweep seed %llu, %d runs (repeat with QXHIST_SWEEP_SEED=%llu)\n",
                static_cast<unsigned long long>(seed), runs, static_cast<unsigned long long>(seed));

    const std::vector<std::string> points{
        "posix/io/oc/open",    "posix/io/oc/close",       "posix/io/rw/read",
        "posix/io/rw/write",   "posix/io/rw/read/reduce", "posix/io/rw/write/reduce",
        "posix/io/sync/fsync", "posix/io/dir/rename",
    };
    const std::set<int> listed{2, 3, 4, 5, 100, 101, 150, 152, 160, 161, 162};
    const std::string history = longHistory();
    std::mt19937_64 random(seed);
    std::map<int, int> tally;
    int faultPoints = 0;
    int messagesCut = 0;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::string> enables;
        std::ostringstream described;
        bool writesFail = false;
        for (const std::string& point : points) {
            if (random() % 3 != 0) {
                continue;
            }
            const double probability = 0.02 + static_cast<double>(random() % 480) / 1000.0;
            enables.push_back("enable_random name=" + point +
                              ",probability=" + std::to_string(probability));
            described << ' ' << point << '@' << probability;
            writesFail = writesFail || point == "posix/io/rw/write";
            ++faultPoints;
        }
        const std::uint64_t runSeed = random() % 1000000000;
        const std::string where = "seed " + std::to_string(seed) + " run " + std::to_string(run) +
                                  " (FIU_PRNG_SEED=" + std::to_string(runSeed) +
                                  "):" + described.str();
        SCOPED_TRACE(where);

        Scratch scratch;
        scratch.write(kHistory, history);
        scratch.write(kReport, kOldScreen);
        const auto result = qxtest::run(
            scratch, randomFaults(enables, runSeed).withTimeout(std::chrono::seconds(30)));
        ASSERT_FALSE(result.timedOut);
        ASSERT_TRUE(result.exited) << "killed by signal " << result.status;
        ++tally[result.status];
        if (result.status == 0) {
            ASSERT_EQ(result.out, "");
            ASSERT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
        } else {
            ASSERT_TRUE(listed.count(result.status)) << "status " << result.status;
            if (!qxtest::isFailureMessage(result.out, result.status)) {
                ASSERT_TRUE(writesFail)
                    << "message cut, and writes were not failing: " << result.out;
                ASSERT_TRUE(startsFailureMessage(result.out, result.status)) << result.out;
                ++messagesCut;
            }
            ASSERT_EQ(scratch.read(kReport), kOldScreen);
        }
        ASSERT_EQ(scratch.entries(), kBoth);
    }
    std::printf("sweep: %d runs, %d failure points enabled; exit statuses:", runs, faultPoints);
    for (const auto& [status, count] : tally) {
        std::printf(" %d:%d", status, count);
    }
    std::printf("; %d messages cut short by failing writes\n", messagesCut);
    EXPECT_GT(tally[0], 0) << "no run completed: the sweep is too harsh to show anything";
    EXPECT_GT(runs - tally[0], 0) << "no run failed: the faults did not reach the program";
}

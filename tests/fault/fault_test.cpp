// Fault injection: every checked operation made to fail in turn by the
// preloaded helper (nth_call.cpp), then a seeded random sweep with libfiu
// over all of them at once.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "support.h"

using qxtest::Day;
using qxtest::encode;
using qxtest::kBoth;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::RunOptions;
using qxtest::Scratch;

namespace {

// The sweep's default seed, so that CI repeats the same runs.
constexpr std::uint64_t kDefaultSweepSeed = 19960102;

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

// Fails the nth `call` on `file` (0: every one), logging each call the
// helper sees to `log`.
RunOptions injecting(const std::string& call, const std::string& file, int nth, int error,
                     const std::filesystem::path& log) {
    return RunOptions().withEnvironment({
        preloading(QXHIST_NTH_CALL_PRELOAD),
        "QXFAULT_CALL=" + call,
        "QXFAULT_FILE=" + file,
        "QXFAULT_NTH=" + std::to_string(nth),
        "QXFAULT_ERRNO=" + std::to_string(error),
        "QXFAULT_LOG=" + log.string(),
    });
}

// libfiu's random failure points: its own POSIX wrappers, and the helper's
// points for the calls those do not cover. The environment fiu-run would set
// is set here, since fiu-run preloads only its own libraries, and those ahead
// of the sanitizers' runtime.
RunOptions randomFaults(const std::vector<std::string>& enables, std::uint64_t seed) {
    std::string commands;
    for (const std::string& enable : enables) {
        commands += enable + "\n";
    }
    return RunOptions().withEnvironment({
        preloading(QXHIST_FIU_RUN_PRELOAD " " QXHIST_FIU_POSIX_PRELOAD " " QXHIST_NTH_CALL_PRELOAD),
        "FIU_ENABLE=" + commands,
        "FIU_CTRL_FIFO=",
        "FIU_PRNG_SEED=" + std::to_string(seed),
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
        const char* call;
        const char* file;  // HISTORY.DAT, QX-HIST.ANS, temporary or directory
        int nth;           // 0: every call
        int error;         // 0 with read or write: short calls
        bool reportExisted;
        int status;
        const char* location;  // empty for a complete run
    };
    // The report is opened twice: first by the probe, then (when it existed)
    // for writing, or (when it did not) to create it.
    const Case cases[] = {
        {"probe open refused: report kept, run goes on", "open", "QX-HIST.ANS", 1, EACCES, true, 0,
         ""},
        {"probe creation refused", "open", "QX-HIST.ANS", 2, EACCES, false, 5, "0000:0047"},
        {"history open: too many files", "open", "HISTORY.DAT", 1, EMFILE, true, 4, "0000:0062"},
        {"history open: I/O error", "open", "HISTORY.DAT", 1, EIO, true, 162, "0000:0062"},
        {"report open for writing refused", "open", "QX-HIST.ANS", 2, EACCES, true, 5, "0000:0091"},
        {"temporary file: disk full", "open", "temporary", 1, ENOSPC, true, 101, "0000:00B3"},
        {"temporary file: too many files", "open", "temporary", 1, EMFILE, true, 4, "0000:00B3"},
        {"first read: I/O error", "read", "HISTORY.DAT", 1, EIO, true, 161, "0001:0031"},
        {"later read: I/O error", "read", "HISTORY.DAT", 3, EIO, true, 161, "0001:0031"},
        {"every read short", "read", "HISTORY.DAT", 0, 0, true, 0, ""},
        {"first block: disk full", "write", "temporary", 1, ENOSPC, true, 101, "0002:0128"},
        {"first block: quota", "write", "temporary", 1, EDQUOT, true, 101, "0002:0128"},
        {"last block at close: I/O error", "write", "temporary", 4, EIO, true, 160, "0003:0019"},
        {"every write short", "write", "temporary", 0, 0, true, 0, ""},
        {"fsync: I/O error", "fsync", "temporary", 1, EIO, true, 160, "0003:0027"},
        {"fsync: disk full", "fsync", "temporary", 1, ENOSPC, false, 101, "0003:0027"},
        {"probe close: I/O error", "close", "QX-HIST.ANS", 1, EIO, true, 160, "0000:0079"},
        {"report close: I/O error", "close", "QX-HIST.ANS", 2, EIO, true, 160, "0000:00A7"},
        {"history close: I/O error", "close", "HISTORY.DAT", 1, EIO, true, 160, "0000:00F2"},
        {"temporary file close: disk full", "close", "temporary", 1, ENOSPC, true, 101,
         "0003:0035"},
        // The history's fstat: its type, then its size before each block.
        {"history type: I/O error", "fstat", "HISTORY.DAT", 1, EIO, true, 162, "0000:006E"},
        {"size before the first block", "fstat", "HISTORY.DAT", 2, EIO, true, 162, "0001:0012"},
        {"size before a later block", "fstat", "HISTORY.DAT", 4, EOVERFLOW, true, 162, "0001:0012"},
        {"report type: refused", "fstat", "QX-HIST.ANS", 1, EACCES, true, 5, "0000:009C"},
        {"report lookup: link loop", "lstat", "QX-HIST.ANS", 1, ELOOP, true, 3, "0000:0084"},
        {"temporary file's mode refused", "fchmod", "temporary", 1, EPERM, true, 5, "0000:00BE"},
        {"rename refused", "rename", "QX-HIST.ANS", 1, EACCES, true, 5, "0003:0043"},
        {"rename: I/O error", "rename", "QX-HIST.ANS", 1, EIO, false, 160, "0003:0043"},
    };
    const std::string history = longHistory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        scratch.write(kHistory, history);
        if (c.reportExisted) {
            scratch.write(kReport, kOldScreen);
        }
        const auto log = scratch.dir().parent_path() / "calls";
        const auto result = qxtest::run(scratch, injecting(c.call, c.file, c.nth, c.error, log));
        ASSERT_TRUE(result.exited) << "signal " << result.status;
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_EQ(result.err, "");

        // The fault reached the program: a case whose call the run no longer
        // makes must not pass as a complete run.
        std::ifstream calls(log);
        const std::string injected = std::string(c.call) + " " + c.file + " ";
        const std::string mark = c.error == 0 ? " short" : " failed";
        int hits = 0;
        for (std::string line; std::getline(calls, line);) {
            if (line.starts_with(injected) && line.ends_with(mark) &&
                (c.nth == 0 || line == injected + std::to_string(c.nth) + mark)) {
                ++hits;
            }
        }
        EXPECT_GE(hits, 1) << "no " << c.call << " on " << c.file << " failed";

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
        seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : kDefaultSweepSeed;
    const int runs = runsText != nullptr ? std::atoi(runsText) : 1000;
    std::printf("sweep seed %llu%s, %d runs (another with QXHIST_SWEEP_SEED=N)\n",
                static_cast<unsigned long long>(seed), seedText != nullptr ? "" : " (the default)",
                runs);

    // libfiu's own wrappers, then the helper's points for the calls those
    // miss (fstat, lstat, fchmod, openat, renameat, linkat, ...). Never
    // unlink: a temporary file that cannot be removed is left behind.
    const std::vector<std::string> points{
        "posix/io/oc/open",    "posix/io/oc/close",       "posix/io/rw/read",
        "posix/io/rw/write",   "posix/io/rw/read/reduce", "posix/io/rw/write/reduce",
        "posix/io/sync/fsync", "posix/io/dir/rename",     "qxhist/open/*",
        "qxhist/fstat/*",      "qxhist/lstat/*",          "qxhist/fchmod/*",
        "qxhist/fchown/*",     "qxhist/rename/*",         "qxhist/link/*",
        "qxhist/listxattr/*",  "qxhist/getxattr/*",       "qxhist/setxattr/*",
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

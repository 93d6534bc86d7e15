// Fault injection: every checked operation made to fail in turn by the
// preloaded helper (nth_call.cpp), then a seeded random sweep with libfiu
// over all of them at once.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform.h"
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

// What the sweep's failing calls fail with: the errors a board's file system
// gives, and some it should not.
constexpr int kSweepErrors[] = {EIO,   ENOSPC, EDQUOT, EFBIG,  EACCES,  EPERM,
                                EROFS, EMFILE, ENFILE, ENOENT, ENOTDIR, ELOOP,
                                EBUSY, EXDEV,  EINVAL, ENODEV, ENXIO,   EOVERFLOW};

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

// Fails the nth `call` on `file` (0: every one) through the preloaded
// `helper`, logging each call it sees to `log`.
RunOptions injecting(const std::string& helper, const std::string& call, const std::string& file,
                     int nth, int error, const std::filesystem::path& log) {
    return RunOptions().withEnvironment({
        preloading(helper),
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
RunOptions randomFaults(const std::string& helper, const std::vector<std::string>& enables,
                        std::uint64_t seed) {
    std::string commands;
    for (const std::string& enable : enables) {
        commands += enable + "\n";
    }
    return RunOptions().withEnvironment({
        preloading(QXHIST_FIU_RUN_PRELOAD " " QXHIST_FIU_POSIX_PRELOAD " " + helper),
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

// Whether `report` is the start of `fresh` written over `old`: what a write
// in place leaves when it stops part-way (the whole of either included).
bool overwrittenInPart(const std::string& report, const std::string& old,
                       const std::string& fresh) {
    for (std::size_t k = 0; k <= fresh.size(); ++k) {
        if (report == fresh.substr(0, k) + (k < old.size() ? old.substr(k) : "")) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(Faults, EachCheckedOperationFailsWithItsNumberAndLocation) {
    using platform::Check;
    // How the board looks before the run, and who runs it. Root in its own
    // directory never writes in place; the board's user, with a hard-linked
    // report, always does.
    // A linked report is a link to screens/QX-HIST.ANS, which the run follows.
    enum class Board { report, noReport, hardLinkedForUser, linkedReport };
    // What the report holds afterwards.
    enum class After { old, fresh, empty, missing };
    struct Case {
        const char* name;
        const char* call;
        const char* file;  // HISTORY.DAT, QX-HIST.ANS, temporary or directory
        int nth;           // 0: every call
        int error;         // 0 with read or write: short calls
        Board board;
        int status;   // 0: a complete run
        Check where;  // for a failed run
        After after;
        bool rootOnly = false;   // a call only a root run makes
        bool noUnnamed = false;  // a file system without unnamed files: the named route
    };
    constexpr Check none = Check::probeCreate;  // unused for complete runs
    const Case cases[] = {
        // Start-up and the probe. The report is opened first by the probe,
        // then (when it existed) for writing, or (when not) to be created.
        {"board's owner unknown", "stat", "directory", 1, EIO, Board::report, 162, Check::identity,
         After::old, true},
        {"probe open refused: run goes on", "open", "QX-HIST.ANS", 1, EACCES, Board::report, 0,
         none, After::fresh},
        {"probe creation refused", "open", "QX-HIST.ANS", 2, EACCES, Board::noReport, 5,
         Check::probeCreate, After::missing},
        {"probe creation: directory gone", "open", "QX-HIST.ANS", 2, ENOENT, Board::noReport, 3,
         Check::probeCreate, After::missing},
        {"probe's link check: I/O error", "fstat", "QX-HIST.ANS", 1, EIO, Board::linkedReport, 162,
         Check::probeCreate, After::old},
        {"probe's link unreadable: I/O error", "readlink", "QX-HIST.ANS", 1, EIO,
         Board::linkedReport, 162, Check::probeCreate, After::old},
        {"probe's way: too many files", "open", "directory", 1, EMFILE, Board::linkedReport, 4,
         Check::probeCreate, After::old},
        // The history.
        {"history open: too many files", "open", "HISTORY.DAT", 1, EMFILE, Board::report, 4,
         Check::historyOpen, After::old},
        {"history open: I/O error", "open", "HISTORY.DAT", 1, EIO, Board::report, 162,
         Check::historyOpen, After::old},
        {"history type: I/O error", "fstat", "HISTORY.DAT", 1, EIO, Board::report, 162,
         Check::historyType, After::old},
        {"probe close: I/O error", "close", "QX-HIST.ANS", 1, EIO, Board::report, 160,
         Check::probeClose, After::old},
        // Choosing the route.
        {"report lookup: I/O error", "lstat", "QX-HIST.ANS", 1, EIO, Board::report, 162,
         Check::reportLookup, After::old},
        {"report lookup, the link's target: I/O error", "lstat", "QX-HIST.ANS", 2, EIO,
         Board::linkedReport, 162, Check::reportLookup, After::old},
        {"directory: too many files", "open", "directory", 1, EMFILE, Board::report, 4,
         Check::reportLookup, After::old},
        {"directory unreadable: not synced, run goes on", "open", "directory", 1, EACCES,
         Board::report, 0, none, After::fresh},
        {"report open for writing refused", "open", "QX-HIST.ANS", 2, EACCES, Board::report, 5,
         Check::reportOpen, After::old},
        {"report type: I/O error", "fstat", "QX-HIST.ANS", 1, EIO, Board::report, 162,
         Check::reportType, After::old},
        {"temporary file: disk full", "open", "temporary", 1, ENOSPC, Board::report, 101,
         Check::tempCreate, After::old},
        {"temporary file: too many files", "open", "temporary", 1, EMFILE, Board::report, 4,
         Check::tempCreate, After::old},
        {"no unnamed files here: a named one, run goes on", "open", "temporary", 1, EOPNOTSUPP,
         Board::report, 0, none, After::fresh},
        {"no temporary file allowed, root may not write in place", "open", "temporary", 1, EACCES,
         Board::report, 5, Check::noRoute, After::old, true},
        {"old report's owner: I/O error", "fstat", "QX-HIST.ANS", 2, EIO, Board::report, 162,
         Check::tempOwner, After::old},
        {"temporary file's mode refused", "fchmod", "temporary", 1, EPERM, Board::report, 5,
         Check::tempOwner, After::old},
        {"attributes: I/O error", "listxattr", "QX-HIST.ANS", 1, EIO, Board::report, 162,
         Check::tempOwner, After::old},
        {"attributes too many to copy, root may not write in place", "listxattr", "QX-HIST.ANS", 1,
         ERANGE, Board::report, 5, Check::noRoute, After::old, true},
        // Without unnamed files, the named temporary file is made at the end.
        {"named at the end: I/O error", "open", "temporary", 1, EIO, Board::report, 162,
         Check::tempCreateLate, After::old, false, true},
        {"named at the end: refused, root may not write in place", "open", "temporary", 1, EACCES,
         Board::report, 5, Check::noRoute, After::old, true, true},
        {"named at the end: its mode refused", "fchmod", "temporary", 1, EPERM, Board::report, 5,
         Check::tempOwner, After::old, false, true},
        {"named at the end: disk full", "write", "temporary", 1, ENOSPC, Board::report, 101,
         Check::tempWrite, After::old, false, true},
        {"named at the end: every write short", "write", "temporary", 0, 0, Board::report, 0, none,
         After::fresh, false, true},
        {"named at the end: fsync fails", "fsync", "temporary", 1, EIO, Board::report, 160,
         Check::tempSync, After::old, false, true},
        {"named at the end: rename fails", "rename", "QX-HIST.ANS", 1, EIO, Board::report, 160,
         Check::replace, After::old, false, true},
        // The scan and the writes.
        {"size before the first block", "fstat", "HISTORY.DAT", 2, EIO, Board::report, 162,
         Check::scanSize, After::old},
        {"size before a later block", "fstat", "HISTORY.DAT", 4, EOVERFLOW, Board::report, 162,
         Check::scanSize, After::old},
        {"first read: I/O error", "read", "HISTORY.DAT", 1, EIO, Board::report, 161,
         Check::scanRead, After::old},
        {"later read: I/O error", "read", "HISTORY.DAT", 3, EIO, Board::report, 161,
         Check::scanRead, After::old},
        {"every read short", "read", "HISTORY.DAT", 0, 0, Board::report, 0, none, After::fresh},
        {"first block: disk full", "write", "temporary", 1, ENOSPC, Board::report, 101,
         Check::reportWrite, After::old},
        {"first block: quota", "write", "temporary", 1, EDQUOT, Board::report, 101,
         Check::reportWrite, After::old},
        {"every write short", "write", "temporary", 0, 0, Board::report, 0, none, After::fresh},
        {"history close: I/O error", "close", "HISTORY.DAT", 1, EIO, Board::report, 160,
         Check::historyClose, After::old},
        {"last block: I/O error", "write", "temporary", 4, EIO, Board::report, 160,
         Check::streamFlush, After::old},
        // Putting the screen in place by rename.
        {"fsync: I/O error", "fsync", "temporary", 1, EIO, Board::report, 160, Check::tempSync,
         After::old},
        {"fsync: disk full, no report before", "fsync", "temporary", 1, ENOSPC, Board::noReport,
         101, Check::tempSync, After::empty},
        {"naming the temporary file: I/O error", "link", "temporary", 1, EIO, Board::report, 160,
         Check::tempName, After::old},
        {"naming refused, root may not write in place", "link", "temporary", 1, EPERM,
         Board::report, 5, Check::replaceBarred, After::old, true},
        {"temporary file close: disk full", "close", "temporary", 1, ENOSPC, Board::report, 101,
         Check::tempClose, After::old},
        {"rename refused, root may not write in place", "rename", "QX-HIST.ANS", 1, EBUSY,
         Board::report, 5, Check::replaceBarred, After::old, true},
        {"rename: I/O error", "rename", "QX-HIST.ANS", 1, EIO, Board::report, 160, Check::replace,
         After::old},
        {"directory sync: I/O error after the rename", "fsync", "directory", 1, EIO, Board::report,
         160, Check::directorySync, After::fresh},
        // Writing in place: the user's hard-linked report.
        {"in place: complete", "fstat", "HISTORY.DAT", 100, EIO, Board::hardLinkedForUser, 0, none,
         After::fresh},
        {"in place: disk full", "write", "QX-HIST.ANS", 1, ENOSPC, Board::hardLinkedForUser, 101,
         Check::inPlaceWrite, After::old},
        {"in place: every write short", "write", "QX-HIST.ANS", 0, 0, Board::hardLinkedForUser, 0,
         none, After::fresh},
        {"in place: trimming fails", "ftruncate", "QX-HIST.ANS", 1, EIO, Board::hardLinkedForUser,
         160, Check::inPlaceTrim, After::fresh},
        {"in place: fsync fails", "fsync", "QX-HIST.ANS", 1, EIO, Board::hardLinkedForUser, 160,
         Check::inPlaceSync, After::fresh},
        {"in place: close fails", "close", "QX-HIST.ANS", 2, EIO, Board::hardLinkedForUser, 160,
         Check::inPlaceClose, After::fresh},
    };
    const std::string history = longHistory();
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && !root) {
            std::printf("skipped, only a root run makes this call: %s\n", c.name);
            continue;
        }
        Scratch scratch;
        scratch.write(kHistory, history);
        std::set<std::string> entries = kBoth;
        RunOptions options;
        if (c.board != Board::noReport) {
            scratch.write(kReport, kOldScreen, 0666);
        }
        if (c.board == Board::linkedReport) {
            std::filesystem::create_directory(scratch.path("screens"));
            std::filesystem::permissions(scratch.path("screens"), std::filesystem::perms(0777));
            std::filesystem::rename(scratch.path(kReport), scratch.path("screens/QX-HIST.ANS"));
            std::filesystem::create_symlink("screens/QX-HIST.ANS", scratch.path(kReport));
            entries.insert("screens");
        }
        if (c.board == Board::hardLinkedForUser) {
            std::filesystem::create_hard_link(scratch.path(kReport), scratch.path("TODAY.ANS"));
            entries.insert("TODAY.ANS");
            options.asUnprivileged();
        }
        // Made beforehand, so that a run as another user can append to it.
        const auto log = scratch.dir().parent_path() / "calls";
        std::ofstream(log).close();
        std::filesystem::permissions(log, std::filesystem::perms(0666));
        options.environment = injecting(scratch.reachable(QXHIST_NTH_CALL_PRELOAD), c.call, c.file,
                                        c.nth, c.error, log)
                                  .environment;
        if (c.noUnnamed) {
            options.environment.push_back("QXFAULT_NO_UNNAMED=1");
        }
        const auto result = qxtest::run(scratch, options);
        ASSERT_TRUE(result.exited) << "signal " << result.status;
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_EQ(result.err, "");

        // The fault reached the program: a case whose call the run no longer
        // makes must not pass as a complete run. (The complete in-place run
        // names a call that never comes, to show the route alone.)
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
        if (c.nth != 100) {
            EXPECT_GE(hits, 1) << "no " << c.call << " on " << c.file << " failed";
        }

        if (c.status == 0) {
            EXPECT_EQ(result.out, "");
        } else {
            char buffer[platform::kFailureMessageSize];
            const auto message = platform::formatFailure(static_cast<std::uint8_t>(c.status),
                                                         platform::locationOf(c.where), buffer);
            EXPECT_EQ(result.out, std::string(message.data(), message.size()));
        }
        if (c.after == After::missing) {
            EXPECT_EQ(scratch.entries(), std::set<std::string>{kHistory});
            continue;
        }
        const std::string expected = c.after == After::old     ? kOldScreen
                                     : c.after == After::fresh ? qxtest::workedExampleScreen()
                                                               : "";
        EXPECT_EQ(scratch.read(kReport), expected);
        if (c.board == Board::hardLinkedForUser) {
            EXPECT_EQ(scratch.read("TODAY.ANS"), expected);
        }
        EXPECT_EQ(scratch.entries(), entries);
    }
}

// Random failure points at random probabilities, run after run. After each:
// exit 0 with the exact new screen, or a listed error number with the old
// report byte for byte (after a write in place, the new screen's start over
// the old; after a failed directory sync, the new screen); no stray file;
// never a signal.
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
    // Short reads and writes come from the helper's points, which halve a
    // call where libfiu's reduce points cut it by an amount no seed repeats.
    const std::vector<std::string> points{
        "posix/io/oc/open",   "posix/io/oc/close",     "posix/io/rw/read",    "posix/io/rw/write",
        "posix/io/rw/pwrite", "posix/io/rw/ftruncate", "posix/io/sync/fsync", "posix/io/dir/rename",
        "qxhist/open/*",      "qxhist/fstat/*",        "qxhist/lstat/*",      "qxhist/fchmod/*",
        "qxhist/fchown/*",    "qxhist/rename/*",       "qxhist/link/*",       "qxhist/listxattr/*",
        "qxhist/getxattr/*",  "qxhist/setxattr/*",     "qxhist/read/*",       "qxhist/write/*",
    };
    const std::set<std::string> shortening{"qxhist/read/*", "qxhist/write/*"};
    const std::set<int> listed{2, 3, 4, 5, 100, 101, 150, 152, 160, 161, 162};
    const std::string history = longHistory();
    std::mt19937_64 random(seed);
    std::map<int, int> tally;
    int faultPoints = 0;
    int messagesCut = 0;
    int failedAfterRename = 0;
    int leftInPart = 0;  // failed writes in place that changed the report
    char locationText[10];
    const platform::Site sync = platform::locationOf(platform::Check::directorySync);
    std::snprintf(locationText, sizeof locationText, "%04X:%04X", sync.segment, sync.offset);
    const std::string directorySyncAt = std::string(" at ") + locationText;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::string> enables;
        std::ostringstream described;
        bool writesFail = false;
        for (const std::string& point : points) {
            if (random() % 3 != 0) {
                continue;
            }
            const double probability = 0.02 + static_cast<double>(random() % 480) / 1000.0;
            // The errno is chosen here, from the seed: left to libfiu it is
            // drawn afresh in every run, and the sweep would not repeat.
            const int error =
                shortening.count(point) != 0 ? 0 : kSweepErrors[random() % std::size(kSweepErrors)];
            enables.push_back("enable_random name=" + point + ",probability=" +
                              std::to_string(probability) + ",failinfo=" + std::to_string(error));
            described << ' ' << point << '@' << probability << '/' << error;
            writesFail = writesFail || point == "posix/io/rw/write" || point == "qxhist/write/*";
            ++faultPoints;
        }
        const std::uint64_t runSeed = random() % 1000000000;
        const std::string where = "seed " + std::to_string(seed) + " run " + std::to_string(run) +
                                  " (FIU_PRNG_SEED=" + std::to_string(runSeed) +
                                  "):" + described.str();
        SCOPED_TRACE(where);

        // One run in four writes in place: the board's user, a hard-linked
        // report.
        const bool inPlace = run % 4 == 3;
        Scratch scratch;
        scratch.write(kHistory, history);
        scratch.write(kReport, kOldScreen, 0666);
        std::set<std::string> entries = kBoth;
        RunOptions options =
            randomFaults(scratch.reachable(QXHIST_NTH_CALL_PRELOAD), enables, runSeed)
                .withTimeout(std::chrono::seconds(30));
        if (inPlace) {
            std::filesystem::create_hard_link(scratch.path(kReport), scratch.path("TODAY.ANS"));
            entries.insert("TODAY.ANS");
            options.asUnprivileged();
        }
        const auto result = qxtest::run(scratch, options);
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
            const std::string report = scratch.read(kReport);
            if (inPlace) {
                // A write in place that fails part-way leaves the new screen's
                // start over the old one's.
                ASSERT_TRUE(overwrittenInPart(report, kOldScreen, qxtest::workedExampleScreen()))
                    << report;
                leftInPart += report != kOldScreen ? 1 : 0;
            } else if (report != kOldScreen) {
                // Only a failed directory sync comes after the rename.
                ASSERT_EQ(report, qxtest::workedExampleScreen());
                ASSERT_TRUE(result.out.find(directorySyncAt) != std::string::npos ||
                            !qxtest::isFailureMessage(result.out, result.status))
                    << result.out;
                ++failedAfterRename;
            }
        }
        if (inPlace) {
            ASSERT_EQ(scratch.read("TODAY.ANS"), scratch.read(kReport));
        }
        ASSERT_EQ(scratch.entries(), entries);
    }
    std::printf("sweep: %d runs, %d failure points enabled; exit statuses:", runs, faultPoints);
    for (const auto& [status, count] : tally) {
        std::printf(" %d:%d", status, count);
    }
    std::printf(
        "; %d messages cut short by failing writes; %d failed after the rename; %d failed "
        "in place with the report changed\n",
        messagesCut, failedAfterRename, leftInPart);
    EXPECT_GT(tally[0], 0) << "no run completed: the sweep is too harsh to show anything";
    EXPECT_GT(runs - tally[0], 0) << "no run failed: the faults did not reach the program";
}

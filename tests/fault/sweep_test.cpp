// Fault injection at random: a seeded sweep with libfiu over every checked
// operation at once, its own POSIX wrappers and the points of the preloaded
// helper (nth_call.cpp).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "long_history.h"
#include "platform.h"
#include "support.h"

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
        qxtest::preloading(QXHIST_FIU_RUN_PRELOAD " " QXHIST_FIU_POSIX_PRELOAD " " + helper),
        // libfiu's open wrapper passes a mode only with O_CREAT, so that an
        // O_TMPFILE file would be made with none at all, and renamed into
        // place so. The helper, behind it, gives such an open the mode an
        // open that creates conventionally asks for (the umask applies).
        "QXFAULT_TMPFILE_MODE=0666",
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

// The run failed writing in place (a refused rename sends a runner that may
// write in place there).
bool failedInPlace(const std::string& out) {
    for (const platform::Check check :
         {platform::Check::inPlaceWrite, platform::Check::inPlaceTrim, platform::Check::inPlaceSync,
          platform::Check::inPlaceClose}) {
        char at[16];
        const platform::Site site = platform::locationOf(check);
        std::snprintf(at, sizeof at, " at %04X:%04X", site.segment, site.offset);
        if (out.find(at) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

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
    const std::string history = qxtest::longHistory();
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
            } else if (report != kOldScreen && failedInPlace(result.out)) {
                ASSERT_NE(::geteuid(), 0u) << "root in its own directory wrote in place";
                ASSERT_TRUE(overwrittenInPart(report, kOldScreen, qxtest::workedExampleScreen()))
                    << report;
                ++leftInPart;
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

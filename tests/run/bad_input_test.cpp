// Things that are not a board's files where the history or the report should
// be, and a process that cannot open them: each gets its documented number,
// never a hang, and the directory as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "listing.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

// A thing that is not a board's file where the history or the report should
// be, or a process that cannot open it: the documented number, nothing on
// standard error, and the directory as it was.
namespace {

struct BadInputCase {
    const char* name;
    std::function<void(const Scratch&)> make;
    int status;
    RunOptions options = {};
    // Under Wine: the Windows build's number, or 0 for a case Wine cannot
    // express (the reason in `why`).
    int windowsStatus = -1;  // -1: as on Linux
    const char* why = "";
};

class BadInputsGetTheirNumberAndLeaveTheReport : public ::testing::TestWithParam<BadInputCase> {};

}  // namespace

TEST_P(BadInputsGetTheirNumberAndLeaveTheReport, Case) {
    const BadInputCase& c = GetParam();
    int status = c.status;
    if (underWine()) {
        if (c.windowsStatus == 0) {
            GTEST_SKIP() << "not expressible under Wine: " << c.why;
        }
        if (c.windowsStatus > 0) {
            // A link loop has no error of its own in Windows' table.
            status = c.windowsStatus;
        }
    }
    Scratch scratch;
    c.make(scratch);
    const auto before = listing(scratch.dir());
    RunOptions options = c.options;
    const auto result = run(scratch, options.withTimeout(std::chrono::seconds(20)));
    fs::permissions(scratch.dir(), fs::perms(0777));
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, status) << result.out << result.err;
    EXPECT_TRUE(isFailureMessage(result.out, status)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(scratch.dir()), before);
}

namespace {

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

const std::string kHistoryBytes = encode(workedExampleDay());

// A board whose history `makeHistory` makes, with an old report beside it.
std::function<void(const Scratch&)> withReport(std::function<void(const Scratch&)> makeHistory) {
    return [=](const Scratch& s) {
        makeHistory(s);
        put(s.path(kReport), kOldScreen);
    };
}

// A board with the worked example's history, whose report `makeReport` makes.
std::function<void(const Scratch&)> withHistory(std::function<void(const Scratch&)> makeReport) {
    return [=](const Scratch& s) {
        put(s.path(kHistory), kHistoryBytes);
        makeReport(s);
    };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Hazards, BadInputsGetTheirNumberAndLeaveTheReport,
    ::testing::Values(
        // The history.
        BadInputCase{
            .name = "history is a directory",
            .make = withReport([](const Scratch& s) { fs::create_directory(s.path(kHistory)); }),
            .status = 5},
        BadInputCase{.name = "history is a FIFO",
                     .make = withReport([](const Scratch& s) {
                         ASSERT_EQ(::mkfifo(s.path(kHistory).c_str(), 0644), 0);
                     }),
                     .status = 5},
        BadInputCase{.name = "history is a device",
                     .make = withReport([](const Scratch& s) {
                         fs::create_symlink("/dev/zero", s.path(kHistory));
                     }),
                     .status = 5},
        BadInputCase{.name = "history is a symbolic-link loop",
                     .make = withReport([](const Scratch& s) {
                         fs::create_symlink("LOOP.DAT", s.path(kHistory));
                         fs::create_symlink(kHistory, s.path("LOOP.DAT"));
                     }),
                     .status = 3,
                     .windowsStatus = 162},
        BadInputCase{.name = "history is a dangling link",
                     .make = withReport([](const Scratch& s) {
                         fs::create_symlink("gone/HISTORY.DAT", s.path(kHistory));
                     }),
                     .status = 2},
        BadInputCase{.name = "history is huge with a partial tail",
                     .make = withReport([](const Scratch& s) {
                         writeSparseHistory(s, 20u << 20, std::string(7, '\0'));
                     }),
                     .status = 100},
        // The report.
        BadInputCase{
            .name = "report is a directory",
            .make = withHistory([](const Scratch& s) { fs::create_directory(s.path(kReport)); }),
            .status = 5},
        BadInputCase{.name = "report is a FIFO",
                     .make = withHistory([](const Scratch& s) {
                         ASSERT_EQ(::mkfifo(s.path(kReport).c_str(), 0666), 0);
                     }),
                     .status = 5},
        BadInputCase{.name = "report links to a device",
                     .make = withHistory([](const Scratch& s) {
                         fs::create_symlink("/dev/null", s.path(kReport));
                     }),
                     .status = 5},
        BadInputCase{.name = "report is a symbolic-link loop",
                     .make = withHistory([](const Scratch& s) {
                         fs::create_symlink("LOOP.ANS", s.path(kReport));
                         fs::create_symlink(kReport, s.path("LOOP.ANS"));
                     }),
                     .status = 3,
                     .windowsStatus = 162},
        // (A report the user may write there is written in place: see the
        // replacement tests.) Root's report, 0644, when a root suite drops
        // to nobody; run as an ordinary user, who cannot change user, the
        // user's own report with no write bit: a user, unlike root, is held
        // to the bits.
        BadInputCase{.name = "report the user may not write, in a directory it may not write",
                     .make = withHistory([](const Scratch& s) {
                         put(s.path(kReport), kOldScreen);
                         fs::permissions(s.path(kReport),
                                         fs::perms(::geteuid() == 0 ? 0644 : 0444));
                         fs::permissions(s.dir(), fs::perms(0555));
                     }),
                     .status = 5,
                     .options = RunOptions().asUnprivileged(),
                     .windowsStatus = 0,
                     .why = "Wine refuses a prefix of another user, and as root it ignores "
                            "file modes"},
        // The process.
        BadInputCase{
            .name = "too few file descriptors for the history",
            .make = withReport([](const Scratch& s) { put(s.path(kHistory), kHistoryBytes); }),
            .status = 4,
            .options = RunOptions().withFileLimit(4),
            .windowsStatus = 0,
            .why = "Wine itself needs descriptors to start"}),
    CaseName());

}  // namespace qxtest

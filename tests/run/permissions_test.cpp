// Who may write the report, and what it keeps: the permissions an ordinary
// user is held to, the report's bits (or the umask for a new one), and a
// report that is a link to the screen elsewhere.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.h"

namespace fs = std::filesystem;
using qxtest::encode;
using qxtest::kBoth;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::RunOptions;
using qxtest::Scratch;

// Run as an unprivileged user, so that permissions hold even in CI as root.
namespace {

// One row of the permission table: the modes the two files start with, and the exit status and
// report contents expected after the run.
struct PermissionCase {
    const char* name;
    unsigned historyMode;
    // Left unset, no report is written beforehand, so the run has to create the file itself.
    std::optional<unsigned> reportMode;  // no report when unset
    int status;
    // Compared on failure too: a refused run must leave the old screen as it was, neither
    // truncated nor partly written.
    std::string reportAfter;
};

class PermissionsAreEnforcedForAnOrdinaryUser : public ::testing::TestWithParam<PermissionCase> {};

}  // namespace

TEST_P(PermissionsAreEnforcedForAnOrdinaryUser, Case) {
    QXHIST_SKIP_UNDER_WINE(
        "Wine refuses a prefix of another user, and as root it ignores file modes");
    const PermissionCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()), c.historyMode);
    if (c.reportMode) {
        scratch.write(kReport, kOldScreen, *c.reportMode);
    }
    const auto result = qxtest::run(scratch, RunOptions().asUnprivileged());
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    // A failure is announced on standard output, so that is where the message is looked for;
    // standard error must stay empty whether the run succeeds or not.
    if (c.status != 0) {
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, c.status)) << result.out;
    } else {
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.read(kReport), c.reportAfter);
    // The directory must hold exactly the history and the report: a leftover temporary file fails
    // this, and so does a missing report in the row that starts without one.
    EXPECT_EQ(scratch.entries(), kBoth);
}

// Each refusal has a single cause: the 0444 report comes with a readable history, and the 0200
// history with a report all may write. 0444 has no write bit and 0200 no read bit for owner, group
// or others, so the outcome does not depend on which of them the unprivileged user counts as.
INSTANTIATE_TEST_SUITE_P(Run, PermissionsAreEnforcedForAnOrdinaryUser,
                         ::testing::Values(PermissionCase{.name = "read-only report",
                                                          .historyMode = 0644,
                                                          .reportMode = 0444,
                                                          .status = 5,
                                                          .reportAfter = kOldScreen},
                                           // The history is only read, so read-only is enough.
                                           PermissionCase{
                                               .name = "read-only history",
                                               .historyMode = 0444,
                                               .reportMode = std::nullopt,
                                               .status = 0,
                                               .reportAfter = qxtest::workedExampleScreen()},
                                           PermissionCase{.name = "unreadable history",
                                                          .historyMode = 0200,
                                                          .reportMode = 0666,
                                                          .status = 5,
                                                          .reportAfter = kOldScreen}),
                         qxtest::CaseName());

TEST(Run, ReportThroughASymbolicLinkReplacesItsTarget) {
    QXHIST_SKIP_UNDER_WINE(
        "the Windows build does not resolve links; Wine shows a Unix link as a plain file");
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    fs::create_directory(scratch.path("screens"));
    // The stream is a temporary, closed at the end of this statement, so the old screen is on disk
    // before the run starts.
    std::ofstream(scratch.path("screens/today.ans"), std::ios::binary) << kOldScreen;
    // A relative target is resolved from the directory that holds the link, not from the working
    // directory.
    fs::create_symlink("screens/today.ans", scratch.path(kReport));

    const auto result = qxtest::run(scratch);
    if (qxtest::othersMayWrite(scratch.dir())) {
        // A mount that shows every directory as 0777 (ntfs-3g's default):
        // a board others may write, where no link is followed.
        EXPECT_EQ(result.status, 5) << result.out;
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, 5)) << result.out;
        EXPECT_TRUE(fs::is_symlink(scratch.path(kReport)));
        EXPECT_EQ(scratch.read("screens/today.ans"), kOldScreen);
        return;
    }
    EXPECT_EQ(result.status, 0) << result.out;
    // A run that renamed its new report over the link would leave a regular file here, even with
    // the right contents.
    EXPECT_TRUE(fs::is_symlink(scratch.path(kReport)));
    EXPECT_EQ(fs::read_symlink(scratch.path(kReport)), "screens/today.ans");
    EXPECT_EQ(scratch.read("screens/today.ans"), qxtest::workedExampleScreen());
    EXPECT_EQ(scratch.entries(), (std::set<std::string>{kHistory, kReport, "screens"}));
    // The entries checked above are those of the board itself, so the target's directory is
    // counted separately: one entry means that no temporary file stayed beside the screen.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(scratch.path("screens")), fs::directory_iterator()),
        1);
}

namespace {

// One row of the mode table: the report's bits before the run, if it exists, the umask the run
// gets, and the bits expected afterwards.
struct ModeCase {
    const char* name;
    std::optional<unsigned> reportMode;  // no report when unset
    mode_t umask;
    unsigned modeAfter;
};

class ReportKeepsItsPermissionsOrFollowsTheUmask : public ::testing::TestWithParam<ModeCase> {};

}  // namespace

TEST_P(ReportKeepsItsPermissionsOrFollowsTheUmask, Case) {
    QXHIST_SKIP_UNDER_WINE("Windows files have ACLs, not mode bits; Wine derives the modes itself");
    const ModeCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    if (c.reportMode) {
        scratch.write(kReport, kOldScreen, *c.reportMode);
    }
    const auto result = qxtest::run(scratch, RunOptions().withUmask(c.umask));
    EXPECT_EQ(result.status, 0) << result.out;
    // The whole permission set is compared, so an added bit fails as well as a lost one.
    EXPECT_EQ(fs::status(scratch.path(kReport)).permissions(), fs::perms(c.modeAfter));
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
}

// The first row tells keeping the bits from applying the umask: 0604 less 077 would be 0600, as
// would a new file's 0666 less 077. In the second, 027 takes write from the group and everything
// from others, so 0666 becomes 0640.
INSTANTIATE_TEST_SUITE_P(Run, ReportKeepsItsPermissionsOrFollowsTheUmask,
                         ::testing::Values(ModeCase{.name = "existing report keeps its bits",
                                                    .reportMode = 0604,
                                                    .umask = 077,
                                                    .modeAfter = 0604},
                                           ModeCase{.name = "new report: 0666 less the umask",
                                                    .reportMode = std::nullopt,
                                                    .umask = 027,
                                                    .modeAfter = 0640}),
                         qxtest::CaseName());

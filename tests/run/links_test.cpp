// Links that someone other than the board planted: a symbolic link on the
// way to the report or the history is followed only when it belongs to the
// runner, to the owner of the directory that holds it, or to root; and a root
// run in its own directory reads no hard-linked history.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "board_users.h"
#include "support.h"

namespace fs = std::filesystem;
using boardusers::bbsHome;
using boardusers::Home;
using boardusers::kBbs;
using boardusers::kBbsGroup;
using boardusers::kCosysop;
using boardusers::kProfile;
using boardusers::kRunners;
using boardusers::kSecret;
using boardusers::Runner;
using boardusers::RunnerCase;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::Scratch;

namespace {

void expectRefused(const qxtest::RunResult& result) {
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_TRUE(qxtest::isFailureMessage(result.out, 5)) << result.out;
}

}  // namespace

namespace {

class ACosysopsReportLinkIsNotFollowed : public ::testing::TestWithParam<RunnerCase> {};
class ACosysopsHistoryLinkIsNotRead : public ::testing::TestWithParam<RunnerCase> {};

}  // namespace

// The co-sysop makes the screen a link to bbs's .profile and writes a history
// whose date is a command: neither bbs's own run nor root's follows it.
TEST_P(ACosysopsReportLinkIsNotFollowed, Case) {
    BOARDUSERS_NEED_ROOT();
    Scratch scratch;
    const Home home = bbsHome(scratch);
    boardusers::sharedBoard(scratch);
    fs::remove(scratch.path(kReport));
    boardusers::makeLink(home.profile, scratch.path(kReport), kCosysop, kBbsGroup);
    const std::string history = qxtest::encode(qxtest::Day{";/srv/a;", {1, 2, 3, 4, 5, 6, 7, 8}});
    boardusers::writeFile(scratch.path(kHistory), history, 0664, kCosysop, kBbsGroup);
    const auto before = scratch.entries();

    expectRefused(qxtest::run(scratch, boardusers::optionsFor(GetParam().runner)));
    EXPECT_EQ(boardusers::readFile(home.profile), kProfile);
    EXPECT_EQ(fs::read_symlink(scratch.path(kReport)), home.profile);
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.dir), fs::directory_iterator()), 2);
}

// The co-sysop makes the history a link to bbs's private file: it is not
// read, and the screen everyone can read stays as it was.
TEST_P(ACosysopsHistoryLinkIsNotRead, Case) {
    BOARDUSERS_NEED_ROOT();
    Scratch scratch;
    const Home home = bbsHome(scratch);
    boardusers::sharedBoard(scratch);
    fs::remove(scratch.path(kHistory));
    boardusers::makeLink(home.secret, scratch.path(kHistory), kCosysop, kBbsGroup);
    const auto before = scratch.entries();

    expectRefused(qxtest::run(scratch, boardusers::optionsFor(GetParam().runner)));
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
    EXPECT_EQ(scratch.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(PlantedLinks, ACosysopsReportLinkIsNotFollowed,
                         ::testing::ValuesIn(kRunners), qxtest::CaseName());
INSTANTIATE_TEST_SUITE_P(PlantedLinks, ACosysopsHistoryLinkIsNotRead, ::testing::ValuesIn(kRunners),
                         qxtest::CaseName());

namespace {

// The report links to screens/QX.ANS, and `screens` links to the board
// user's screens directory; who owns each link, who runs, and whether the
// shared board is sticky. In a board that is not, any member may have
// renamed any link into its name, so none is followed.
struct OwnLinkCase {
    const char* name;
    Runner runner;
    uid_t screensLinkOwner;  // owner of the `screens` link in the board
    uid_t reportLinkOwner;
    bool sticky;
    int status;
};
const OwnLinkCase kOwnLinks[] = {
    {"bbs's links, bbs's run", Runner::bbs, kBbs, kBbs, true, 0},
    {"bbs's links, root's run", Runner::root, kBbs, kBbs, true, 0},
    {"a sysop's root-owned link, bbs's run", Runner::bbs, 0, kBbs, true, 0},
    {"the co-sysop's link on the way, bbs's run", Runner::bbs, kCosysop, kBbs, true, 5},
    {"the co-sysop's link on the way, root's run", Runner::root, kCosysop, kBbs, true, 5},
    {"the co-sysop's report link to bbs's screen, root's run", Runner::root, kBbs, kCosysop, true,
     5},
    {"bbs's links in a board not sticky, bbs's run", Runner::bbs, kBbs, kBbs, false, 5},
    {"bbs's links in a board not sticky, root's run", Runner::root, kBbs, kBbs, false, 5},
    {"a root-owned link in a board not sticky, bbs's run", Runner::bbs, 0, kBbs, false, 5},
};

class TheBoardsOwnLinksAreStillFollowed : public ::testing::TestWithParam<OwnLinkCase> {};

}  // namespace

// In a sticky shared board the board's own links keep working, and so do a
// sysop's root-owned ones; the same link made by the co-sysop is refused, and
// so is every link in a board that is not sticky.
TEST_P(TheBoardsOwnLinksAreStillFollowed, Case) {
    BOARDUSERS_NEED_ROOT();
    const OwnLinkCase& c = GetParam();
    Scratch scratch;
    const fs::path data = scratch.dir().parent_path() / "bbsdata";
    boardusers::makeDirectory(data, 0755, kBbs, kBbs);
    boardusers::makeDirectory(data / "screens", 0755, kBbs, kBbs);
    const fs::path target = data / "screens" / "QX.ANS";
    boardusers::writeFile(target, kOldScreen, 0644, kBbs, kBbs);
    boardusers::sharedBoard(scratch, c.sticky);
    fs::remove(scratch.path(kReport));
    boardusers::makeLink(data / "screens", scratch.path("screens"), c.screensLinkOwner, kBbsGroup);
    boardusers::makeLink("screens/QX.ANS", scratch.path(kReport), c.reportLinkOwner, kBbsGroup);
    const auto before = scratch.entries();

    const auto result = qxtest::run(scratch, boardusers::optionsFor(c.runner));
    EXPECT_EQ(result.status, c.status) << result.out;
    if (c.status == 0) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(boardusers::readFile(target), qxtest::workedExampleScreen());
    } else {
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, c.status)) << result.out;
        EXPECT_EQ(boardusers::readFile(target), kOldScreen);
    }
    EXPECT_TRUE(fs::is_symlink(scratch.path(kReport)));
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "screens"), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(PlantedLinks, TheBoardsOwnLinksAreStillFollowed,
                         ::testing::ValuesIn(kOwnLinks), qxtest::CaseName());

// Where the kernel lets users hard-link files they cannot read (its default,
// fs.protected_hardlinks=0), a board user with write access to a board
// directory of root's hard-links a root-only file as the history. Root's run
// refuses it, as it refuses such a report, and reads nothing.
TEST(PlantedLinks, RootReadsNoHardLinkedHistoryInItsOwnDirectory) {
    BOARDUSERS_NEED_ROOT();
    Scratch scratch;  // the board: root's, writable by all
    fs::permissions(scratch.dir(), fs::perms(0777));
    const fs::path secret = scratch.dir().parent_path() / "root-only";
    boardusers::writeFile(secret, kSecret, 0600, 0, 0);
    boardusers::writeFile(scratch.path(kReport), kOldScreen, 0644, 0, 0);
    {
        const boardusers::ProtectedHardlinks unprotected("0");
        if (!unprotected.unavailable().empty()) {
            GTEST_SKIP() << unprotected.unavailable();
        }
        ASSERT_EQ(boardusers::linkAs(kBbs, secret, scratch.path(kHistory)), 0)
            << "the user could not plant the link";
    }
    ASSERT_EQ(fs::hard_link_count(secret), 2u);
    const auto before = scratch.entries();

    expectRefused(qxtest::run(scratch));
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_EQ(boardusers::readFile(secret), kSecret);
}

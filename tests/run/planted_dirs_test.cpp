// Links that reach the run by another way than their own name: a directory
// a co-sysop put in place of one of the board's, whose owner he is and whose
// links he makes; and a link of root's given a second name in root's board.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board_users.h"
#include "support.h"

namespace fs = std::filesystem;
using boardusers::kBbs;
using boardusers::kBbsGroup;
using boardusers::kCosysop;
using boardusers::Runner;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::Scratch;

namespace {

constexpr const char* kProfile = "PATH=/usr/bin:/bin\nexport PATH\n";
// 50 bytes: two whole records, so that a run that reads it completes.
constexpr const char* kSecret = "bbs's private notes, line 1.\nPASSWORD=hunter2-xyz!";

// Which of the board's files goes through a directory of its own.
enum class Through { report, history };

struct PlantedDirectoryCase {
    const char* name;
    Through through;
    Runner runner;
};
const PlantedDirectoryCase kPlantedDirectories[] = {
    {"the report, bbs's run", Through::report, Runner::bbs},
    {"the report, root's run", Through::report, Runner::root},
    {"the history, bbs's run", Through::history, Runner::bbs},
    {"the history, root's run", Through::history, Runner::root},
};

class ACosysopsDirectoryVouchesForNoLink : public ::testing::TestWithParam<PlantedDirectoryCase> {};

}  // namespace

// The board keeps its screen in screens/ and its history in data/, through
// links of its own. The co-sysop may rename entries of the shared board: he
// puts a directory of his in place of one of them, holding his own link to a
// file of bbs's. That link is his and so is the directory that holds it;
// neither bbs's run nor root's follows it.
TEST_P(ACosysopsDirectoryVouchesForNoLink, Case) {
    BOARDUSERS_NEED_ROOT();
    const PlantedDirectoryCase& c = GetParam();
    Scratch scratch;
    const fs::path home = scratch.dir().parent_path() / "home-bbs";
    boardusers::makeDirectory(home, 0755, kBbs, kBbs);
    boardusers::writeFile(home / ".profile", kProfile, 0644, kBbs, kBbs);
    boardusers::writeFile(home / "private.txt", kSecret, 0600, kBbs, kBbs);
    boardusers::sharedBoard(scratch, true);
    const bool report = c.through == Through::report;
    const std::string sub = report ? "screens" : "data";
    const std::string file = report ? kReport : kHistory;
    fs::remove(scratch.path(file));
    boardusers::makeLink(sub + "/" + file, scratch.path(file), kBbs, kBbsGroup);
    boardusers::makeDirectory(scratch.path(sub), 02755, kCosysop, kBbsGroup);
    boardusers::makeLink(home / (report ? ".profile" : "private.txt"), scratch.path(sub) / file,
                         kCosysop, kBbsGroup);
    const auto before = scratch.entries();

    const auto result = qxtest::run(scratch, boardusers::optionsFor(c.runner));
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_TRUE(qxtest::isFailureMessage(result.out, 5)) << result.out;
    EXPECT_EQ(boardusers::readFile(home / ".profile"), kProfile);
    if (!report) {
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
    }
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path(sub)), fs::directory_iterator()),
              1);
}

INSTANTIATE_TEST_SUITE_P(PlantedLinks, ACosysopsDirectoryVouchesForNoLink,
                         ::testing::ValuesIn(kPlantedDirectories), qxtest::CaseName());

namespace {

// Another user's directory, which only root could have made for him: his
// link in it is his to make, and the board points its screen there. Where
// it is sticky the kernel's rule believes its owner's link; where it is not,
// its owner may have renamed anything into that name.
struct TheirDirectoryCase {
    const char* name;
    unsigned mode;
    int status;
};
const TheirDirectoryCase kTheirDirectories[] = {
    {"sticky", 01755, 0},
    {"not sticky", 0755, 5},
};

class AUsersLinkInThatUsersOwnDirectory : public ::testing::TestWithParam<TheirDirectoryCase> {};

}  // namespace

TEST_P(AUsersLinkInThatUsersOwnDirectory, Case) {
    BOARDUSERS_NEED_ROOT();
    const TheirDirectoryCase& c = GetParam();
    Scratch scratch;
    const fs::path data = scratch.dir().parent_path() / "bbsdata";
    const fs::path theirs = scratch.dir().parent_path() / "cosysop";
    boardusers::makeDirectory(data, 0755, kBbs, kBbs);
    boardusers::writeFile(data / "QX.ANS", kOldScreen, 0644, kBbs, kBbs);
    boardusers::makeDirectory(theirs, c.mode, kCosysop, kCosysop);
    boardusers::makeLink(data / "QX.ANS", theirs / "QX.ANS", kCosysop, kCosysop);
    boardusers::sharedBoard(scratch, true);
    fs::remove(scratch.path(kReport));
    boardusers::makeLink(theirs / "QX.ANS", scratch.path(kReport), kBbs, kBbsGroup);

    const auto result = qxtest::run(scratch, boardusers::optionsFor(Runner::bbs));
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_EQ(boardusers::readFile(data / "QX.ANS"),
              c.status == 0 ? qxtest::workedExampleScreen() : kOldScreen);
    if (c.status == 0) {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, c.status)) << result.out;
    }
    EXPECT_TRUE(fs::is_symlink(theirs / "QX.ANS"));
}

INSTANTIATE_TEST_SUITE_P(PlantedLinks, AUsersLinkInThatUsersOwnDirectory,
                         ::testing::ValuesIn(kTheirDirectories), qxtest::CaseName());

namespace {

class ARootLinkWithASecondNameIsNotFollowed
    : public ::testing::TestWithParam<PlantedDirectoryCase> {};

const PlantedDirectoryCase kSecondNames[] = {
    {"as the report", Through::report, Runner::root},
    {"as the history", Through::history, Runner::root},
};

}  // namespace

// Where the kernel lets users hard-link what they do not own
// (fs.protected_hardlinks=0), a board user gives a link of root's that points
// into a root-only directory (as /etc/localtime points into zoneinfo) a
// second name in root's board. Root's run follows root's links, but not
// that one: it neither writes the file nor reads it.
TEST_P(ARootLinkWithASecondNameIsNotFollowed, Case) {
    BOARDUSERS_NEED_ROOT();
    const bool report = GetParam().through == Through::report;
    Scratch scratch;  // the board: root's, writable by all
    fs::permissions(scratch.dir(), fs::perms(0777));
    const fs::path rootOnly = scratch.dir().parent_path() / "root-only";
    boardusers::makeDirectory(rootOnly, 0700, 0, 0);
    boardusers::writeFile(rootOnly / "secret", kSecret, 0600, 0, 0);
    const fs::path rootsLink = scratch.dir().parent_path() / "localtime";
    boardusers::makeLink(rootOnly / "secret", rootsLink, 0, 0);
    scratch.write(kHistory, qxtest::encode(qxtest::workedExampleDay()));
    scratch.write(kReport, kOldScreen);
    const std::string planted = report ? kReport : kHistory;
    fs::remove(scratch.path(planted));
    {
        const boardusers::ProtectedHardlinks unprotected("0");
        if (!unprotected.unavailable().empty()) {
            GTEST_SKIP() << unprotected.unavailable();
        }
        ASSERT_EQ(boardusers::linkAs(kBbs, rootsLink, scratch.path(planted)), 0)
            << "the user could not plant the link";
    }
    struct stat info {};
    ASSERT_EQ(::lstat(scratch.path(planted).c_str(), &info), 0);
    ASSERT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(info.st_nlink, 2u);
    const auto before = scratch.entries();

    const auto result = qxtest::run(scratch);
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_TRUE(qxtest::isFailureMessage(result.out, 5)) << result.out;
    EXPECT_EQ(boardusers::readFile(rootOnly / "secret"), kSecret);
    if (!report) {
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
    }
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(rootOnly), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(PlantedLinks, ARootLinkWithASecondNameIsNotFollowed,
                         ::testing::ValuesIn(kSecondNames), qxtest::CaseName());

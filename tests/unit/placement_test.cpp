// The rule by placement, on directory and file facts made up for each case:
// how a directory is judged, what an entry or a way up becomes, which links
// are followed, and which files count as planted or as hidden from those
// who could have put them there.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "linux/placer.h"
#include "support.h"

namespace qxtest {

using platform::port::Place;
using platform::port::Placement;
using platform::port::Placer;

namespace {

// The effective user id, the one the system checks file access against; the made-up owners below
// are set relative to it.
const uid_t kMe = ::geteuid();
// Neither the runner nor root.
const uid_t kOther = kMe + 4242;
constexpr gid_t kNoSuchGroup = 0x7ffffff0;  // no account has it, nor a group entry

// Fields not set here stay zero, size, device and inode among them, so a case can rest only on
// owner, group, type, permissions and link count.
struct stat facts(uid_t uid, gid_t gid, mode_t mode, nlink_t links = 1) {
    struct stat info {};
    info.st_uid = uid;
    info.st_gid = gid;
    info.st_mode = mode;
    info.st_nlink = links;
    return info;
}

// Makes a Place directly, without judge(), so that a case can pair any placement with any owner.
// The mode is 0755 whatever the placement; sharedByGroup() and writableByAll() overwrite it where
// the permission bits matter.
Place placeOf(Placement placement, uid_t owner, bool vouches = true, bool inherited = false) {
    Place place;
    place.placement = placement;
    place.info = facts(owner, kNoSuchGroup, S_IFDIR | 0755);
    place.ownerVouches = vouches;
    place.inherited = inherited;
    return place;
}

struct JudgeCase {
    const char* name;
    uid_t owner;
    mode_t mode;
    Placement placement;
};
const JudgeCase kJudged[] = {
    {"the runner's, only it writes", kMe, 0755, Placement::own},
    {"root's, only root writes", 0, 0755, Placement::own},
    {"another user's", kOther, 0755, Placement::open},
    {"the runner's, anyone writes", kMe, 0777, Placement::open},
    {"the runner's, anyone writes, sticky", kMe, 01777, Placement::sticky},
    {"another user's, sticky", kOther, 01755, Placement::sticky},
    // Who is in a group cannot be told (gshadow, group passwords, login
    // modules, directory services): a group that may write it is others,
    // as are the users and groups an ACL names, where its mask has w.
    {"the runner's, its group writes, a group nobody is in", kMe, 0775, Placement::open},
    {"root's, its group writes", 0, 02775, Placement::open},
    {"the runner's, its group writes, sticky", kMe, 01775, Placement::sticky},
};

class ADirectoryIsJudged : public ::testing::TestWithParam<JudgeCase> {};

}  // namespace

TEST_P(ADirectoryIsJudged, Case) {
    const JudgeCase& c = GetParam();
    Placer placer;
    const auto info = facts(c.owner, kNoSuchGroup, S_IFDIR | c.mode);
    EXPECT_EQ(placer.judge(info).placement, c.placement);
}

INSTANTIATE_TEST_SUITE_P(Placement, ADirectoryIsJudged, ::testing::ValuesIn(kJudged), CaseName());

// A group others are in: nobody's, where it is an account's primary group.
TEST(Placement, AGroupWritableDirectoryIsSharedWhenOthersAreInTheGroup) {
    const struct stat home = facts(kMe, 65534, S_IFDIR | 0775);
    std::ifstream passwd("/etc/passwd");
    bool nobody = false;
    for (std::string line; std::getline(passwd, line);) {
        nobody = nobody || (line.find(":65534:65534:") != std::string::npos && kMe != 65534);
    }
    if (!nobody) {
        GTEST_SKIP() << "no account with uid and gid 65534 in /etc/passwd to share the group";
    }
    Placer placer;
    EXPECT_EQ(placer.judge(home).placement, Placement::open);
}

namespace {

struct LinkCase {
    const char* name;
    Place in;
    uid_t linkOwner;
    nlink_t links;
    bool rootRights;
    bool followed;
};
// Who can change the directory decides first: where only the runner writes, another user's link is
// followed, and where others rename, not even root's is. In a sticky directory the link must be
// the runner's, or the directory owner's if ownerVouches is set. With rootRights the rule is
// stricter: in root's own directory another user's link is refused, and root's link passes with
// one name but not with two.
const LinkCase kLinks[] = {
    {"anyone's, where only the runner writes", placeOf(Placement::own, kMe), kOther, 1, false,
     true},
    {"another's, in a sticky directory of the runner's", placeOf(Placement::sticky, kMe), kOther, 1,
     false, false},
    {"the runner's, in a sticky directory", placeOf(Placement::sticky, kOther), kMe, 1, false,
     true},
    {"the owner's, in a sticky directory that vouches", placeOf(Placement::sticky, kOther), kOther,
     1, false, true},
    {"the owner's, in a sticky directory that does not vouch",
     placeOf(Placement::sticky, kOther, false), kOther, 1, false, false},
    {"the runner's, where others rename", placeOf(Placement::open, kMe), kMe, 1, false, false},
    {"root's, where others rename", placeOf(Placement::open, kMe), 0, 1, false, false},
    {"another's, for root keeping its rights", placeOf(Placement::own, 0), kOther, 1, true, false},
    {"root's with a second name, for root keeping its rights", placeOf(Placement::own, 0), 0, 2,
     true, false},
    {"root's with one name, for root keeping its rights", placeOf(Placement::own, 0), 0, 1, true,
     true},
};

class ALinkIsFollowed : public ::testing::TestWithParam<LinkCase> {};

}  // namespace

TEST_P(ALinkIsFollowed, Case) {
    const LinkCase& c = GetParam();
    Placer placer;
    // Linux gives symbolic links the mode 0777 whatever their use, so the owner and the link count
    // carry the case.
    const auto link = facts(c.linkOwner, kNoSuchGroup, S_IFLNK | 0777, c.links);
    EXPECT_EQ(placer.mayFollow(c.in, link, c.rootRights), c.followed ? 0 : EACCES);
}

INSTANTIATE_TEST_SUITE_P(Placement, ALinkIsFollowed, ::testing::ValuesIn(kLinks), CaseName());

namespace {

// The directory being left is given as a whole Place, the one entered only by owner and mode. A
// step up to the parent is marked, because it follows other rules than a step down.
struct EntryCase {
    const char* name;
    Place from;
    uid_t owner;  // of the directory entered
    mode_t mode;
    bool up;
    Placement placement;
    bool inherited;
};
// A step down from an open directory stays open and is marked inherited, even into the runner's
// own 0755 one, because others can rename that entry. From a sticky one, the runner's entry
// becomes own and another's becomes open. A step up goes by the parent's facts, but a sticky
// parent stays sticky only if the directory left was the runner's. A Place that was already
// inherited remains so on the way up: the runner's 0755 parent is still open.
const EntryCase kEntries[] = {
    {"the runner's, from its own", placeOf(Placement::own, kMe), kMe, 0755, false, Placement::own,
     false},
    {"the runner's, from one others rename in", placeOf(Placement::open, kMe), kMe, 0755, false,
     Placement::open, true},
    {"another's, from a sticky one", placeOf(Placement::sticky, kMe), kOther, 0755, false,
     Placement::open, true},
    {"the runner's, from a sticky one", placeOf(Placement::sticky, kOther), kMe, 0755, false,
     Placement::own, false},
    {"up into one others rename in", placeOf(Placement::own, kMe), kMe, 0777, true, Placement::open,
     true},
    {"up into a sticky one, from another's", placeOf(Placement::own, kOther), kMe, 01777, true,
     Placement::open, true},
    {"up into a sticky one, from the runner's", placeOf(Placement::own, kMe), kMe, 01777, true,
     Placement::sticky, false},
    {"up into the runner's own", placeOf(Placement::own, kOther), kMe, 0755, true, Placement::own,
     false},
    {"up from one reached where others rename", placeOf(Placement::open, kMe, false, true), kMe,
     0755, true, Placement::open, true},
};

class AnEntryBecomes : public ::testing::TestWithParam<EntryCase> {};

}  // namespace

TEST_P(AnEntryBecomes, Case) {
    const EntryCase& c = GetParam();
    Placer placer;
    const Place next = placer.enter(c.from, facts(c.owner, kNoSuchGroup, S_IFDIR | c.mode), c.up);
    EXPECT_EQ(next.placement, c.placement);
    EXPECT_EQ(next.inherited, c.inherited);
}

INSTANTIATE_TEST_SUITE_P(Placement, AnEntryBecomes, ::testing::ValuesIn(kEntries), CaseName());

namespace {

struct FileCase {
    const char* name;
    Place in;
    struct stat file;
    bool planted;
    bool hidden;
};

Place sharedByGroup() {
    Place place = placeOf(Placement::open, kMe);
    place.info.st_mode = S_IFDIR | 02775;
    return place;
}

Place writableByAll() {
    Place place = placeOf(Placement::open, kMe);
    place.info.st_mode = S_IFDIR | 0777;
    return place;
}

const FileCase kFiles[] = {
    {"two names where only the runner writes", placeOf(Placement::own, kMe),
     facts(kOther, kNoSuchGroup, S_IFREG | 0600, 2), false, false},
    {"two names where others rename", writableByAll(), facts(kMe, kNoSuchGroup, S_IFREG | 0644, 2),
     true, false},
    {"one name, readable by all, where all rename", writableByAll(),
     facts(kOther, kNoSuchGroup, S_IFREG | 0644), false, false},
    {"one name, the owner's alone, where all rename", writableByAll(),
     facts(kOther, kNoSuchGroup, S_IFREG | 0600), false, true},
    {"the group's to read, where the group renames", sharedByGroup(),
     facts(kMe, kNoSuchGroup, S_IFREG | 0640), false, false},
    {"the owner's alone, where the group renames", sharedByGroup(),
     facts(kMe, kNoSuchGroup, S_IFREG | 0600), false, true},
    {"another group's, where the group renames", sharedByGroup(),
     facts(kMe, kNoSuchGroup - 1, S_IFREG | 0640), false, true},
    {"the owner's alone, in a directory another user owns", placeOf(Placement::open, kOther),
     facts(kMe, kNoSuchGroup - 1, S_IFREG | 0600), false, true},
    {"the group's, below one others rename in", placeOf(Placement::open, kMe, false, true),
     facts(kMe, kNoSuchGroup, S_IFREG | 0640), false, true},
    // Another user who owns the directory may not be in its group: he reads
    // by the user bits where the file is his, else by the other bits.
    {"the group's, in a directory another user owns", placeOf(Placement::open, kOther),
     facts(kMe, kNoSuchGroup, S_IFREG | 0640), false, true},
    {"the owner's alone, in a directory that owner shares", placeOf(Placement::open, kOther),
     facts(kOther, kNoSuchGroup - 1, S_IFREG | 0600), false, false},
    {"anyone's, in a directory another user owns", placeOf(Placement::open, kOther),
     facts(kMe, kNoSuchGroup - 1, S_IFREG | 0644), false, false},
};

class AFileIsBelieved : public ::testing::TestWithParam<FileCase> {};

}  // namespace

TEST_P(AFileIsBelieved, Case) {
    const FileCase& c = GetParam();
    Placer placer;
    EXPECT_EQ(placer.planted(c.in, c.file), c.planted);
    // The directory's ACL, where it is asked for, is a real one's with none.
    const auto dir = std::filesystem::temp_directory_path();
    EXPECT_EQ(placer.hidden(c.in, c.file, -1, -1, dir.c_str()), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(Placement, AFileIsBelieved, ::testing::ValuesIn(kFiles), CaseName());

// In a sticky directory a second name is the kernel's to allow: believed
// only where fs.protected_hardlinks is 1.
TEST(Placement, ASecondNameInAStickyDirectoryFollowsTheKernelsSetting) {
    // The black-box suites change the setting for a while, under this lock:
    // held here, it cannot change between the read and the judgement.
    const int lock = ::open("/tmp/qxhist-protected-hardlinks.lock",
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A shared lock, so that several readers can hold it at once. If the file cannot be opened,
    // the test goes on without it.
    if (lock >= 0) {
        ::flock(lock, LOCK_SH);
    }
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    std::string value;
    // If the setting cannot be read, the value stays empty, which is not "1", so the file is then
    // expected to count as planted.
    std::getline(setting, value);
    Placer placer;
    const auto file = facts(kMe, kNoSuchGroup, S_IFREG | 0644, 2);
    EXPECT_EQ(placer.planted(placeOf(Placement::sticky, kMe), file), value != "1") << value;
    // Closing the descriptor lets go of the lock, so it has to come after the judgement. A failed
    // EXPECT does not leave the test, so this is reached either way.
    if (lock >= 0) {
        ::close(lock);
    }
}

// Where another user owns the directory and its group writes too, the group
// counts among those who could have put a file there, and so does the owner,
// who may not be in the group: a file both must read by its bits.
TEST(Placement, AnotherUsersGroupWritableDirectoryCountsItsGroup) {
    Placer placer;
    const Place board = placer.judge(facts(kOther, kNoSuchGroup, S_IFDIR | 02775));
    ASSERT_EQ(board.placement, Placement::open);
    const auto dir = std::filesystem::temp_directory_path();
    EXPECT_FALSE(
        placer.hidden(board, facts(kMe, kNoSuchGroup, S_IFREG | 0644), -1, -1, dir.c_str()));
    EXPECT_TRUE(
        placer.hidden(board, facts(kMe, kNoSuchGroup, S_IFREG | 0640), -1, -1, dir.c_str()));
    EXPECT_TRUE(
        placer.hidden(board, facts(kMe, kNoSuchGroup, S_IFREG | 0604), -1, -1, dir.c_str()));
    EXPECT_FALSE(
        placer.hidden(board, facts(kOther, kNoSuchGroup, S_IFREG | 0640), -1, -1, dir.c_str()));
}

namespace {

struct WayUpCase {
    const char* name;
    mode_t parentMode;  // the runner's, above the runner's 0755 working directory
    bool othersCouldHavePutIt;
};
const WayUpCase kWaysUp[] = {
    {"below the runner's own", 0755, false},
    {"below one anyone writes", 0777, true},
    {"below one its group writes", 02775, true},
    {"below a sticky one anyone writes", 01777, false},
    {"below a sticky one its group writes", 03775, false},
};

class TheWayUpIsJudged : public ::testing::TestWithParam<WayUpCase> {};

}  // namespace

// The working directory, walked up from by `..` to the root: a real tree,
// below the temporary directory (which is sticky, or the runner's).
TEST_P(TheWayUpIsJudged, Case) {
    const WayUpCase& c = GetParam();
    const auto tree =
        std::filesystem::temp_directory_path() / ("qxhist-way-up-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tree / "board");
    ASSERT_EQ(::chmod(tree.c_str(), c.parentMode), 0);
    ASSERT_EQ(::chmod((tree / "board").c_str(), 0755), 0);
    const int back = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    ASSERT_EQ(::chdir((tree / "board").c_str()), 0);
    const bool verdict = platform::port::wayUpLetsOthersIn({.user = kMe});
    EXPECT_EQ(::fchdir(back), 0);
    ::close(back);
    std::filesystem::remove_all(tree);
    EXPECT_EQ(verdict, c.othersCouldHavePutIt);
}

INSTANTIATE_TEST_SUITE_P(Placement, TheWayUpIsJudged, ::testing::ValuesIn(kWaysUp), CaseName());

}  // namespace qxtest

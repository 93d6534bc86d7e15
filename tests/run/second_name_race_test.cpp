// A second name raced in and out of root's board. Where the kernel lets
// users hard-link what they may not read (fs.protected_hardlinks=0), the
// co-sysop gives a root-only file, or a link of root's into a root-only
// directory, a second name in a board of root's that he may write, and takes
// it away again, in a tight loop (the name racer), while root runs again and
// again. A check of the name that the use does not confirm loses that race.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "boards.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// The racer, as the co-sysop (in the board's group), until it goes out of
// scope.
class NameRacer : public RacingChild {
  public:
    NameRacer(const fs::path& file, const fs::path& name)
        : RacingChild([&] {
              const std::string uid = std::to_string(kCosysop);
              const std::string groups = std::to_string(kCosysop) + "," + std::to_string(kBbsGroup);
              ::execl(QXHIST_NAME_RACER, QXHIST_NAME_RACER, uid.c_str(), groups.c_str(),
                      file.c_str(), name.c_str(), static_cast<char*>(nullptr));
          }) {}
};

struct RaceCase {
    const char* name;
    std::string raced;  // the board's name the racer gives the file
    // The board is root:root 0755 and an ACL entry lets the co-sysop write
    // it, and the file is 0640: root's group, which is the board's, may read
    // it by its bits, and only the link count could tell it apart.
    bool sharedByAcl = false;
};
const RaceCase kRaces[] = {
    {"a root-only file as the history", kHistory},
    {"a link of root's into a root-only directory as the report", kReport},
    {"a file of root's group as the history of a board an ACL shares", kHistory, true}};

class ASecondNameRacedInAndOutFoolsNoRootRun : public ::testing::TestWithParam<RaceCase> {};

}  // namespace

TEST_P(ASecondNameRacedInAndOutFoolsNoRootRun, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    const bool history = GetParam().raced == kHistory;
    const bool acl = GetParam().sharedByAcl;
    if (acl && ::system("setfacl --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    }
    Scratch scratch;
    const fs::path outside = scratch.dir().parent_path();
    const fs::path rootOnly = outside / "root-only";
    makeDirectory(rootOnly, 0700, 0, 0);
    // The history's file must be reachable by name to be linked; the
    // report's is reached through root's link.
    const fs::path secret = history ? outside / "shadow" : rootOnly / "secret";
    const unsigned secretMode = acl ? 0640 : 0600;
    writeFile(secret, kSecret, secretMode, 0, 0);
    const fs::path rootsLink = outside / "localtime";
    makeLink(secret, rootsLink, 0, 0);
    sharedBoard(scratch);
    writeFile(scratch.path(kHistory), encode(workedExampleDay()), 0644, 0, 0);
    writeFile(scratch.path(kReport), kOldScreen, 0644, 0, 0);
    if (acl) {
        makeDirectory(scratch.dir(), 0755, 0, 0);
        const std::string entry = "u:" + std::to_string(kCosysop) + ":rwx ";
        ASSERT_EQ(::system(("setfacl -m " + entry + scratch.dir().string()).c_str()), 0);
    } else {
        makeDirectory(scratch.dir(), 02775, 0, kBbsGroup);  // root's, shared
    }
    fs::remove(scratch.path(GetParam().raced));
    const auto root = optionsFor(Runner::root);

    const ProtectedHardlinks unprotected("0");
    if (!unprotected.unavailable().empty()) {
        GTEST_SKIP() << unprotected.unavailable();
    }
    constexpr int kRuns = QXHIST_RACE_RUNS;
    // Natively the runs take a fraction of this; under an emulator, where
    // each run starts slowly, the race stops here and says how many it ran.
    const auto limit = std::chrono::seconds(90);
    std::map<int, int> statuses;
    int fooled = 0;  // runs that read the file, or wrote it
    int runs = 0;
    NameRacer racer(history ? secret : rootsLink, scratch.path(GetParam().raced));
    const auto start = std::chrono::steady_clock::now();
    for (; runs < kRuns && std::chrono::steady_clock::now() - start < limit; ++runs) {
        const auto result = run(scratch, root);
        ++statuses[result.exited ? result.status : -result.status];
        if (history) {
            if (result.status == 0 || scratch.read(kReport) != kOldScreen) {
                ++fooled;
                writeFile(scratch.path(kReport), kOldScreen, 0644, 0, 0);
            }
        } else if (readFile(secret) != kSecret) {
            ++fooled;
            const unsigned secretMode = acl ? 0640 : 0600;
            writeFile(secret, kSecret, secretMode, 0, 0);
        }
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(racer.stop()) << "the racer stopped early";
    std::printf("%d root runs against the racer in %.1f s; %d %s the root-only file; statuses:",
                runs, seconds, fooled, history ? "read" : "wrote");
    for (const auto& [status, count] : statuses) {
        std::printf(" %d:%d", status, count);
    }
    std::printf("\n");
    EXPECT_EQ(fooled, 0);
    EXPECT_EQ(readFile(secret), kSecret);
    EXPECT_EQ(std::distance(fs::directory_iterator(rootOnly), fs::directory_iterator()),
              history ? 0 : 1)
        << "a file was left in the root-only directory";
    EXPECT_GT(statuses[5], 0) << "no run met the second name: the race was not run";
}

// The setting is the whole machine's: a test that sets it and is killed
// outright (SIGKILL, as ctest's timeout does) leaves it as it was, and its
// racer gone.
TEST(HardlinkSetting, ComesBackWhenTheTestSettingItIsKilled) {
    QXHIST_NEEDS_ROOT();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t test = ::fork();
    if (test == 0) {
        ::close(ready[0]);
        std::string before;
        std::getline(std::ifstream(kProtectedHardlinks), before);
        const std::string other = before == "0" ? "1" : "0";
        const ProtectedHardlinks set(other);
        RacingChild racer([] {
            for (;;) {
                ::pause();
            }
        });
        // What it was, read in the test's turn, and whether it was set.
        const std::string said =
            (set.unavailable().empty() ? "y" : "n") + other + set.before() + "\n";
        (void)!::write(ready[1], said.data(), said.size());
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char said[16] = {};
    const ssize_t n = ::read(ready[0], said, sizeof said - 1);
    ::close(ready[0]);
    std::string during;
    std::getline(std::ifstream(kProtectedHardlinks), during);
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(test) + "/task/" + std::to_string(test) +
                       "/children");
    for (pid_t child = 0; list >> child;) {
        children.push_back(child);
    }
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    ASSERT_GT(n, 3) << "the test ended before it set the value";
    const std::string set(said + 1, 1);
    const std::string before(said + 2, std::strcspn(said + 2, "\n"));
    if (said[0] != 'y') {
        GTEST_SKIP() << "fs.protected_hardlinks cannot be set here";
    }
    if (set == before) {
        GTEST_SKIP() << "another test changed the value meanwhile; nothing was changed here";
    }
    EXPECT_EQ(during, set);
    // The turn comes back once the value is back; a test waiting for its
    // own turn meanwhile puts back what it found, and so leaves it as well.
    const int lock = ::open(kProtectedHardlinksLock, O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    bool taken = false;
    for (int i = 0; i < 24000 && !(taken = ::flock(lock, LOCK_EX | LOCK_NB) == 0); ++i) {
        ::usleep(10000);
    }
    std::string after;
    std::getline(std::ifstream(kProtectedHardlinks), after);
    if (taken && after != before) {
        std::ofstream(kProtectedHardlinks) << before;  // for the tests after this one
    }
    ::close(lock);
    EXPECT_TRUE(taken) << "the turn was not given back in 240 s";
    EXPECT_EQ(after, before);
    ASSERT_FALSE(children.empty());
    // Gone, or a zombie left to whoever took it on.
    const auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto state = line.rfind(')');
        return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
    };
    for (const pid_t child : children) {
        for (int i = 0; i < 100 && alive(child); ++i) {
            ::usleep(10000);
        }
        EXPECT_FALSE(alive(child)) << "process " << child << " outlived its test";
    }
}

INSTANTIATE_TEST_SUITE_P(Races, ASecondNameRacedInAndOutFoolsNoRootRun, ::testing::ValuesIn(kRaces),
                         CaseName());

}  // namespace qxtest

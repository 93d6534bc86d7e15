// The Windows build while board nodes show the screen: nodes of the suite's
// own (tests/windows) that open it again and again, or map it into memory,
// as the runs replace it. Built for the wine preset only.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support.h"
#include "wine_node.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// A directory of the test's own outside the board, for what the node must
// compare with.
class Beside {
  public:
    Beside() {
        std::string pattern = (fs::temp_directory_path() / "qxhist-wine-nodes.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            dir_ = pattern;
        }
    }
    ~Beside() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    // The file, written, by its name on Wine's Z: drive.
    std::string put(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return "Z:" + (dir_ / name).string();
    }

  private:
    fs::path dir_;
};

// What the node counted: "opens N refused N failed N error E torn N".
struct Showings {
    unsigned long opens = 0, refused = 0, failed = 0, error = 0, torn = 0;
    bool parsed = false;
};

Showings parse(const std::string& line) {
    Showings s;
    s.parsed = std::sscanf(line.c_str(), "opens %lu refused %lu failed %lu error %lu torn %lu",
                           &s.opens, &s.refused, &s.failed, &s.error, &s.torn) == 5;
    return s;
}

// The runs alternate between two screens: the worked example's, and the
// shorter one of an empty history.
constexpr int kRuns = 100;

struct ReopenCase {
    const char* name;
    const char* mode;  // reopen_screen's
    // The node shares deleting. A rename goes by a handle with delete
    // access, open for the instant between the rename and its close: a
    // node that does not share deleting can be turned away in that instant,
    // and under Wine, whose server serves the node's waiting open between
    // the run's two requests, about once a run. Its refusals are counted,
    // and printed, but cannot be promised away.
    bool sharesDeleting;
    // A rename the node keeps refusing for the whole two seconds (which a
    // tight loop can do) ends in a write in place where the node shares
    // writing, else in 5 with the old screen kept.
    bool sharesWriting;
    // The node reads the screen through a mapped view: a write in place
    // cannot cut it shorter, and writes the old screen back.
    bool maps = false;
};

// Which file a name leads to.
ino_t identity(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ANodeReopeningTheScreen : public ::testing::TestWithParam<ReopenCase> {};

}  // namespace

// A node that shares deleting is never turned away, before, during or right
// after each replacement: nothing of the run's with write access, or sharing
// less than everything, is open once the new screen has the report's name.
// Every run ends with the whole new screen in place, and every node's read
// is one whole screen.
TEST_P(ANodeReopeningTheScreen, IsNeverRefused) {
    const ReopenCase& c = GetParam();
    Scratch scratch;
    Beside beside;
    const std::string worked = workedExampleScreen();
    const std::string zero = allZeroScreen();
    scratch.write(kHistory, "");
    scratch.write(kReport, zero);
    WineNode node(scratch.dir(), "reopen_screen",
                  {kReport, c.mode, beside.put("zero", zero), beside.put("worked", worked)});
    ASSERT_EQ(node.nextLine(std::chrono::seconds(60)), "ready");

    std::map<int, int> statuses;
    int inPlace = 0;
    int writtenBack = 0;
    double slowest = 0;
    double total = 0;
    for (int i = 0; i < kRuns; ++i) {
        const bool full = i % 2 == 0;
        const std::string before = scratch.read(kReport);
        const auto inode = fs::status(scratch.path(kReport)).type() == fs::file_type::regular
                               ? identity(scratch.path(kReport))
                               : 0;
        scratch.write(kHistory, full ? encode(workedExampleDay()) : "");
        const auto start = std::chrono::steady_clock::now();
        const auto result = run(scratch);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, took);
        total += took;
        ASSERT_TRUE(result.exited);
        ++statuses[result.status];
        if (result.status == 5 && !c.sharesWriting) {
            // It held the screen through every retry, and nothing may write it.
            ASSERT_EQ(result.out, "Runtime error 005 at 0000:001D.\r\n") << "run " << i;
            ASSERT_EQ(scratch.read(kReport), before) << "run " << i;
        } else if (result.status == 32 && c.maps && !full) {
            // Written in place over the longer worked screen, then refused
            // the cut: the old screen written back, never the two mixed.
            ASSERT_EQ(result.out, "Runtime error 032 at 0000:0025.\r\n") << "run " << i;
            ASSERT_EQ(scratch.read(kReport), before) << "run " << i;
            ++writtenBack;
        } else {
            ASSERT_EQ(result.status, 0) << "run " << i << ": " << result.out;
            ASSERT_EQ(scratch.read(kReport), full ? worked : zero) << "run " << i;
            inPlace += identity(scratch.path(kReport)) == inode ? 1 : 0;
        }
        ASSERT_EQ(scratch.entries(), kBoth) << "run " << i;
    }
    const Showings seen = parse(node.finish());
    ASSERT_TRUE(seen.parsed);
    std::printf(
        "%s: %d runs (%d ended 0, %d of them in place; %d ended 5; %d ended 32 with the "
        "old screen written back), %.3f s each on average, %.3f s the slowest; node: %lu "
        "opens, %lu refused, %lu failed (last error %lu), %lu torn\n",
        c.mode, kRuns, statuses[0], inPlace, statuses[5], writtenBack, total / kRuns, slowest,
        seen.opens, seen.refused, seen.failed, seen.error, seen.torn);
    EXPECT_GT(seen.opens, static_cast<unsigned long>(kRuns));
    ::testing::Test::RecordProperty("refused", static_cast<int>(seen.refused));
    if (c.sharesDeleting) {
        EXPECT_EQ(seen.refused, 0u);
    }
    EXPECT_EQ(seen.failed, 0u) << "last error " << seen.error;
    // Only a screen written in place can be read half old, half new.
    if (inPlace == 0 && writtenBack == 0) {
        EXPECT_EQ(seen.torn, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(WineNodes, ANodeReopeningTheScreen,
                         ::testing::Values(ReopenCase{.name = "sharing reading",
                                                      .mode = "r",
                                                      .sharesDeleting = false,
                                                      .sharesWriting = false},
                                           ReopenCase{.name = "sharing reading and writing",
                                                      .mode = "rw",
                                                      .sharesDeleting = false,
                                                      .sharesWriting = true},
                                           ReopenCase{
                                               .name = "sharing reading writing and deleting",
                                               .mode = "rwd",
                                               .sharesDeleting = true,
                                               .sharesWriting = true},
                                           ReopenCase{.name = "fopen to read",
                                                      .mode = "fopen-r",
                                                      .sharesDeleting = false,
                                                      .sharesWriting = true},
                                           ReopenCase{.name = "fopen to read and write",
                                                      .mode = "fopen-r+",
                                                      .sharesDeleting = false,
                                                      .sharesWriting = true},
                                           ReopenCase{.name = "mapping it to read",
                                                      .mode = "map",
                                                      .sharesDeleting = false,
                                                      .sharesWriting = true,
                                                      .maps = true}),
                         CaseName());

namespace {

// A node holds the screen open, sharing reading and writing, and maps it
// into memory: the rename waits for it in vain, and the screen is written
// in place. Cutting a file shorter under a mapped view is refused.
struct MappedCase {
    const char* name;
    bool shorter;  // the new screen is shorter than the old
};

class AMappedScreen : public ::testing::TestWithParam<MappedCase> {};

}  // namespace

// Never the new screen's start with the old one's tail: a shorter screen
// that cannot be cut to its length leaves the old screen, and the run ends
// with 32 (the node keeps the file from being changed so) at 0000:0025; a
// screen at least as long needs no cut, and goes in whole.
TEST_P(AMappedScreen, EndsWholeOldOrWholeNew) {
    const MappedCase& c = GetParam();
    Scratch scratch;
    const std::string old = c.shorter ? workedExampleScreen() : allZeroScreen();
    const std::string fresh = c.shorter ? allZeroScreen() : workedExampleScreen();
    scratch.write(kHistory, c.shorter ? "" : encode(workedExampleDay()));
    scratch.write(kReport, old);
    WineNode node(scratch.dir(), "hold_file", {kReport, "map"});
    ASSERT_EQ(node.nextLine(std::chrono::seconds(60)), "ready");

    const auto result = run(scratch);
    node.finish();
    ASSERT_TRUE(result.exited);
    if (c.shorter) {
        EXPECT_EQ(result.status, 32);
        EXPECT_EQ(result.out, "Runtime error 032 at 0000:0025.\r\n");
        EXPECT_EQ(scratch.read(kReport), old);
    } else {
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(scratch.read(kReport), fresh);
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.entries(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    WineNodes, AMappedScreen,
    ::testing::Values(MappedCase{.name = "new screen shorter", .shorter = true},
                      MappedCase{.name = "new screen longer", .shorter = false}),
    CaseName());

}  // namespace qxtest

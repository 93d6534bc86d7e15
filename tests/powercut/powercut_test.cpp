// Power cuts at every point of a run: the board on powercut_fs, the run cut
// after its Nth changing operation, the board then left as the model says a
// power loss may leave it, mounted again and checked. The models are in
// powercut_fs.cpp's header: "lost" keeps nothing that was not flushed;
// "prefix" keeps, in turn, each prefix of it (1, 2, ... all of it).
//
// The file system cannot serve unnamed files (libfuse 3.14 has no tmpfile),
// so the rename route here is the named temporary file's; the unnamed
// file's durability rests on the same calls in the same order (written,
// flushed, named, renamed, the directory flushed), and is not cut here.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// The named temporary file's route twice: with a report of the bits a new
// file gets, and with a private one (0640), whose bits the temporary file is
// given before it is written and flushed.
// And a board's first run, with no report yet: the run creates it empty at
// its start, as a sysop's `touch` would, before the screen replaces it.
enum class Route { named, namedPrivate, inPlace, firstReport };
enum class Model { lost, prefix };

struct CutCase {
    Route route;
    Model model;
    int cut;    // changing operations the run may make before the cut
    bool last;  // the sweep's last point: after the run's end
};

// Longer than the new screen, so that a write in place shows over it.
std::string oldScreen() {
    std::string text;
    for (int line = 0; line < 40; ++line) {
        text += "the screen callers saw before\r\n";
    }
    return text;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// powercut_fs serving `backing` on `mountpoint` until destroyed; the
// destructor unmounts and waits for it, so that the crash state is in place.
class PowercutMount {
  public:
    PowercutMount(const fs::path& backing, const fs::path& mountpoint, int cut, int survive,
                  const fs::path& report)
        : mountpoint_(mountpoint) {
        const std::string cutText = std::to_string(cut);
        const std::string surviveText = std::to_string(survive);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(QXHIST_POWERCUT_FS, QXHIST_POWERCUT_FS, backing.c_str(), mountpoint.c_str(),
                    cutText.c_str(), surviveText.c_str(), report.c_str(), "-o",
                    "allow_other,default_permissions,fsname=powercut", nullptr);
            ::_exit(127);
        }
        struct stat parent {};
        ::stat(mountpoint.parent_path().c_str(), &parent);
        for (int wait = 0; wait < 500; ++wait) {
            struct stat here {};
            if (::stat(mountpoint.c_str(), &here) == 0 && here.st_dev != parent.st_dev) {
                mounted_ = true;
                return;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PowercutMount() {
        if (mounted_) {
            ::umount2(mountpoint_.c_str(), 0);
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PowercutMount(const PowercutMount&) = delete;
    PowercutMount& operator=(const PowercutMount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    fs::path mountpoint_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

std::string noFuse() {
    if (::geteuid() != 0) {
        return "needs root to mount powercut_fs for other users (CI runs it as root)";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "no /dev/fuse here";
    }
    return "";
}

class PowerCut : public ::testing::TestWithParam<CutCase> {};

// One board, cut, remounted and read back; what it holds.
struct Left {
    bool killed = false;  // the cut came before the run's end
    int pending = 0;      // operations not yet durable at the cut
    std::map<std::string, std::string> files;
    std::map<std::string, ino_t> inodes;
    std::map<std::string, mode_t> modes;
};

class Board {
  public:
    explicit Board(Route route) : route_(route), backing_(scratch_.dir().parent_path() / "disk") {}

    // The board as a sysop left it, on the disk.
    void prepare() const {
        std::error_code ignored;
        fs::remove_all(backing_, ignored);
        fs::create_directory(backing_);
        // The runner's own board, where every name is believed: the
        // unprivileged board user's for the write in place, else root's.
        fs::permissions(backing_, fs::perms(0755));
        if (route_ == Route::inPlace) {
            ASSERT_EQ(::chown(backing_.c_str(), 65534, 65534), 0);
        }
        const auto put = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(backing_ / name, std::ios::binary) << bytes;
            fs::permissions(backing_ / name, fs::perms(name == kReport ? reportMode() : 0644));
            if (route_ == Route::inPlace) {
                ASSERT_EQ(::chown((backing_ / name).c_str(), 65534, 65534), 0);
            }
        };
        put(kHistory, encode(workedExampleDay()));
        if (route_ != Route::firstReport) {
            put(kReport, oldScreen());
        }
        if (route_ == Route::inPlace) {
            // A second name: the rename would part them, so it is written in place.
            fs::create_hard_link(backing_ / kReport, backing_ / "TODAY.ANS");
        }
    }

    // The old report's bits, which the new screen must have too.
    mode_t reportMode() const { return route_ == Route::namedPrivate ? 0640 : 0644; }

    Left cutAt(int cut, int survive) const {
        Left left;
        const fs::path report = scratch_.dir().parent_path() / "cut-report";
        {
            const PowercutMount mount(backing_, scratch_.dir(), cut, survive, report);
            EXPECT_TRUE(mount.mounted()) << "powercut_fs did not mount";
            if (!mount.mounted()) {
                return left;
            }
            RunOptions options;
            options.withUmask(022);  // the temporary file then has the old report's bits
            if (route_ == Route::inPlace) {
                options.asUnprivileged();  // the board's user, who may write in place
            }
            const auto result = run(scratch_, options);
            left.killed = !result.exited;
            EXPECT_TRUE(result.exited ? result.status == 0 : result.status == SIGKILL)
                << (result.exited ? "exit " : "signal ") << result.status << " " << result.out;
        }
        std::istringstream said(slurp(report));
        std::string word, operations, cutText;
        said >> word >> operations >> word >> left.pending >> word >> cutText;
        EXPECT_EQ(cutText == "yes", left.killed) << slurp(report);
        // Remounted, and read through the mount.
        const PowercutMount again(backing_, scratch_.dir(), -1, 0, report);
        EXPECT_TRUE(again.mounted()) << "powercut_fs did not mount again";
        for (const auto& entry : fs::directory_iterator(scratch_.dir())) {
            const std::string name = entry.path().filename().string();
            left.files[name] = slurp(entry.path());
            struct stat st {};
            ::stat(entry.path().c_str(), &st);
            left.inodes[name] = st.st_ino;
            left.modes[name] = st.st_mode & 07777;
        }
        return left;
    }

  private:
    Scratch scratch_;
    Route route_;
    fs::path backing_;
};

// What the report holds, in a word; empty when it is none of the allowed.
std::string judge(const std::string& report, bool inPlace) {
    const std::string fresh = workedExampleScreen();
    const std::string old = oldScreen();
    if (report == old) {
        return "old";
    }
    if (report == fresh) {
        return "new";
    }
    if (inPlace && report == fresh + old.substr(fresh.size())) {
        return "new over old";
    }
    return "";
}

}  // namespace

TEST_P(PowerCut, LeavesTheOldScreenOrTheNew) {
    QXHIST_SKIP_UNDER_WINE("powercut_fs serves this Linux build's board");
    if (const std::string why = noFuse(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const CutCase& c = GetParam();
    const bool inPlace = c.route == Route::inPlace;
    const Board board(c.route);
    const std::regex temporary(R"(\.QX-HIST\.ANS\.[0-9a-f]+-[0-9a-f]+)");
    // Every prefix of what was pending, under the prefix model: the first
    // cut says how many operations were.
    for (int survive = 0, pending = 0; survive <= pending; ++survive) {
        board.prepare();
        const Left left = board.cutAt(c.cut, survive);
        pending = c.model == Model::prefix ? left.pending : 0;
        if (c.model == Model::prefix && survive == 0 && pending > 0) {
            continue;  // the lost model's state: its own case
        }
        std::ostringstream seen;
        seen << "cut after " << c.cut << " operations"
             << (left.killed ? " (run killed)" : " (run ended 0)") << ", " << survive << " of "
             << left.pending << " pending surviving: ";
        const bool first = c.route == Route::firstReport;
        std::string what = "none";
        if (left.files.count(kReport) == 0) {
            EXPECT_TRUE(first) << seen.str() << "no report";
        } else {
            const std::string& report = left.files.at(kReport);
            what = first && report.empty() ? "empty" : judge(report, inPlace);
            EXPECT_NE(what, "") << seen.str() << "the report is neither screen";
            EXPECT_EQ(left.modes.at(kReport), board.reportMode())
                << seen.str() << "QX-HIST.ANS " << what << " with other bits than the old report's";
        }
        seen << "QX-HIST.ANS " << what;
        if (!left.killed) {
            EXPECT_EQ(what, "new") << seen.str();
        }
        EXPECT_EQ(left.killed, !c.last) << seen.str()
                                        << (c.last ? "; the run makes more operations than the "
                                                     "sweep cuts: widen it"
                                                   : "");
        EXPECT_EQ(left.files.at(kHistory), encode(workedExampleDay()));
        for (const auto& [name, bytes] : left.files) {
            if (name == kReport || name == kHistory) {
                continue;
            }
            if (inPlace && name == "TODAY.ANS") {
                EXPECT_EQ(left.inodes.at(name), left.inodes.at(kReport)) << "the link parted";
                continue;
            }
            // The hidden temporary file, from nothing to the whole new screen.
            EXPECT_TRUE(std::regex_match(name, temporary)) << seen.str() << "stray " << name;
            EXPECT_TRUE(workedExampleScreen().starts_with(bytes))
                << seen.str() << name << " holds more or other than the new screen";
            seen << ", " << name.substr(0, 12) << "... left with " << bytes.size() << " bytes";
        }
        std::cout << seen.str() << "\n";
    }
}

namespace {

// The named route makes 5 changing operations (create, write, fsync, rename,
// fsync of the directory), 6 with the private report's bits (a chmod after
// the create), 6 on a first run (the empty report created first); the
// in-place route 3 (write, truncate, fsync).
// Each sweep's last point is after the run's end.
std::vector<CutCase> sweep() {
    std::vector<CutCase> cases;
    for (const Model model : {Model::lost, Model::prefix}) {
        for (const auto& [route, operations] : {std::pair{Route::named, 5},
                                                {Route::namedPrivate, 6},
                                                {Route::inPlace, 3},
                                                {Route::firstReport, 6}}) {
            for (int cut = 0; cut <= operations; ++cut) {
                // CI's sample: every other point, and the run's end.
                if (QXHIST_POWERCUT_FULL || cut % 2 == 0 || cut == operations) {
                    cases.push_back({route, model, cut, cut == operations});
                }
            }
        }
    }
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<CutCase>& info) {
    const CutCase& c = info.param;
    const char* route = c.route == Route::named          ? "named_temp"
                        : c.route == Route::namedPrivate ? "named_temp_0640"
                        : c.route == Route::inPlace      ? "in_place"
                                                         : "first_report";
    return std::string(route) + "_" + (c.model == Model::lost ? "lost" : "prefix") + "_cut" +
           std::to_string(c.cut) + (c.last ? "_after_the_end" : "");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sweep, PowerCut, ::testing::ValuesIn(sweep()), caseName);

}  // namespace qxtest

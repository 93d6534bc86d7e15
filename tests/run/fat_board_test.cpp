// A board on a FAT file system, served through FUSE (fusefat), as on a
// Raspberry Pi's SD card or a USB stick: no owners, no modes, no unnamed
// files, so the named temporary file is made and nothing is asked of it that
// it already has.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support.h"

namespace qxtest {

namespace {

// Runs a command, its output discarded; its exit status.
int quietly(const std::string& command) {
    return ::system((command + " >/dev/null 2>&1").c_str());
}

// A fresh FAT image mounted over the scratch board, unmounted at the end.
class FatMount {
  public:
    FatMount(const Scratch& scratch, const std::string& options) : dir_(scratch.dir()) {
        image_ = scratch.dir().parent_path() / "fat.img";
        { std::ofstream(image_).close(); }
        std::filesystem::resize_file(image_, 8 << 20);
        if (quietly(std::string(QXHIST_MKFS_VFAT) + " " + image_.string()) != 0) {
            why_ = "mkfs.vfat failed";
            return;
        }
        if (quietly(std::string(QXHIST_FUSEFAT) + " -o " + options + " " + image_.string() + " " +
                    dir_.string()) != 0) {
            why_ = "fusefat could not mount the image";
            return;
        }
        mounted_ = true;
    }
    ~FatMount() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;

    // Empty when mounted; else why not.
    const std::string& failure() const { return why_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path image_;
    std::string why_;
    bool mounted_ = false;
};

// The machine cannot mount FUSE file systems: why, or empty.
std::string noFuse() {
    if (std::string(QXHIST_FUSEFAT).empty() || std::string(QXHIST_MKFS_VFAT).empty()) {
        return "fusefat or mkfs.vfat is not installed (Debian: fusefat dosfstools)";
    }
    if (::geteuid() != 0) {
        return "needs root to mount the FAT image through FUSE (CI runs it as root)";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "no /dev/fuse here";
    }
    return "";
}

// Written as a sysop's copy would: FAT has no modes to give.
void put(const Scratch& scratch, const std::string& name, const std::string& bytes) {
    std::ofstream(scratch.path(name), std::ios::binary) << bytes;
}

struct FatCase {
    const char* name;
    bool oldReport;
    const char* options;  // fusefat's mount options
    bool otherUser;       // run by a user who is not the owner every file shows
};

class ABoardOnFat : public ::testing::TestWithParam<FatCase> {};

}  // namespace

TEST_P(ABoardOnFat, GetsTheNewScreenAndNothingElse) {
    QXHIST_SKIP_UNDER_WINE("the mount is this Linux build's board, not Wine's drive");
    if (const std::string why = noFuse(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Scratch scratch;
    const FatMount fat(scratch, GetParam().options);
    ASSERT_EQ(fat.failure(), "");
    put(scratch, kHistory, encode(workedExampleDay()));
    if (GetParam().oldReport) {
        put(scratch, kReport, kOldScreen);
    }
    RunOptions options;
    if (GetParam().otherUser) {
        options.asUnprivileged();
    }
    const auto result = run(scratch, options);
    ASSERT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);  // no temporary file left
}

INSTANTIATE_TEST_SUITE_P(Fusefat, ABoardOnFat,
                         ::testing::Values(FatCase{"old_report_replaced", true, "rw+", false},
                                           FatCase{"first_report", false, "rw+", false},
                                           // A stick every user may write, as sysops
                                           // share one: every file shows as root's.
                                           FatCase{"shared_stick_run_by_another_user", true,
                                                   "rw+,allow_other,umask=000", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace qxtest

// A 2 TiB history that is nearly all hole, as a `truncate -s` leaves it: the
// scan skips the hole and gives the screen of its last 25 bytes at once, on
// the machine's disk and on tmpfs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "support.h"

namespace {

// Compared with the f_type that statfs reports, to tell whether a directory is on tmpfs.
constexpr long kTmpfsMagic = 0x01021994;
// Whole records, as near 2 TiB as they come.
constexpr std::uint64_t kRecords = (std::uint64_t{1} << 41) / 25;

// One combination of file system and file ending; under says where to look, and onTmpfs what must
// be found there for the case to run.
struct SparseCase {
    const char* name;
    const char* under;  // a directory on the file system meant
    bool onTmpfs;
    bool endsInHole;  // else the worked example is the last record
};

class ASparseHistoryIsScannedAtOnce : public ::testing::TestWithParam<SparseCase> {};

}  // namespace

TEST_P(ASparseHistoryIsScannedAtOnce, Case) {
    QXHIST_SKIP_UNDER_WINE("the Windows build does not ask where a file's holes are");
    const SparseCase& c = GetParam();
    struct statfs where {};
    if (::statfs(c.under, &where) != 0 || ::access(c.under, W_OK) != 0) {
        GTEST_SKIP() << c.under << " is missing or not writable here";
    }
    // A machine may mount tmpfs on /var/tmp, and the disk cases would then only repeat the tmpfs
    // ones, so the kind is checked and not assumed from the path.
    if ((where.f_type == kTmpfsMagic) != c.onTmpfs) {
        GTEST_SKIP() << c.under << (c.onTmpfs ? " is not tmpfs" : " is tmpfs, not a disk")
                     << " on this machine";
    }
    // The scratch directory goes under the directory just checked, so the history lies on the file
    // system the case is about.
    qxtest::Scratch scratch(c.under);
    scratch.write(qxtest::kReport, qxtest::kOldScreen, 0666);
    // A first day, so that a screen of zeros can only come from the hole.
    scratch.write(qxtest::kHistory, qxtest::encode(qxtest::Day{"12/31/95", {9, 9, 9}}), 0644);
    // Opened without O_TRUNC, so the first day stays at offset 0 while the file is extended behind
    // it.
    const int fd = ::open(scratch.path(qxtest::kHistory).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string last = qxtest::encode(qxtest::workedExampleDay());
    // kRecords is 87960930222, so both ways give a size of 2199023255550 bytes, two short of 2
    // TiB. ftruncate only moves the end, and the last record reads as 25 zeros; pwrite puts the
    // real day at offset 2199023255525 and leaves the gap before it unwritten.
    const bool made = c.endsInHole ? ::ftruncate(fd, static_cast<off_t>(kRecords * 25)) == 0
                                   : ::pwrite(fd, last.data(), last.size(),
                                              static_cast<off_t>((kRecords - 1) * 25)) ==
                                         static_cast<ssize_t>(last.size());
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    // Checked only after the descriptor is closed, so that the skip, which returns from the test,
    // does not leak it.
    if (!made) {
        GTEST_SKIP() << "this file system cannot hold a 2 TiB file";
    }
    ASSERT_EQ(static_cast<std::uint64_t>(info.st_size), kRecords * 25);
    // st_blocks counts units of 512 bytes, so the limit of 64 MiB is 131072 blocks. A file system
    // that filled the gap with real blocks would leave no hole to skip, and the time limit below
    // would mean nothing.
    if (static_cast<std::uint64_t>(info.st_blocks) * 512 > (64u << 20)) {
        GTEST_SKIP() << "this file system does not keep the file sparse";
    }

    // The clock starts after the file is built, so only the run is timed, its start-up included.
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        qxtest::run(scratch, qxtest::RunOptions().withTimeout(std::chrono::seconds(60)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch.read(qxtest::kReport),
              c.endsInHole ? qxtest::allZeroScreen() : qxtest::workedExampleScreen());
    EXPECT_LT(took, std::chrono::seconds(1))
        << "the scan took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms";
}

INSTANTIATE_TEST_SUITE_P(Run, ASparseHistoryIsScannedAtOnce,
                         ::testing::Values(SparseCase{.name = "disk, ending in data",
                                                      .under = "/var/tmp",
                                                      .onTmpfs = false,
                                                      .endsInHole = false},
                                           SparseCase{.name = "disk, ending in a hole",
                                                      .under = "/var/tmp",
                                                      .onTmpfs = false,
                                                      .endsInHole = true},
                                           SparseCase{.name = "tmpfs, ending in data",
                                                      .under = "/dev/shm",
                                                      .onTmpfs = true,
                                                      .endsInHole = false},
                                           SparseCase{.name = "tmpfs, ending in a hole",
                                                      .under = "/dev/shm",
                                                      .onTmpfs = true,
                                                      .endsInHole = true}),
                         qxtest::CaseName());

// Scratch board directories.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace qxtest {

// The state directory of the mounted file system the boards are made on
// (QXHIST_TEST_MOUNT: its mnt/boards), or empty for the temporary directory.
std::string mountedBoards();
// Why the boards' file system is missing (its mount's reason), or empty.
std::string boardsUnavailable();

// A fresh directory, removed with everything in it at the end of the test.
// Only its owner (the tests' user) may write it; a run that drops to the
// unprivileged user is lent it for the run. On the matrix's mounts
// (QXHIST_TEST_MOUNT) by default.
class Scratch {
  public:
    Scratch();
    // In a directory of the caller's choosing, for a given file system.
    explicit Scratch(const std::filesystem::path& under);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const std::string& bytes, unsigned mode = 0644) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Every entry of the directory, hidden ones included.
    std::set<std::string> entries() const;
    // The copy of the program under test the runs start.
    std::string binary() const;
    // A copy of `file` beside the program's, where the unprivileged user can
    // reach it (the build tree may be in a directory it cannot enter).
    std::string reachable(const std::string& file) const;

  private:
    // The programs' directory (on the machine's own disk) and the one that
    // holds the board: the same one unless the board is on a mount.
    std::filesystem::path programs_;
    std::filesystem::path root_;
    std::filesystem::path dir_;
};

// Whether users other than its owner may write `dir` and it is not sticky,
// as a mount that shows every directory as 0777 gives it.
bool othersMayWrite(const std::filesystem::path& dir);

// Whether the board holds a hidden entry: a run's temporary file, named.
bool tempFileExists(const Scratch& scratch);

}  // namespace qxtest

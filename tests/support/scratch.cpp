#include "scratch.h"

#include <stdlib.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qxtest {

namespace {

// Sets a mode the test asks for. On a mounted file system without modes of
// its own (vfat, exFAT) the mount's options decide them, and a refusal
// there is that file system's, not the test's.
void setMode(const fs::path& path, unsigned mode) {
    if (mountedBoards().empty()) {
        fs::permissions(path, fs::perms(mode));
    } else {
        std::error_code ignored;
        fs::permissions(path, fs::perms(mode), ignored);
    }
}

// Every test of a run whose boards are to be on a file system this machine
// could not mount skips, with the reason the mount gave; so does one the
// file system cannot hold (QXHIST_TEST_SKIP, its reason, set by the
// matrix's table).
class BoardMount : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* cannotHold = std::getenv("QXHIST_TEST_SKIP");
        if (const std::string why =
                cannotHold != nullptr ? std::string(cannotHold) : boardsUnavailable();
            !why.empty()) {
            [&why] { GTEST_SKIP() << why; }();
            // What ctest takes for a skip: gtest marks none in a run whose
            // set-up skipped.
            std::printf("[  SKIPPED ] on this file system\n");
        }
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new BoardMount);

}  // namespace

std::string mountedBoards() {
    const char* state = std::getenv("QXHIST_TEST_MOUNT");
    return state == nullptr ? std::string() : std::string(state);
}

std::string boardsUnavailable() {
    // Only the mount's own reason: a mount that went away during the run
    // fails the cases after it, in the board's making.
    const std::string state = mountedBoards();
    std::ifstream in(fs::path(state) / "unavailable");
    std::string why;
    if (state.empty() || !std::getline(in, why)) {
        return {};
    }
    return "the boards' file system is not mounted: " + why;
}

namespace {

fs::path makeTemporaryDirectory(const fs::path& parent) {
    std::string templ = (parent / "qxhist-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return templ;
}

// Makes everything under `root` removable again, whatever a test did to
// it, and removes it.
void removeTree(const fs::path& root) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(root, ignored);
}

}  // namespace

Scratch::Scratch()
    : Scratch(mountedBoards().empty() ? fs::temp_directory_path()
                                      : fs::path(mountedBoards()) / "mnt" / "boards") {}

Scratch::Scratch(const fs::path& under) {
    // The programs stay on the machine's own disk, where they keep their
    // modes; only the board and what tests put beside it go elsewhere.
    programs_ = makeTemporaryDirectory(fs::temp_directory_path());
    root_ = under == fs::temp_directory_path() ? programs_ : makeTemporaryDirectory(under);
    dir_ = root_ / "board";
    fs::create_directory(dir_);
    // The unprivileged user must reach the binary copy. The board is the
    // runner's own, so that every name in it is believed; a run as the
    // unprivileged user is lent it (run.cpp), and tests of placement make
    // boards others may write themselves.
    fs::permissions(programs_, fs::perms(0755));
    setMode(root_, 0755);
    setMode(dir_, 0755);
    const fs::path binary = programs_ / fs::path(QXHIST_BINARY).filename();
    fs::copy_file(QXHIST_BINARY, binary);
    fs::permissions(binary, fs::perms(0755));
}

Scratch::~Scratch() {
    removeTree(root_);
    if (programs_ != root_) {
        removeTree(programs_);
    }
}

std::string Scratch::binary() const {
    return (programs_ / fs::path(QXHIST_BINARY).filename()).string();
}

void Scratch::write(const std::string& name, const std::string& bytes, unsigned mode) const {
    const fs::path file = path(name);
    std::error_code ignored;
    fs::remove(file, ignored);
    std::ofstream(file, std::ios::binary) << bytes;
    setMode(file, mode);
}

std::string Scratch::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool Scratch::exists(const std::string& name) const {
    std::error_code ignored;
    return fs::symlink_status(path(name), ignored).type() != fs::file_type::not_found;
}

std::string Scratch::reachable(const std::string& file) const {
    const fs::path copy = programs_ / fs::path(file).filename();
    if (!fs::exists(copy)) {
        fs::copy_file(file, copy);
        fs::permissions(copy, fs::perms(0755));
    }
    return copy.string();
}

std::set<std::string> Scratch::entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool othersMayWrite(const fs::path& dir) {
    const fs::perms mode = fs::status(dir).permissions();
    return (mode & fs::perms::others_write) != fs::perms::none &&
           (mode & fs::perms::sticky_bit) == fs::perms::none;
}

bool tempFileExists(const Scratch& scratch) {
    const auto names = scratch.entries();
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.starts_with("."); });
}

}  // namespace qxtest

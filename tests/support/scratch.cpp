#include "scratch.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qxtest {

Scratch::Scratch() : Scratch(fs::temp_directory_path()) {}

Scratch::Scratch(const fs::path& under) {
    std::string templ = (under / "qxhist-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = templ;
    dir_ = root_ / "board";
    fs::create_directory(dir_);
    // The unprivileged user must reach the binary copy. The board is the
    // runner's own, so that every name in it is believed; a run as the
    // unprivileged user is lent it (run.cpp), and tests of placement make
    // boards others may write themselves.
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(dir_, fs::perms(0755));
    const fs::path binary = root_ / fs::path(QXHIST_BINARY).filename();
    fs::copy_file(QXHIST_BINARY, binary);
    fs::permissions(binary, fs::perms(0755));
}

Scratch::~Scratch() {
    std::error_code ignored;
    // Make everything removable again, whatever a test did to it.
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(root_, ignored);
}

void Scratch::write(const std::string& name, const std::string& bytes, unsigned mode) const {
    const fs::path file = path(name);
    std::error_code ignored;
    fs::remove(file, ignored);
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, fs::perms(mode));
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
    const fs::path copy = root_ / fs::path(file).filename();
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

bool tempFileExists(const Scratch& scratch) {
    const auto names = scratch.entries();
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.starts_with("."); });
}

}  // namespace qxtest

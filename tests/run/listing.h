// What a directory holds, entry by entry, to compare before and after a run.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace qxtest {

// The kind of thing at `path`, and its bytes when it is a regular file.
inline std::string stateOf(const std::filesystem::path& path) {
    std::error_code ignored;
    const auto status = std::filesystem::symlink_status(path, ignored);
    switch (status.type()) {
        case std::filesystem::file_type::not_found:
            return "missing";
        case std::filesystem::file_type::directory:
            return "directory";
        case std::filesystem::file_type::fifo:
            return "fifo";
        case std::filesystem::file_type::symlink:
            return "link to " + std::filesystem::read_symlink(path).string();
        case std::filesystem::file_type::regular: {
            struct stat info {};
            ::stat(path.c_str(), &info);
            if (info.st_size > (1 << 20)) {
                // Too big to compare cheaply: its identity and last change.
                return "file: inode " + std::to_string(info.st_ino) + ", " +
                       std::to_string(info.st_size) + " bytes, changed " +
                       std::to_string(info.st_mtim.tv_sec) + "." +
                       std::to_string(info.st_mtim.tv_nsec);
            }
            std::ifstream in(path, std::ios::binary);
            return "file: " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        default:
            return "other";
    }
}

// Every entry of `dir` with its state (not descending into directories).
inline std::map<std::string, std::string> listing(const std::filesystem::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        entries[entry.path().filename().string()] = stateOf(entry.path());
    }
    return entries;
}

}  // namespace qxtest

// The guest's own tool, linked static so that the initramfs needs nothing
// for it:
//   kc_guest mark DEVICE OFFSET TEXT [noflush]  a marker block outside the
//       file system, written past the page cache (O_DIRECT), then flushed,
//       so that the run's start and end can be found in the write log
//   kc_guest as UID GID PROGRAM [ARG...]     runs PROGRAM as that user
//   kc_guest state PLAN INDEX IMAGE          builds crash state INDEX of the
//       plan the host wrote (the image before the run, then the state's
//       writes) into the file IMAGE
//   kc_guest replace MODE SCREEN             a replacer of the harness's own,
//       writing SCREEN's bytes to QX-HIST.ANS in the working directory
// Modes of replace: careful (named temporary file, fsync, rename, fsync of the
// directory), tmpfile-once (an O_TMPFILE file flushed only before linkat,
// then the rename and the directory's fsync), in-place-noflush (truncated and
// written in place, never flushed), rename-noflush (a named temporary file
// renamed over the report unflushed, then the directory's fsync).
#include <fcntl.h>
#include <grp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
    perror(what);
    exit(99);
}

std::string readAll(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        die(path);
    }
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            die("write");
        }
        done += static_cast<size_t>(n);
    }
}

int mark(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    const int fd = open(argv[2], O_WRONLY | O_DIRECT);
    if (fd < 0) {
        die(argv[2]);
    }
    void* block = nullptr;
    if (posix_memalign(&block, 4096, 4096) != 0) {
        die("posix_memalign");
    }
    memset(block, 0, 4096);
    snprintf(static_cast<char*>(block), 4096, "QXKC-%s", argv[4]);
    if (pwrite(fd, block, 4096, strtoll(argv[3], nullptr, 10)) != 4096) {
        die("pwrite marker");
    }
    if ((argc < 6 || strcmp(argv[5], "noflush") != 0) && fsync(fd) != 0) {
        die("fsync marker");
    }
    close(fd);
    return 0;
}

int as(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    const gid_t gid = static_cast<gid_t>(atoi(argv[3]));
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 ||
        setuid(static_cast<uid_t>(atoi(argv[2]))) != 0) {
        die("dropping to the user");
    }
    execv(argv[4], argv + 4);
    die(argv[4]);
}

uint64_t u64(int fd, uint64_t at) {
    uint64_t value = 0;
    if (pread(fd, &value, 8, static_cast<off_t>(at)) != 8) {
        die("plan");
    }
    return value;  // little-endian, as the host wrote it
}

// Extents: a count, then (offset, length, bytes) each.
void applyExtents(int plan, uint64_t at, int image) {
    const uint64_t count = u64(plan, at);
    at += 8;
    std::vector<char> buffer;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t offset = u64(plan, at);
        const uint64_t length = u64(plan, at + 8);
        at += 16;
        buffer.resize(length);
        if (pread(plan, buffer.data(), length, static_cast<off_t>(at)) !=
            static_cast<ssize_t>(length)) {
            die("plan extent");
        }
        if (pwrite(image, buffer.data(), length, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(length)) {
            die("image extent");
        }
        at += length;
    }
}

// The plan: "KCPLAN01", the image's size, the number of states, where the
// base's extents start, then a table of where each state's extents start.
int state(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    const int plan = open(argv[2], O_RDONLY);
    if (plan < 0) {
        die(argv[2]);
    }
    char magic[8];
    if (pread(plan, magic, 8, 0) != 8 || memcmp(magic, "KCPLAN01", 8) != 0) {
        fprintf(stderr, "not a plan\n");
        return 2;
    }
    const uint64_t size = u64(plan, 8);
    const uint64_t states = u64(plan, 16);
    const uint64_t base = u64(plan, 24);
    const uint64_t index = strtoull(argv[3], nullptr, 10);
    if (index >= states) {
        return 3;
    }
    const int image = open(argv[4], O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (image < 0 || ftruncate(image, static_cast<off_t>(size)) != 0) {
        die(argv[4]);
    }
    applyExtents(plan, base, image);
    applyExtents(plan, u64(plan, 32 + 8 * index), image);
    close(image);
    close(plan);
    return 0;
}

int replace(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const std::string mode = argv[2];
    const std::string screen = readAll(argv[3]);
    const char* temp = ".QX-HIST.ANS.kc";
    const int dir = open(".", O_RDONLY | O_DIRECTORY);
    if (dir < 0) {
        die(".");
    }
    if (mode == "in-place-noflush") {
        const int fd = open("QX-HIST.ANS", O_WRONLY | O_TRUNC);
        if (fd < 0) {
            die("QX-HIST.ANS");
        }
        writeAll(fd, screen);
        close(fd);
        return 0;
    }
    if (mode == "tmpfile-once") {
        const int fd = open(".", O_WRONLY | O_TMPFILE, 0644);
        if (fd < 0) {
            die("O_TMPFILE");
        }
        writeAll(fd, screen);
        if (fsync(fd) != 0) {
            die("fsync");
        }
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, dir, temp, AT_SYMLINK_FOLLOW) != 0) {
            die("linkat");
        }
        close(fd);
    } else if (mode == "careful" || mode == "rename-noflush") {
        const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            die(temp);
        }
        writeAll(fd, screen);
        if (mode == "careful" && fsync(fd) != 0) {
            die("fsync");
        }
        close(fd);
    } else {
        fprintf(stderr, "no mode %s\n", mode.c_str());
        return 2;
    }
    if (renameat(dir, temp, dir, "QX-HIST.ANS") != 0) {
        die("rename");
    }
    if (fsync(dir) != 0) {
        die("fsync of the directory");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "mark") {
        return mark(argc, argv);
    }
    if (what == "as") {
        return as(argc, argv);
    }
    if (what == "state") {
        return state(argc, argv);
    }
    if (what == "replace") {
        return replace(argc, argv);
    }
    fprintf(stderr, "usage: kc_guest mark|as|state|replace ...\n");
    return 2;
}

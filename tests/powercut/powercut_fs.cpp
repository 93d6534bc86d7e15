// A FUSE file system that loses power: every operation passes through to a
// backing directory, and each one that changes it is logged, with what has
// been made durable since. At the cut the run is killed and, once unmounted,
// the backing directory is left as a power loss may leave it.
//
//   powercut_fs BACKING MOUNTPOINT CUT SURVIVE REPORT [FUSE OPTIONS...]
//
// CUT: the number of changing operations (writes, truncations, mode and
// owner changes, creations, links, unlinks, renames) and flushes (fsync of a
// file or the directory) that reach the backing directory; the next one is
// not done, its caller gets SIGKILL, and nothing after reaches the backing
// directory. -1: no cut, a plain pass-through. Operations that change
// nothing (lookups, reads, opens without O_TRUNC, closes) are not counted: a
// cut between two of them leaves the same state as one just before the next
// counted operation.
//
// The persistence model. What is durable: the backing directory as it was
// at the mount, and every logged operation made durable before the cut: a
// file's data, size, mode and owner by an fsync (or fdatasync) of that file,
// the directory's entries (creations, links, unlinks, renames) by an fsync
// of the directory. Nothing else is flushed: not by close, not by a rename,
// not by time. At the cut, the durable operations survive, and of those not
// yet durable, SURVIVE survive: the first ones, in the order they were made.
//   - SURVIVE 0: everything not yet flushed is lost (LazyFS's model).
//   - SURVIVE k > 0: a prefix, in order, of what was not yet flushed
//     survives: roughly ext4's data=ordered journal, which commits what it
//     was given in order, and loses the tail.
// Not modelled: an operation torn part-way (a write that reaches the disk
// in part: each logged operation survives whole or not at all), reordering
// within what was not flushed (ext4 with delayed allocation, other file
// systems), a flush the disk lies about, corruption of durable data,
// directories other than the mount's root (mkdir is not served).
//
// REPORT, written at the unmount: "operations N pending K cut yes|no", the
// changing operations seen and those not yet durable at the cut (or at the
// unmount), so that a test can try every SURVIVE from 0 to K.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// One logged operation. Entry operations live in the directory; the others
// in their file (`node`, numbered by this program, not by the backing file
// system, which may reuse a freed inode).
struct Op {
    enum Kind { flush, write, resize, mode, owner, create, link, unlink, rename } kind;
    int node = 0;
    std::string name{}, to{};  // entries: the name (and a rename's new name)
    off_t at = 0;              // write: where; resize: the size
    std::string bytes{};       // write
    mode_t bits = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool durable = false;
    bool entry() const { return kind >= create; }
};

struct Node {
    std::string bytes{};
    mode_t bits = 0644;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct State {
    int backing = -1;
    long cut = -1;
    long survive = 0;
    std::string report;
    std::map<std::string, int> names;  // at the mount
    std::map<int, Node> nodes;         // at the mount
    std::map<ino_t, int> nodeOf;       // backing inode -> node
    int nextNode = 1;
    std::vector<Op> log;
    bool cutDone = false;
    long pendingAtCut = 0;
};

State g;  // the one file system this process serves

const char* rel(const char* path) {
    return path[1] == '\0' ? "." : path + 1;
}

int nodeOfFd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return 0;
    }
    auto [it, added] = g.nodeOf.emplace(st.st_ino, g.nextNode);
    if (added) {
        ++g.nextNode;
    }
    return it->second;
}

int nodeOfPath(const char* path) {
    const int fd = ::openat(g.backing, rel(path), O_PATH | O_NOFOLLOW);
    if (fd < 0) {
        return 0;
    }
    const int node = nodeOfFd(fd);
    ::close(fd);
    return node;
}

long pending() {
    long count = 0;
    for (const Op& op : g.log) {
        count += op.durable ? 0 : 1;
    }
    return count;
}

// Before a counted operation: false (and the caller killed) at the cut.
bool admit() {
    if (g.cutDone) {
        return false;
    }
    if (g.cut >= 0 && static_cast<long>(g.log.size()) >= g.cut) {
        g.cutDone = true;
        g.pendingAtCut = pending();
        ::kill(fuse_get_context()->pid, SIGKILL);
        return false;
    }
    return true;
}

int fail() {
    return -errno;
}

// --- The model: the state a cut leaves --------------------------------------

void apply(const Op& op, std::map<std::string, int>& names, std::map<int, Node>& nodes) {
    if (op.kind == Op::flush) {
        return;
    }
    Node& node = nodes[op.node];
    switch (op.kind) {
        case Op::flush:
            break;
        case Op::write:
            if (node.bytes.size() < static_cast<size_t>(op.at) + op.bytes.size()) {
                node.bytes.resize(static_cast<size_t>(op.at) + op.bytes.size());
            }
            node.bytes.replace(static_cast<size_t>(op.at), op.bytes.size(), op.bytes);
            break;
        case Op::resize:
            node.bytes.resize(static_cast<size_t>(op.at));
            break;
        case Op::mode:
            node.bits = op.bits;
            break;
        case Op::owner:
            node.uid = op.uid;
            node.gid = op.gid;
            break;
        case Op::create:
            node = Node{.bytes = {}, .bits = op.bits, .uid = op.uid, .gid = op.gid};
            names[op.name] = op.node;
            break;
        case Op::link:
            names[op.name] = op.node;
            break;
        case Op::unlink:
            names.erase(op.name);
            break;
        case Op::rename:
            names.erase(op.name);
            names[op.to] = op.node;
            break;
    }
}

void leaveCrashState() {
    std::map<std::string, int> names = g.names;
    std::map<int, Node> nodes = g.nodes;
    long survivors = g.survive;
    for (const Op& op : g.log) {
        if (op.durable || survivors-- > 0) {
            apply(op, names, nodes);
        }
    }
    // The backing directory becomes that state.
    DIR* dir = ::fdopendir(::dup(g.backing));
    ::rewinddir(dir);  // the duplicate shares the offset others read to the end
    for (dirent* e; (e = ::readdir(dir)) != nullptr;) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            ::unlinkat(g.backing, e->d_name, 0);
        }
    }
    ::closedir(dir);
    std::map<int, std::string> written;
    for (const auto& [name, number] : names) {
        if (const auto first = written.find(number); first != written.end()) {
            ::linkat(g.backing, first->second.c_str(), g.backing, name.c_str(), 0);
            continue;
        }
        const Node& node = nodes[number];
        const int fd = ::openat(g.backing, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::write(fd, node.bytes.data(), node.bytes.size()) < 0 ||
            ::fchown(fd, node.uid, node.gid) != 0 || ::fchmod(fd, node.bits) != 0) {
            std::perror(name.c_str());
        }
        ::fsync(fd);
        ::close(fd);
        written[number] = name;
    }
    ::fsync(g.backing);
}

// --- The operations -------------------------------------------------------

void* serveInit(fuse_conn_info*, fuse_config* cfg) {
    cfg->use_ino = 1;  // hard links show as one file
    cfg->hard_remove = 1;
    cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0;
    cfg->direct_io = 1;  // every write reaches us as the program made it
    return nullptr;
}

void serveDestroy(void*) {
    if (g.cut >= 0) {
        if (!g.cutDone) {
            g.pendingAtCut = pending();
        }
        leaveCrashState();
    }
    if (FILE* out = std::fopen(g.report.c_str(), "w")) {
        std::fprintf(out, "operations %zu pending %ld cut %s\n", g.log.size(), g.pendingAtCut,
                     g.cutDone ? "yes" : "no");
        std::fclose(out);
    }
}

int serveGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    const int r = fi ? ::fstat(static_cast<int>(fi->fh), st)
                     : ::fstatat(g.backing, rel(path), st, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : fail();
}

int serveReaddir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                 fuse_readdir_flags) {
    DIR* dir = ::fdopendir(::dup(g.backing));
    ::rewinddir(dir);
    for (dirent* e; (e = ::readdir(dir)) != nullptr;) {
        fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    ::closedir(dir);
    return 0;
}

int serveOpen(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_TRUNC) != 0 && !admit()) {
        return -EIO;
    }
    const int fd = ::openat(g.backing, rel(path), fi->flags);
    if (fd < 0) {
        return fail();
    }
    fi->fh = static_cast<uint64_t>(fd);
    if ((fi->flags & O_TRUNC) != 0) {
        g.log.push_back({.kind = Op::resize, .node = nodeOfFd(fd), .at = 0});
    }
    return 0;
}

int serveCreate(const char* path, mode_t bits, fuse_file_info* fi) {
    if (!admit()) {
        return -EIO;
    }
    const fuse_context* who = fuse_get_context();
    const int fd = ::openat(g.backing, rel(path), fi->flags | O_CREAT | O_EXCL, bits);
    if (fd < 0) {
        return fail();
    }
    ::fchown(fd, who->uid, who->gid);
    fi->fh = static_cast<uint64_t>(fd);
    struct stat st {};
    ::fstat(fd, &st);
    g.nodeOf[st.st_ino] = g.nextNode;  // a new file, whatever its inode was
    g.log.push_back({.kind = Op::create,
                     .node = g.nextNode++,
                     .name = rel(path),
                     .bits = st.st_mode & 07777,
                     .uid = who->uid,
                     .gid = who->gid});
    return 0;
}

int serveRead(const char*, char* buf, size_t size, off_t at, fuse_file_info* fi) {
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, at);
    return n < 0 ? fail() : static_cast<int>(n);
}

int serveWrite(const char*, const char* buf, size_t size, off_t at, fuse_file_info* fi) {
    if (!admit()) {
        return -EIO;
    }
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, at);
    if (n < 0) {
        return fail();
    }
    g.log.push_back({.kind = Op::write,
                     .node = nodeOfFd(static_cast<int>(fi->fh)),
                     .at = at,
                     .bytes = std::string(buf, static_cast<size_t>(n))});
    return static_cast<int>(n);
}

// A file by its handle when the kernel gives one, else by its name.
class Target {
  public:
    Target(const char* path, fuse_file_info* fi)
        : fd_(fi ? static_cast<int>(fi->fh) : ::openat(g.backing, rel(path), O_RDONLY)),
          own_(fi == nullptr) {}
    ~Target() {
        if (own_ && fd_ >= 0) {
            ::close(fd_);
        }
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
    bool own_;
};

int serveTruncate(const char* path, off_t size, fuse_file_info* fi) {
    if (!admit()) {
        return -EIO;
    }
    const int fd = fi ? static_cast<int>(fi->fh) : ::openat(g.backing, rel(path), O_WRONLY);
    const int r = fd < 0 ? -1 : ::ftruncate(fd, size);
    const int error = r == 0 ? 0 : -errno;
    if (r == 0) {
        g.log.push_back({.kind = Op::resize, .node = nodeOfFd(fd), .at = size});
    }
    if (!fi && fd >= 0) {
        ::close(fd);
    }
    return error;
}

int serveChmod(const char* path, mode_t bits, fuse_file_info* fi) {
    if (!admit()) {
        return -EIO;
    }
    const Target file(path, fi);
    if (file.fd() < 0 || ::fchmod(file.fd(), bits) != 0) {
        return fail();
    }
    g.log.push_back({.kind = Op::mode, .node = nodeOfFd(file.fd()), .bits = bits & 07777});
    return 0;
}

int serveChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (!admit()) {
        return -EIO;
    }
    const Target file(path, fi);
    struct stat st {};
    if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0) {
        return fail();
    }
    uid = uid == static_cast<uid_t>(-1) ? st.st_uid : uid;
    gid = gid == static_cast<gid_t>(-1) ? st.st_gid : gid;
    if (::fchown(file.fd(), uid, gid) != 0) {
        return fail();
    }
    g.log.push_back({.kind = Op::owner, .node = nodeOfFd(file.fd()), .uid = uid, .gid = gid});
    return 0;
}

int serveUtimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    const int r = fi ? ::futimens(static_cast<int>(fi->fh), tv)
                     : ::utimensat(g.backing, rel(path), tv, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : fail();
}

int serveUnlink(const char* path) {
    if (!admit()) {
        return -EIO;
    }
    const int node = nodeOfPath(path);
    if (::unlinkat(g.backing, rel(path), 0) != 0) {
        return fail();
    }
    g.log.push_back({.kind = Op::unlink, .node = node, .name = rel(path)});
    return 0;
}

int serveRename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) {
        return -EINVAL;
    }
    if (!admit()) {
        return -EIO;
    }
    const int node = nodeOfPath(from);
    if (::renameat(g.backing, rel(from), g.backing, rel(to)) != 0) {
        return fail();
    }
    g.log.push_back({.kind = Op::rename, .node = node, .name = rel(from), .to = rel(to)});
    return 0;
}

int serveLink(const char* from, const char* to) {
    if (!admit()) {
        return -EIO;
    }
    if (::linkat(g.backing, rel(from), g.backing, rel(to), 0) != 0) {
        return fail();
    }
    g.log.push_back({.kind = Op::link, .node = nodeOfPath(to), .name = rel(to)});
    return 0;
}

int serveFsync(const char*, int, fuse_file_info* fi) {
    if (!admit()) {
        return -EIO;
    }
    const int fd = static_cast<int>(fi->fh);
    if (::fsync(fd) != 0) {
        return fail();
    }
    const int node = nodeOfFd(fd);
    for (Op& op : g.log) {
        op.durable = op.durable || (!op.entry() && op.node == node);
    }
    g.log.push_back({.kind = Op::flush, .durable = true});
    return 0;
}

int serveFsyncdir(const char*, int, fuse_file_info*) {
    if (!admit()) {
        return -EIO;
    }
    if (::fsync(g.backing) != 0) {
        return fail();
    }
    for (Op& op : g.log) {
        op.durable = op.durable || op.entry();
    }
    g.log.push_back({.kind = Op::flush, .durable = true});
    return 0;
}

int serveRelease(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int serveStatfs(const char*, struct statvfs* st) {
    return ::fstatvfs(g.backing, st) == 0 ? 0 : fail();
}

// The backing directory as it is at the mount: the durable state to start
// from.
bool takeSnapshot() {
    DIR* dir = ::fdopendir(::dup(g.backing));
    if (dir == nullptr) {
        return false;
    }
    for (dirent* e; (e = ::readdir(dir)) != nullptr;) {
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || std::strcmp(e->d_name, "..") == 0)) {
            continue;
        }
        const int fd = ::openat(g.backing, e->d_name, O_RDONLY | O_NOFOLLOW);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "powercut_fs: %s: only regular files are served\n", e->d_name);
            return false;
        }
        const int number = nodeOfFd(fd);
        Node& node = g.nodes[number];
        node = Node{.bytes = {}, .bits = st.st_mode & 07777, .uid = st.st_uid, .gid = st.st_gid};
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            node.bytes.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        g.names[e->d_name] = number;
    }
    ::closedir(dir);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: powercut_fs BACKING MOUNTPOINT CUT SURVIVE REPORT [FUSE OPTIONS]\n");
        return 2;
    }
    g.backing = ::open(argv[1], O_RDONLY | O_DIRECTORY);
    g.cut = std::strtol(argv[3], nullptr, 10);
    g.survive = std::strtol(argv[4], nullptr, 10);
    g.report = argv[5];
    if (g.backing < 0 || !takeSnapshot()) {
        std::perror(argv[1]);
        return 1;
    }
    fuse_operations ops{};
    ops.init = serveInit;
    ops.destroy = serveDestroy;
    ops.getattr = serveGetattr;
    ops.readdir = serveReaddir;
    ops.open = serveOpen;
    ops.create = serveCreate;
    ops.read = serveRead;
    ops.write = serveWrite;
    ops.truncate = serveTruncate;
    ops.chmod = serveChmod;
    ops.chown = serveChown;
    ops.utimens = serveUtimens;
    ops.unlink = serveUnlink;
    ops.rename = serveRename;
    ops.link = serveLink;
    ops.fsync = serveFsync;
    ops.fsyncdir = serveFsyncdir;
    ops.release = serveRelease;
    ops.statfs = serveStatfs;
    // Foreground and single-threaded: the operations come one by one, in
    // the order the run makes them.
    std::vector<char*> args{argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s")};
    for (int i = 6; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}

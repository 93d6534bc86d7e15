/*
 * Builds the records and screens the tests compare with, gives a test its own directory tree, and
 * runs the program there in a forked child. The tree's layout is shared knowledge: the constructor
 * puts the program's copy beside the board directory, and a run looks for it in the board's
 * parent. A run prepares its strings and files before the fork, applies the options in the child
 * in an order the system calls depend on, and reads the pipes once the child has ended.
 */
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace qxtest {

// A record is 25 bytes: the date's length, eight date characters, then eight 16-bit counts from
// offset 9. Bytes that a short date leaves unused stay zero.
std::string encode(const Day& day) {
    std::string bytes(25, '\0');
    // A dateLength of zero or more is stored as given, even if it disagrees with the text, so a
    // test can make a damaged record. A negative one means the text's own size.
    const std::size_t length =
        day.dateLength >= 0 ? static_cast<std::size_t>(day.dateLength) : day.date.size();
    bytes[0] = static_cast<char>(length);
    // Capped at eight characters, since a longer date would run into the counts at offset 9.
    day.date.copy(bytes.data() + 1, std::min<std::size_t>(day.date.size(), 8));
    for (std::size_t i = 0; i < day.counts.size(); ++i) {
        // Low byte first: the count 340 (0x0154) at index 6 puts 0x54 at offset 21 and 0x01 at
        // offset 22.
        bytes[9 + 2 * i] = static_cast<char>(day.counts[i] & 0xFF);
        bytes[10 + 2 * i] = static_cast<char>(day.counts[i] >> 8);
    }
    return bytes;
}

// Records follow one another with no header or separator, so record n starts at 25 * n, and no
// days give an empty string.
std::string encode(const std::vector<Day>& days) {
    std::string bytes;
    for (const Day& day : days) {
        bytes += encode(day);
    }
    return bytes;
}

// The counts run down the screen's left column (calls, newusers, posts, email) and then down its
// right one (ULs, DLs, UL kb, DL kb). All eight differ, so two swapped fields show up.
Day workedExampleDay() {
    return Day{"01/02/96", {7, 0, 12, 3, 2, 15, 340, 1234}};
}

// The blanks before a right-hand label shrink as the left count grows: nine follow the 7 of calls,
// eight follow the 12 of posts. The colour sequences are part of the expected bytes.
std::string workedExampleScreen() {
    const std::string e = "\x1b";
    return e + "[32m" + "           date : " + e + "[0m" + e + "[1;32m" + "01/02/96\r\n" + e +
           "[1;30m" + "  = t o d a y s   a c t i v i t y =\r\n" + e + "[0m\r\n" + e + "[32m" +
           "   calls : " + e + "[1;32m" + "  7" + e + "[0m" + e + "[32m" + "         # ULs : " + e +
           "[0m" + e + "[1;32m" + "  2" + e + "[0m\r\n" + e + "[32m" + "newusers : " + e + "[0m" +
           e + "[1;32m" + "  0" + e + "[0m" + e + "[32m" + "         # DLs : " + e + "[0m" + e +
           "[1;32m" + "  15" + e + "[0m\r\n" + e + "[32m" + "   posts : " + e + "[0m" + e +
           "[1;32m" + "  12" + e + "[0m" + e + "[32m" + "        UL kb : " + e + "[0m" + e +
           "[1;32m" + "  340" + e + "[0m\r\n" + e + "[32m" + "   email : " + e + "[0m" + e +
           "[1;32m" + "  3" + e + "[0m" + e + "[32m" + "         DL kb : " + e + "[0m" + e +
           "[1;32m" + "  1234" + e + "[0m\r\n" + e + "[1;30m" + "by morvane of dunmoral" + e +
           "[0m\r\n" + e + "[37m" + e + "[0m\r\n";
}

// With no date characters the colour switched on for the date is followed directly by the line
// end. Each count has one digit, so all four gaps are nine blanks wide.
std::string allZeroScreen() {
    const std::string e = "\x1b";
    return e + "[32m" + "           date : " + e + "[0m" + e + "[1;32m" + "\r\n" + e + "[1;30m" +
           "  = t o d a y s   a c t i v i t y =\r\n" + e + "[0m\r\n" + e + "[32m" +
           "   calls : " + e + "[1;32m" + "  0" + e + "[0m" + e + "[32m" + "         # ULs : " + e +
           "[0m" + e + "[1;32m" + "  0" + e + "[0m\r\n" + e + "[32m" + "newusers : " + e + "[0m" +
           e + "[1;32m" + "  0" + e + "[0m" + e + "[32m" + "         # DLs : " + e + "[0m" + e +
           "[1;32m" + "  0" + e + "[0m\r\n" + e + "[32m" + "   posts : " + e + "[0m" + e +
           "[1;32m" + "  0" + e + "[0m" + e + "[32m" + "         UL kb : " + e + "[0m" + e +
           "[1;32m" + "  0" + e + "[0m\r\n" + e + "[32m" + "   email : " + e + "[0m" + e +
           "[1;32m" + "  0" + e + "[0m" + e + "[32m" + "         DL kb : " + e + "[0m" + e +
           "[1;32m" + "  0" + e + "[0m\r\n" + e + "[1;30m" + "by morvane of dunmoral" + e +
           "[0m\r\n" + e + "[37m" + e + "[0m\r\n";
}

// Removes just the colour sequences (ESC, [, digits or semicolons, m); another escape sequence
// stays in the text and makes a comparison fail. Lines end at CR LF, so a lone CR or LF stays
// inside its line. A final CR LF adds no empty line after it: "a\r\n\r\n" gives "a" and "".
std::vector<std::string> visibleLines(const std::string& screen) {
    const std::string text = std::regex_replace(screen, std::regex("\x1b\\[[0-9;]*m"), "");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start != text.size()) {
        lines.push_back(text.substr(start));  // an unterminated rest shows as a line too
    }
    return lines;
}

Scratch::Scratch() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // name. It makes the directory with mode 0700, hence the wider permissions set below.
    std::string templ = (fs::temp_directory_path() / "qxhist-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = templ;
    dir_ = root_ / "board";
    fs::create_directory(dir_);
    // The unprivileged user must reach the binary copy and write the board.
    fs::permissions(root_, fs::perms(0755));
    // Set explicitly because the umask cuts the mode a directory is created with.
    fs::permissions(dir_, fs::perms(0777));
    const fs::path binary = root_ / fs::path(QXHIST_BINARY).filename();
    fs::copy_file(QXHIST_BINARY, binary);
    fs::permissions(binary, fs::perms(0755));
}

// Uses the error_code overloads throughout, as an exception leaving a destructor would end the
// test program.
Scratch::~Scratch() {
    std::error_code ignored;
    // Make everything removable again, whatever a test did to it.
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are left alone: changing permissions follows a link and would alter its target,
        // possibly outside this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            // Done before the iterator moves on, because it enters this directory on the next
            // increment and could not list one whose read permission a test took away.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(root_, ignored);
}

// Removes the old entry first, so that a former file's mode, a link or a FIFO of that name has no
// effect on the new file. The mode is set after the stream has closed, which lets a test ask for a
// file its owner may not write.
void Scratch::write(const std::string& name, const std::string& bytes, unsigned mode) const {
    const fs::path file = path(name);
    std::error_code ignored;
    fs::remove(file, ignored);
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, fs::perms(mode));
}

// A file that cannot be opened gives an empty string, just as an empty file does; exists() tells
// the two apart.
std::string Scratch::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Looks at the entry itself without following links, so a dangling link counts as present.
bool Scratch::exists(const std::string& name) const {
    std::error_code ignored;
    return fs::symlink_status(path(name), ignored).type() != fs::file_type::not_found;
}

// The copy is made on the first call and found by its file name alone; later calls return the same
// path.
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

namespace {

// What the child wrote, read once it has ended. Not read to end of file: a
// process it started may hold the pipe open (Wine's servers do).
std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    char buffer[4096];
    // The loop ends with 0 at end of file, or with -1 when the pipe is empty but another process
    // still holds its write end.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// For the forked child, straight after a failed call while errno still holds its reason. The
// message reaches the parent as the run's err. _exit skips the exit handlers and stream buffers
// inherited from the test program, which would otherwise run or be flushed twice.
[[noreturn]] void childFails(const char* what) {
    const std::string message = std::string("child: ") + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(127);
}

}  // namespace

namespace {

// Output is collected after the child has ended, so it has to fit in the pipes' buffers; a program
// that fills one blocks until the timeout.
RunResult runOnce(const Scratch& scratch, const RunOptions& options) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string binary =
        (scratch.dir().parent_path() / fs::path(QXHIST_BINARY).filename()).string();
    // The order is wrapper, emulator, program, arguments, so a wrapper gets the emulator with the
    // program as its command.
    std::vector<std::string> argv = options.wrapper;
    // What runs the program: nothing, Wine or qemu-user, with its settings.
    const std::vector<std::string> emulator QXHIST_WRAPPER_COMMAND;
    const std::vector<std::string> emulatorEnvironment QXHIST_WRAPPER_ENVIRONMENT;
    argv.insert(argv.end(), emulator.begin(), emulator.end());
    argv.push_back(binary);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // These pointers lead into argv's strings, so argv must not change from here on.
    std::vector<char*> cargv;
    for (std::string& arg : argv) {
        cargv.push_back(arg.data());
    }
    cargv.push_back(nullptr);
    const std::string dir = scratch.dir().string();

    // The accounts the child is to see, written beside the board.
    const std::string passwdFile = (scratch.dir().parent_path() / "accounts-passwd").string();
    const std::string groupFile = (scratch.dir().parent_path() / "accounts-group").string();
    // Written before the fork, so that the files exist when the child binds them over the system's
    // own.
    if (options.accounts) {
        std::ofstream(passwdFile) << options.accounts->passwd;
        std::ofstream(groupFile) << options.accounts->group;
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::close(err[0]);
        ::close(err[1]);
        // Without an input the program meets end of file at its first read.
        const int input = options.input ? *options.input : ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        // If the input already is descriptor 0, dup2 changed nothing and closing it would take
        // standard input away.
        if (input != STDIN_FILENO) {
            ::close(input);
        }
        // The test runner may have blocked or ignored signals; start clean.
        sigset_t mask;
        // The signal mask survives exec. Setting it whole drops what was inherited and leaves just
        // the signals in options.blocked.
        sigemptyset(&mask);
        for (const int sig : options.blocked) {
            sigaddset(&mask, sig);
        }
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (options.umask) {
            ::umask(*options.umask);
        }
        if (options.unprivileged && ::geteuid() == 0) {
            // Groups, then gid, then uid: after setuid has given up root, the other two would be
            // refused.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                childFails("dropping privileges");
            }
        }
        if (options.accounts) {
            // Mounts are made private before the two binds, or the binds could spread to the
            // machine's own /etc. This needs root, so it comes before the identity is taken on.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(passwdFile.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
                childFails("binding the accounts");
            }
        }
        if (options.identity) {
            const auto& who = *options.identity;
            if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
                ::setuid(who.uid) != 0) {
                childFails("taking on the identity");
            }
        }
        // Ignored signals stay ignored across exec, whereas handlers would be reset.
        for (const int sig : options.ignored) {
            ::signal(sig, SIG_IGN);
        }
        if (options.fileSizeLimit) {
            // A write beyond the limit raises SIGXFSZ, or fails with EFBIG if that signal is
            // ignored.
            const struct rlimit limit { *options.fileSizeLimit, *options.fileSizeLimit };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                childFails("setrlimit");
            }
        }
        if (::chdir(dir.c_str()) != 0) {
            childFails("chdir");
        }
        // Removed after entering it, which leaves the program in a working directory that no
        // longer exists. rmdir fails unless the board is empty.
        if (options.removeDirectory && ::rmdir(dir.c_str()) != 0) {
            childFails("rmdir");
        }
        // The child's PWD is its board, not wherever the tests were started:
        // Wine falls back to $PWD when the working directory is gone.
        ::setenv("PWD", dir.c_str(), 1);
        for (const std::string& entry : emulatorEnvironment) {
            ::putenv(const_cast<char*>(entry.c_str()));
        }
        // Comes after the emulator's settings, so a test's value replaces one of the same name.
        // putenv keeps the pointer, and the strings live until exec.
        for (const std::string& entry : options.environment) {
            ::putenv(const_cast<char*>(entry.c_str()));
        }
        if (options.fileLimit) {
            const struct rlimit limit { *options.fileLimit, *options.fileLimit };
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                childFails("setrlimit");
            }
        }
        // Only the three standard descriptors reach the program.
        ::close_range(3, ~0U, 0);
        // Closed last, so that the steps before can still report a failure on standard error.
        for (const int fd : options.closed) {
            ::close(fd);
        }
        ::execvp(cargv[0], cargv.data());
        childFails("exec");
    }
    ::close(out[1]);
    ::close(err[1]);
    // The child may not have reached exec yet when this is called. The timeout starts counting
    // after it returns.
    if (options.whileRunning) {
        options.whileRunning(pid);
    }

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    for (;;) {
        // Polls, since a blocking wait could not watch the deadline.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    // The status is an exit code if exited is set and a signal number otherwise: 9 can mean either
    // exit(9) or SIGKILL.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = WTERMSIG(status);
    }
    return result;
}

}  // namespace

// A second run takes place in the same board, with whatever the first left there, and its result
// replaces the first one whole.
RunResult run(const Scratch& scratch, const RunOptions& options) {
    RunResult result = runOnce(scratch, options);
    // Under load, Wine now and then fails to start a program at all: status
    // 1 and not a byte on either stream. qxhist itself never ends with a
    // status and no message, so that run never began; it is run again, once,
    // and said so. (Not for runs a test acts on while they go.)
    if (underWine() && result.exited && result.status == 1 && result.out.empty() &&
        result.err.empty() && !options.whileRunning) {
        std::printf("Wine did not start the program (status 1, no output); running it again\n");
        result = runOnce(scratch, options);
    }
    return result;
}

std::string accountsUnavailable() {
    // Tried once, in a child: a private mount namespace whose mounts do not
    // reach the machine's (a chroot's / is no mount point, and cannot be).
    static const std::string why = [] {
        // Tried in a child because the test process could not easily leave the new namespace
        // again. The exit status carries errno, with 0 for success.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            ::_exit(ok ? 0 : errno);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that did not exit normally has no errno to pass on and counts as EINVAL.
        const int error = WIFEXITED(status) ? WEXITSTATUS(status) : EINVAL;
        return error == 0 ? std::string()
                          : std::string(
                                "runs cannot be given accounts of their own here: a "
                                "private mount namespace failed (") +
                                std::strerror(error) + "; it needs root, and / a mount point)";
    }();
    return why;
}

// The whole output must be this one message with its CR LF. The number is padded to three digits,
// so 5 matches "Runtime error 005 at 0000:1A2B." and the buffer holds three digits and the final
// null.
bool isFailureMessage(const std::string& out, int errorNumber) {
    char number[4];
    std::snprintf(number, sizeof number, "%03d", errorNumber);
    return std::regex_match(out, std::regex(std::string("Runtime error ") + number +
                                            " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"));
}

bool underWine() {
    return std::string_view(QXHIST_EMULATION) == "wine";
}

bool underQemu() {
    return std::string_view(QXHIST_EMULATION) == "qemu";
}

std::string strace() {
    return QXHIST_STRACE;
}

// The predicate is tried before the deadline is looked at, so it runs at least once even with a
// limit of zero, and once more after the last sleep.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace qxtest

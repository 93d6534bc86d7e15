// The Windows build's console events under Wine. Wine gives a program started
// on a terminal that terminal as its console: the run goes on a fresh pseudo-
// terminal (its controlling terminal, through `setsid -c`), Ctrl-C is typed
// into it, and Ctrl-Break comes from console_event.exe, a second program that
// attaches to the run's console. Built for the wine preset only.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// A pseudo-terminal for the run's standard input and controlling terminal.
struct Terminal {
    int master = -1;
    int terminal = -1;
    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            return;
        }
        terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        ::close(terminal);
        ::close(master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
};

void writeLongHistory(const Scratch& scratch) {
    writeSparseHistory(scratch, (48u << 20) - 1);  // 1.2 GB, nearly all holes
}

// The run on the terminal, in a session of its own so that the terminal is
// its controlling one.
RunOptions onTerminal(const Terminal& t) {
    return RunOptions().withInput(t.terminal).under({"setsid", "-w", "-c"});
}

// Runs console_event.exe against the scratch copy of qxhist.exe; returns its
// report ("sent", or the step that failed and Wine's error).
std::string sendConsoleEvent(const Scratch& scratch, const char* event) {
    std::string image = "Z:" + (scratch.dir().parent_path() / "qxhist.exe").string();
    std::replace(image.begin(), image.end(), '/', '\\');
    const std::string command = std::string("WINEPREFIX='") + QXHIST_WINE_PREFIX +
                                "' WINEDEBUG=-all '" + QXHIST_WRAPPER + "' '" +
                                QXHIST_WINE_HELPERS + "/console_event.exe' '" + image + "' " +
                                event + " </dev/null 2>&1";
    std::string answer;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            answer += buffer.data();
        }
        ::pclose(pipe);
    }
    answer.erase(std::remove(answer.begin(), answer.end(), '\r'), answer.end());
    while (!answer.empty() && answer.back() == '\n') {
        answer.pop_back();
    }
    return answer;
}

}  // namespace

// Ctrl-C typed at the console ends the run at once: 255, nothing printed, the
// old screen kept and the temporary file gone.
TEST(WineConsole, CtrlCTypedEndsTheRunAtOnceAndKeepsTheOldReport) {
    Terminal t;
    ASSERT_GE(t.terminal, 0);
    Scratch scratch;
    writeLongHistory(scratch);
    scratch.write(kReport, kOldScreen);
    bool typed = false;
    const auto result = run(scratch, onTerminal(t).whileItRuns([&](pid_t) {
        typed = waitFor([&] { return tempFileExists(scratch); }, std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        typed = typed && ::write(t.master, "\x03", 1) == 1;
    }));
    ASSERT_TRUE(typed) << "the run never reached its scan";
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
    EXPECT_TRUE(waitFor([&] { return scratch.entries() == kBoth; }, std::chrono::seconds(10)));
}

// Ctrl-Break is noted and the run completes: the new screen, "^C" on standard
// error and 255.
TEST(WineConsole, CtrlBreakIsNotedAndTheRunCompletes) {
    Terminal t;
    ASSERT_GE(t.terminal, 0);
    Scratch scratch;
    writeLongHistory(scratch);
    scratch.write(kReport, kOldScreen);
    std::string answer;
    const auto result = run(scratch, onTerminal(t).whileItRuns([&](pid_t) {
        if (waitFor([&] { return tempFileExists(scratch); }, std::chrono::seconds(30))) {
            answer = sendConsoleEvent(scratch, "break");
        }
    }));
    if (answer != "sent" && result.status == 0 && scratch.read(kReport) != kOldScreen) {
        GTEST_SKIP() << "Wine delivers no CTRL_BREAK_EVENT: console_event.exe, attached to the "
                        "run's console with AttachConsole, was answered: "
                     << answer;
    }
    EXPECT_EQ(answer, "sent");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "^C\r\n");
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);
}

}  // namespace qxtest

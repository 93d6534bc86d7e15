// The start and the ends of a run, shared by every system: the console, the
// runner, the failure message, the keyboard break noted on the way, and the
// exit.
#include "run.h"

#include "port.h"

namespace platform {
namespace {

// The break was noted earlier: drop typed-ahead keys, show the mark.
[[noreturn]] void endWithBreak() {
    port::discardTypeAhead();
    static constexpr char kMark[] = "^C\r\n";
    tell(port::standardError(), {kMark, sizeof kMark - 1});
    port::exitProcess(255);
}

}  // namespace

void tell(NativeHandle console, std::span<const char> text) {
    while (!text.empty()) {
        const auto moved = port::writeSome(console, text);
        if (moved.error != 0 || moved.value == 0) {
            return;
        }
        text = text.subspan(moved.value);
    }
}

void fail(std::uint8_t number, Check where) {
    port::holdTermination();
    const bool noted = port::breakNoted();
    port::discardTemp();
    if (noted) {
        endWithBreak();
    }
    char buffer[kFailureMessageSize];
    tell(port::standardOutput(), formatFailure(number, locationOf(where), buffer));
    port::exitProcess(number);
}

void failWith(port::Error error, Check where) {
    fail(port::errorNumber(error, ioOf(where)), where);
}

void failWith(port::Error error, Io kind, Check where) {
    fail(port::errorNumber(error, kind), where);
}

port::Facts describeRegular(const port::Opened& opened, Check where) {
    if constexpr (kOpensDescribed) {
        if (opened.seen) {
            const port::Facts facts = *opened.seen;
            if (!facts.regular) {
                fail(kAccessDenied, where);
            }
            return facts;
        }
    }
    const auto described = port::describe(opened.value.get());
    if (described.error != 0) {
        failWith(described.error, where);
    }
    if (!described.value.regular) {
        fail(kAccessDenied, where);
    }
    return described.value;
}

void closeOrFail(File& file, Check where) {
    if (const port::Error error = file.close(); error != 0) {
        failWith(error, where);
    }
}

void endRun() {
    port::holdTermination();
    if (port::breakNoted()) {
        endWithBreak();
    }
    port::exitProcess(0);
}

Runner findRunner() {
    const auto runner = port::findRunner();
    // A denied account comes first: the error beside it only says why.
    if (runner.denied) {
        fail(runner.denied.number, runner.denied.check);
    }
    if (runner.error != 0) {
        // What it looks up is the working directory itself: gone (as a FUSE
        // file system answers for one removed under the run), it is a path
        // not found, as for a file the run would make there (ioOf).
        failWith(runner.error, Check::runner);
    }
    return runner.value;
}

}  // namespace platform

// The fake port's calls: each logs itself, then does to the in-memory files
// what the system would, unless the test faulted it.
#include "fake_port.h"

#include <algorithm>
#include <cstring>

namespace fake {

// Serves the port's calls from one System held in memory, which a test sets up first and inspects
// afterwards. Most calls pass through called(), which logs a text such as "write:temp" and looks
// up the same text among the faults, so what the log shows is also the key that fails the call.
// Handles are plain numbers that contentsOf() maps to strings standing for files. A report is
// renewed either through temp, which replace() copies over it, or in place after openForWriting(),
// where writeSomeAt() and truncate() edit the report's own string.
System& system() {
    static System instance;
    return instance;
}

}  // namespace fake

namespace platform::port {
namespace {

using fake::system;

// Logs the call; the error the test set for it, if any.
Error called(const std::string& call) {
    fake::System& s = system();
    // After exitProcess() the log is closed, so closes made while the exception unwinds the stack
    // do not show; faults still apply.
    if (!s.ended) {
        s.calls.push_back(call);
    }
    const auto fault = s.faults.find(call);
    // A fault used up stays in the map with times 0 and no longer applies; -1 is never counted
    // down, so it lasts.
    if (fault == s.faults.end() || fault->second.times == 0) {
        return 0;
    }
    // With after 2 and times 1, the first two calls pass, the third fails and the fourth passes
    // again.
    if (fault->second.after > 0) {
        --fault->second.after;
        return 0;
    }
    if (fault->second.times > 0) {
        --fault->second.times;
    }
    return fault->second.error;
}

std::string nameOf(NativeHandle file) {
    switch (file) {
        case 1:
            return "out";
        case 2:
            return "err";
        case fake::kProbe:
            return "probe";
        case fake::kReport:
        case fake::kReopened:
        case fake::kWriter:
            return "report";
        case fake::kTemp:
            return "temp";
        default:
            return "?";
    }
}

// The writing calls and truncate() need one of the handles listed here, because a handle without
// contents, such as kProbe, gives null.
std::string* contentsOf(NativeHandle file) {
    fake::System& s = system();
    switch (file) {
        case 1:
            return &s.out;
        case 2:
            return &s.err;
        case fake::kReport:
        case fake::kReopened:
        case fake::kWriter:
            return &s.report;
        case fake::kTemp:
            return &s.temp;
        default:
            return nullptr;
    }
}

}  // namespace

const Capabilities& capabilities() {
    return system().can;
}

std::span<const Refusal> refusals() {
    static constexpr Refusal kTable[] = {
        Refusal::onlyFor(Step::createTemp, {fake::kRefused}),
        Refusal::onlyFor(Step::carryOwner, {fake::kRefused}),
        Refusal::onlyFor(Step::listAttributes, {fake::kRefused}),
        Refusal::allBut(Step::carryAttribute, {fake::kBroken}),
        Refusal::onlyFor(Step::carryBits, {fake::kRefused}),
        Refusal::onlyFor(Step::nameTemp, {fake::kRefused}),
        Refusal::onlyFor(Step::replace, {fake::kRefused}),
        Refusal::onlyFor(Step::openForWriting, {fake::kRefused}),
    };
    return kTable;
}

std::uint8_t errorNumber(Error error, Io kind) {
    switch (error) {
        case fake::kRefused:
            return kAccessDenied;
        case fake::kGone:
            return kind == Io::create ? kPathNotFound : kFileNotFound;
        case fake::kBroken:
            return kind == Io::read    ? kReadFault
                   : kind == Io::write ? kWriteFault
                                       : kGeneralFailure;
        default:
            return kGeneralFailure;
    }
}

void openMissingStandardHandles() {
    called("openMissingStandardHandles");
}

void installHandlers() {
    called("installHandlers");
}

Vetted<Runner> findRunner() {
    return {{}, called("findRunner")};
}

NativeHandle standardOutput() {
    return 1;
}

NativeHandle standardError() {
    return 2;
}

void discardTypeAhead() {
    called("discardTypeAhead");
}

void holdTermination() {
    called("hold");
}

// A question, not a step: not in the log.
bool breakNoted() {
    return system().breakNoted;
}

void discardTemp() {
    called("discardTemp");
    system().tempNamed = false;
}

void exitProcess(std::uint8_t status) {
    // Logged before ended is set, because called() adds nothing to the log after that.
    called("exit " + std::to_string(status));
    system().ended = true;
    throw fake::Ended{status};
}

std::uint64_t milliseconds() {
    return system().clock;
}

void pause(std::uint32_t ms) {
    called("pause " + std::to_string(ms));
    system().clock += ms;
}

Got<Facts> describe(NativeHandle file) {
    if (const Error error = called("describe:" + nameOf(file)); error != 0) {
        return {{}, error};
    }
    Facts facts = system().reportFacts;
    // A test that sets reopenedId to something other than 7 stages a report swapped between the
    // first opening and the second.
    if (file == fake::kReopened) {
        facts.id = system().reopenedId;
    }
    return {facts, 0};
}

static bool isReport(NativeHandle file) {
    return file == fake::kReport || file == fake::kReopened || file == fake::kWriter;
}

// The history's size and reads give nothing; the report's, which only a
// write in place asks for, give what it holds.
Got<std::uint64_t> size(NativeHandle file) {
    if (isReport(file)) {
        return {system().report.size(), called("size:report")};
    }
    return {{}, called("size")};
}

Got<std::size_t> readSome(NativeHandle file, std::span<std::byte> into) {
    if (isReport(file)) {
        fake::System& s = system();
        if (const Error error = called("read:report"); error != 0) {
            return {0, error};
        }
        // One read position in System serves all the report's handles. With 10 bytes left and room
        // for 64 it gives 10, then 0 for the end.
        const std::size_t moved = std::min(into.size(), s.report.size() - s.writerRead);
        std::memcpy(into.data(), s.report.data() + s.writerRead, moved);
        s.writerRead += moved;
        return {moved, 0};
    }
    return {0, called("read")};
}

// The fake's files have no holes.
Got<DataRun> nextData(NativeHandle, std::uint64_t from) {
    return {{from, UINT64_MAX}, 0};
}

Got<std::size_t> writeSome(NativeHandle file, std::span<const char> bytes) {
    std::string* into = contentsOf(file);
    // Console text is kept but neither logged nor open to faults.
    if (file > 2) {
        if (const Error error = called("write:" + nameOf(file)); error != 0) {
            // Turns kNothingMoved into success with a count of 0, which the caller can tell from a
            // full write by the count alone.
            return {0, error == fake::kNothingMoved ? 0 : error};
        }
    }
    into->append(bytes.data(), bytes.size());
    return {bytes.size(), 0};
}

Got<std::size_t> writeSomeAt(NativeHandle file, std::span<const char> bytes, std::uint64_t at) {
    if (const Error error = called("writeAt:" + nameOf(file)); error != 0) {
        return {0, error == fake::kNothingMoved ? 0 : error};
    }
    std::string& into = *contentsOf(file);
    // Grows the string but never shortens it: with 20 bytes held, 10 at offset 15 make 25, while
    // 10 at offset 0 leave the old bytes 10 to 19 for truncate() to cut.
    into.resize(std::max<std::size_t>(into.size(), at + bytes.size()));
    into.replace(at, bytes.size(), bytes.data(), bytes.size());
    return {bytes.size(), 0};
}

Error truncate(NativeHandle file, std::uint64_t size) {
    if (const Error error = called("truncate:" + nameOf(file)); error != 0) {
        return error;
    }
    contentsOf(file)->resize(size);
    return 0;
}

Error sync(NativeHandle file) {
    return called("sync:" + nameOf(file));
}

Error close(NativeHandle file) {
    return called("close:" + nameOf(file));
}

Opened openRead(const Runner&, const char*, Reading) {
    return {File(), called("openRead")};
}

Opened createKeeping(const Runner&, const char*) {
    return {File(), called("createKeeping")};
}

Error locate(const Runner&, const char*, Target& report) {
    // Set even when the call is faulted; openExisting() finds no report through a Target that
    // lacks this mark.
    report.located = 1;
    return called("locate");
}

Opened openExisting(Target& report) {
    const Error error = called("openExisting");
    // A missing report and a Target never located both give an empty File with error 0, so absence
    // is not a failure.
    if (report.located != 1 || error != 0 || !system().reportExists) {
        return {File(), error};
    }
    // Denied as Linux denies it: a second name where others could have put one.
    const bool planted = system().reportPlanted && system().reportFacts.links > 1;
    return {.value = File(fake::kReport),
            .denied = planted ? Denial{Check::reportLinked, kAccessDenied} : Denial{}};
}

Opened createTemp(Target&, TempWhen when) {
    fake::System& s = system();
    // The deferred call has a log entry and fault key of its own, which leaves "createTemp" for
    // the attempt after the scan.
    if (s.namedLater && when == TempWhen::beforeScan) {
        return {File(), called("createTemp:deferred")};
    }
    if (const Error error = called("createTemp"); error != 0) {
        return {File(), error};
    }
    system().temp.clear();
    return {File(fake::kTemp), 0};
}

Status carryOver(NativeHandle, const Facts*, NativeHandle, Target&) {
    return {called("carryOver"), system().failingStep};
}

Status commit(NativeHandle, Target&) {
    return {called("commit"), system().failingStep};
}

Naming nameTemp(NativeHandle, Target&) {
    const Error error = called("nameTemp");
    system().tempNamed = error == 0;
    const fake::System& s = system();
    // With the defaults a successful naming asks for a second flush; a temporary file named from
    // the start, or created after the scan, does not.
    return {.error = error, .flushAgain = error == 0 && s.unnamedTemp && !s.namedLater};
}

Error replace(Target&) {
    if (const Error error = called("replace"); error != 0) {
        return error;
    }
    fake::System& s = system();
    // A fault has returned by now with the old report intact. On success temp keeps its text and
    // gives up its name.
    s.report = s.temp;
    s.tempNamed = false;
    return 0;
}

Error syncDirectory(Target&) {
    return called("syncDirectory");
}

Opened reopenExisting(const Target&) {
    if (const Error error = called("reopenExisting"); error != 0) {
        return {File(), error};
    }
    // A handle other than kReport lets describe() answer with reopenedId.
    return {File(fake::kReopened), 0};
}

Error openForWriting(File& report) {
    if (const Error error = called("openForWriting"); error != 0) {
        return error;
    }
    // Otherwise the caller's File stays as it was and goes on serving for the writes.
    if (system().can.replaceNeedsReportClosed) {
        report = File(fake::kWriter);  // another handle to the same file
    }
    return 0;
}

}  // namespace platform::port

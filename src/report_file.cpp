// The new report on every system: the probe, the old report found and
// checked, the screen's writes and the write in place, and never by half.
// The route is not decided here: where the system has a rename route,
// rename_route.cpp decides it (chooseRoute, finishByRoute); where it has none
// (DOS), the screen always goes in place.
#include "report_file.h"

#include "port.h"
#include "run.h"

namespace platform {

using port::Step;

bool ReportFile::refused(Step step, port::Error error) {
    for (const port::Refusal& row : port::refusals()) {
        if (row.step() == step) {
            return error != 0 && row.refuses(error);
        }
    }
    return false;
}

void ReportFile::writeAll(NativeHandle file, std::span<const char> bytes, Check where,
                          std::optional<std::uint64_t> at) {
    for (std::uint64_t done = 0; !bytes.empty();) {
        const auto moved =
            at ? port::writeSomeAt(file, bytes, *at + done) : port::writeSome(file, bytes);
        if (moved.error != 0) {
            failWith(moved.error, where);
        }
        if (moved.value == 0) {
            fail(kDiskFull, where);
        }
        bytes = bytes.subspan(moved.value);
        done += moved.value;
    }
}

File probeReportFile(const Runner& runner, const char* name) {
    port::Opened probe = port::openRead(runner, name, port::Reading::probe);
    if (probe.value.isOpen()) {
        return std::move(probe.value);
    }
    if (probe.denied) {
        // The open failed on the way, before any creating: the port gives
        // it an open's number, not a create's.
        fail(probe.denied.number, probe.denied.check);
    }
    // Missing or unreadable: make sure the report exists. An existing report
    // is not emptied, so that nothing is lost if the run fails later.
    port::Opened created = port::createKeeping(runner, name);
    if (!created.value.isOpen()) {
        failWith(created.error, Check::probeCreate);
    }
    return std::move(created.value);
}

ReportFile::ReportFile(const Runner& runner, const char* name, FileId history) : runner_(runner) {
    if (const port::Error error = port::locate(runner_, name, target_); error != 0) {
        failWith(error, Check::reportLookup);
    }
    port::Opened existing = port::openExisting(target_);
    if (existing.error != 0) {
        failWith(existing.error, Check::reportOpen);
    }
    const std::uint32_t links = checkExisting(existing, history);
    existing_ = std::move(existing.value);
    if constexpr (kRenameRoute) {
        chooseRoute(links);
    } else if (!mayWriteInPlace()) {
        fail(kAccessDenied, Check::noRoute);
    }
}

// An existing report must be a regular file that someone may write and that
// is not the history under another name; otherwise the run fails and leaves
// it alone. Its links, for the route (1 when there is none).
std::uint32_t ReportFile::checkExisting(const port::Opened& existing, FileId history) {
    if (!existing.value.isOpen()) {
        return 1;
    }
    const port::Facts facts = describeRegular(existing, Check::reportType);
    if (facts.readOnly || facts.id == history) {
        fail(kAccessDenied, Check::reportType);
    }
    // Denied by the system (on Linux, its other name could be anyone's
    // file): neither written in place nor renamed over, which would silently
    // stop that name updating.
    if (existing.denied) {
        fail(existing.denied.number, existing.denied.check);
    }
    existingFacts_ = facts;
    return facts.links;
}

void ReportFile::writeBlocks(std::size_t end) {
    // The screen is one buffer: its full blocks go in one write, which
    // writeAll() continues where it comes back short.
    if (written_ < end) {
        writeBlock(end, Check::reportWrite);
    }
}

void ReportFile::writeBlock(std::size_t end, Check where) {
    if (end > screen_.size()) {
        fail(kDiskFull, where);  // never for a real screen: it is a few hundred bytes
    }
    if (temp_.route() == Route::rename) {
        writeAll(temp_.get(), std::span(screen_).subspan(written_, end - written_), where);
    }
    written_ = end;
}

void ReportFile::finish(std::size_t size) {
    if (size > written_) {
        writeBlock(size, Check::streamFlush);
    }
    screenSize_ = size;
    if constexpr (kRenameRoute) {
        finishByRoute();
    } else {
        port::holdTermination();
        writeInPlace();
    }
}

// Over the old report, as a plain write would: the whole screen, then the
// file cut to its length. A failure here can leave part of a screen, but for
// a cut the system may refuse (capabilities().cutMayBeRefused): there the
// old screen is written back.
void ReportFile::writeInPlace() {
    if (const port::Error error = port::openForWriting(existing_); error != 0) {
        if (refused(Step::openForWriting, error)) {
            fail(kAccessDenied, Check::reportReopen);
        }
        failWith(error, Check::reportReopen);
    }
    std::array<char, kScreenCapacity> old;
    const std::span<const char> kept = keepOldStart(old);
    writeAll(existing_.get(), std::span(screen_).first(screenSize_), Check::inPlaceWrite, 0);
    if (const port::Error error = port::truncate(existing_.get(), screenSize_); error != 0) {
        if (kCutMayBeRefused && !kept.empty()) {
            writeAll(existing_.get(), kept, Check::inPlaceWrite, 0);
            static_cast<void>(port::sync(existing_.get()));  // the run fails either way
            failWith(error, Check::inPlaceUndone);
        }
        failWith(error, Check::inPlaceTrim);
    }
    if (const port::Error error = port::sync(existing_.get()); error != 0) {
        failWith(error, Check::inPlaceSync);
    }
    closeOrFail(existing_, Check::inPlaceClose);
}

// What the new screen will cover of a longer old one, read into `into`:
// nothing where the cut cannot be refused or none is needed.
std::span<const char> ReportFile::keepOldStart(std::span<char, kScreenCapacity> into) {
    if constexpr (!kCutMayBeRefused) {
        return {};
    }
    if (!port::capabilities().cutMayBeRefused) {
        return {};
    }
    const auto length = port::size(existing_.get());
    if (length.error != 0) {
        failWith(length.error, Check::reportReopen);
    }
    if (length.value <= screenSize_) {
        return {};
    }
    std::size_t got = 0;
    while (got < screenSize_) {
        const auto read = port::readSome(
            existing_.get(), std::as_writable_bytes(into.subspan(got, screenSize_ - got)));
        if (read.error != 0) {
            failWith(read.error, Io::read, Check::reportReopen);
        }
        if (read.value == 0) {
            fail(kReadFault, Check::reportReopen);  // shorter than it was a moment ago
        }
        got += read.value;
    }
    return into.first(got);
}

}  // namespace platform

// The one policy for putting the new screen in place, on every system: by a
// rename where that keeps everything the old report had, else by writing it
// over the old report, and never by half.
#include <algorithm>
#include <optional>

#include "failure.h"
#include "platform.h"
#include "port.h"

namespace platform {
namespace {

using port::Step;

// The port's table: does this failure of this step mean "the other route"?
bool refused(Step step, port::Error error) {
    for (const port::Refusal& rule : port::refusals()) {
        if (rule.step == step) {
            const auto end = std::find(rule.errors.begin(), rule.errors.end(), 0);
            const bool listed = error != 0 && std::find(rule.errors.begin(), end, error) != end;
            return listed != rule.allBut;
        }
    }
    return false;
}

// All of `bytes`, where the file is or (given) from `at`; a failure ends the
// run at `where`.
void writeAll(NativeHandle file, std::span<const char> bytes, Check where,
              std::optional<std::uint64_t> at = std::nullopt) {
    for (std::uint64_t done = 0; !bytes.empty();) {
        const auto moved =
            at ? port::writeSomeAt(file, bytes, *at + done) : port::writeSome(file, bytes);
        if (moved.error != 0) {
            failWith(moved.error, Io::write, where);
        }
        if (moved.value == 0) {
            fail(kDiskFull, where);
        }
        bytes = bytes.subspan(moved.value);
        done += moved.value;
    }
}

}  // namespace

ReportFile::ReportFile(const Runner& runner, const char* name, File probe, FileId history)
    : runner_(runner), name_(name) {
    probe.close(Check::probeClose);
    if (const port::Error error = port::locate(runner_, name, location_); error != 0) {
        failWith(error, Io::other, Check::reportLookup);
    }
    port::Opened existing = port::openExisting(location_);
    if (existing.error != 0) {
        failWith(existing.error, Io::open, Check::reportOpen);
    }
    existing_ = std::move(existing.file);
    existingPlanted_ = existing.planted;
    chooseRoute(history);
}

void ReportFile::chooseRoute(FileId history) {
    // An existing report must be a regular file that someone may write and
    // that is not the history under another name; otherwise the run fails
    // and leaves it alone.
    port::Facts facts;
    if (existing_.isOpen()) {
        const auto described = port::describe(existing_.get(), name_);
        if (described.error != 0) {
            failWith(described.error, Io::other, Check::reportType);
        }
        facts = described.value;
        if (!facts.regular || facts.readOnly || facts.id == history) {
            fail(kAccessDenied, Check::reportType);
        }
        // Its other name could be anyone's file: neither written in place
        // nor renamed over, which would silently stop that name updating.
        if (existingPlanted_ && facts.links > 1) {
            fail(kAccessDenied, Check::reportLinked);
        }
        existingId_ = facts.id;
    }
    // Without an atomic rename the old screen would be gone for a moment; a
    // rename would leave another hard link with the old screen.
    const port::Capabilities& can = port::capabilities();
    const bool linked = can.identity == port::Capabilities::Identity::deviceAndIndex &&
                        existing_.isOpen() && facts.links > 1;
    bool inPlace = true;
    if constexpr (kRenameRoute) {
        inPlace = !can.atomicReplace || linked || !makeTemp(Check::tempCreate);
    }
    if (inPlace && !mayWriteInPlace()) {
        fail(kAccessDenied, Check::noRoute);
    }
}

// A temporary file for the rename, given what the old report had; false,
// with no file left, when the screen must be written in place instead. Where
// the port makes only named files it makes none before the scan: the named
// one is made once the screen is complete (`where` is then tempCreateLate),
// so that it exists for a few milliseconds, with termination held.
bool ReportFile::makeTemp(Check where) {
    if constexpr (kRenameRoute) {
        port::Opened temp = port::createTemp(location_);
        if (!temp.file.isOpen()) {
            if (kTempMayBeDeferred && temp.error == 0) {
                tempLater_ = where == Check::tempCreate;
                return tempLater_;
            }
            if (!refused(Step::createTemp, temp.error)) {
                failWith(temp.error, Io::create, where);
            }
            return false;
        }
        temp_ = std::move(temp.file);
        const port::Capabilities& can = port::capabilities();
        if (!existing_.isOpen() || !(can.owners || can.extendedAttributes || can.fileAttributes)) {
            return true;
        }
        const port::Status kept = port::carryOver(existing_.get(), temp_.get(), location_);
        if (kept.error == 0) {
            return true;
        }
        if (!refused(kept.step, kept.error)) {
            failWith(kept.error, Io::other, Check::tempOwner);
        }
        port::discardTemp();
        temp_ = File();
        return false;
    } else {
        return false;
    }
}

void ReportFile::write(std::span<const char> bytes, Check where) {
    if (bytes.size() > screen_.size() - screenSize_) {
        fail(kDiskFull, where);  // never for a real screen: it is a few hundred bytes
    }
    std::copy(bytes.begin(), bytes.end(), screen_.begin() + static_cast<long>(screenSize_));
    screenSize_ += bytes.size();
    if (temp_.isOpen()) {
        writeAll(temp_.get(), bytes, where);
    }
}

void ReportFile::replace() {
    if (kTempMayBeDeferred && tempLater_) {
        port::holdTermination();
        if (makeTemp(Check::tempCreateLate)) {
            writeAll(temp_.get(), std::span(screen_).first(screenSize_), Check::tempWrite);
        } else if (!mayWriteInPlace()) {
            fail(kAccessDenied, Check::noRoute);
        }
    }
    if (kRenameRoute && temp_.isOpen()) {
        renameIntoPlace();
    } else {
        port::holdTermination();
        writeInPlace();
    }
}

void ReportFile::renameIntoPlace() {
    if constexpr (kRenameRoute) {
        const port::Capabilities& can = port::capabilities();
        const port::Status committed = port::commit(temp_.get(), location_);
        if (committed.error != 0) {
            if (committed.step == Step::settle) {
                failWith(committed.error, Io::other, Check::tempSettle);
            }
            failWith(committed.error, Io::write, Check::tempSync);
        }
        // From here to the end, a termination signal waits for the exit: the
        // screen goes in place whole, and the status says whether it did.
        port::holdTermination();
        port::Error error = port::nameTemp(temp_.get(), location_);
        const bool named = error == 0;
        if (!named && !refused(Step::nameTemp, error)) {
            failWith(error, Io::write, Check::tempName);
        }
        temp_.close(Check::tempClose);
        if (named) {
            if (can.replaceNeedsReportClosed) {
                existing_ = File();
            }
            error = replaceRetrying();
            if (error == 0) {
                if (can.syncsDirectory) {
                    if (const port::Error synced = port::syncDirectory(location_); synced != 0) {
                        failWith(synced, Io::write, Check::directorySync);
                    }
                }
                return;
            }
            if (!refused(Step::replace, error)) {
                failWith(error, Io::write, Check::replace);
            }
            port::discardTemp();
            if (can.replaceNeedsReportClosed) {
                // Written in place only if it is still the file the run looked at.
                port::Opened again = port::reopenExisting(location_);
                if (again.file.isOpen()) {
                    const auto facts = port::describe(again.file.get(), name_);
                    if (facts.error == 0 && facts.value.id == existingId_) {
                        existing_ = std::move(again.file);
                    }
                }
            }
        }
        if (!mayWriteInPlace()) {
            fail(kAccessDenied, Check::replaceBarred);
        }
        writeInPlace();
    }
}

// Others may hold the report for a moment (a node showing the screen, where
// that keeps it from being renamed over): the rename is tried again, with a
// growing pause, for as long as the port says.
port::Error ReportFile::replaceRetrying() {
    if constexpr (kRenameRoute) {
        const std::uint32_t patience = port::capabilities().replaceRetryMs;
        const std::uint64_t start = patience == 0 ? 0 : port::milliseconds();
        std::uint32_t pause = 10;
        for (;;) {
            const port::Error error = port::replace(location_);
            if (error == 0 || patience == 0 || !refused(Step::replace, error) ||
                port::milliseconds() - start >= patience) {
                return error;
            }
            port::pause(pause);
            pause = pause < 160 ? pause * 2 : 200;
        }
    } else {
        return 0;
    }
}

// Over the old report, as a plain write would: the whole screen, then the
// file cut to its length. A failure here can leave part of a screen.
void ReportFile::writeInPlace() {
    if (const port::Error error = port::openForWriting(existing_); error != 0) {
        if (refused(Step::openForWriting, error)) {
            fail(kAccessDenied, Check::reportReopen);
        }
        failWith(error, Io::open, Check::reportReopen);
    }
    writeAll(existing_.get(), std::span(screen_).first(screenSize_), Check::inPlaceWrite, 0);
    if (const port::Error error = port::truncate(existing_.get(), screenSize_); error != 0) {
        failWith(error, Io::write, Check::inPlaceTrim);
    }
    if (const port::Error error = port::sync(existing_.get()); error != 0) {
        failWith(error, Io::write, Check::inPlaceSync);
    }
    existing_.close(Check::inPlaceClose);
}

}  // namespace platform

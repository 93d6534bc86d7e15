// The route, decided here alone, on the systems that have a rename route
// (kRenameRoute; elsewhere the screen always goes in place): a temporary
// file beside the report that takes on what the old report had, made
// durable, named and renamed over it; where any of that is refused, the
// screen goes in place after all (report_file.cpp writes it). The route is
// the temporary file's state (temp_file.h): chosen by chooseRoute(), made
// once the screen is complete where the file was deferred, and dropped to
// in place by makeTemp() or renameIntoPlace() on a refusal.
#include "port.h"
#include "report_file.h"
#include "run.h"

static_assert(platform::kRenameRoute, "built only where the system renames over a file");

namespace platform {

using port::Step;

// Before the scan: by rename, unless a rename would leave another hard link
// with the old screen or the temporary file is refused; in place only where
// the run may write there.
void ReportFile::chooseRoute(std::uint32_t links) {
    if (links <= 1) {
        makeTemp(port::TempWhen::beforeScan);
    }
    if (temp_.route() == Route::inPlace && !mayWriteInPlace()) {
        fail(kAccessDenied, Check::noRoute);
    }
}

// Once the screen is complete: the deferred temporary file made, then the
// screen renamed into place, or written there.
void ReportFile::finishByRoute() {
    if constexpr (kTempMayBeDeferred) {
        if (temp_.route() == Route::renameWhenComplete) {
            port::holdTermination();
            makeTemp(port::TempWhen::screenComplete);
            if (temp_.route() == Route::rename) {
                writeAll(temp_.get(), std::span(screen_).first(screenSize_), Check::tempWrite);
            } else if (!mayWriteInPlace()) {
                fail(kAccessDenied, Check::noRoute);
            }
        }
    }
    if (temp_.route() == Route::rename) {
        renameIntoPlace();
        return;
    }
    port::holdTermination();
    writeInPlace();
}

// The temporary file, given what the old report had: open, or none when the
// screen must be written in place instead. Where the port makes only named
// files it makes none before the scan (deferred): the named one is made once
// the screen is complete, so that it exists for a few milliseconds, with
// termination held.
void ReportFile::makeTemp(port::TempWhen when) {
    const Check where =
        when == port::TempWhen::beforeScan ? Check::tempCreate : Check::tempCreateLate;
    port::Opened temp = port::createTemp(target_, when);
    if (!temp.value.isOpen()) {
        if (kTempMayBeDeferred && temp.error == 0) {
            if (when == port::TempWhen::beforeScan) {
                temp_.defer();
            } else {
                temp_.forget();
            }
            return;
        }
        if (!refused(Step::createTemp, temp.error)) {
            failWith(temp.error, where);
        }
        temp_.forget();
        return;
    }
    temp_.made(std::move(temp.value));
    if (!existing_.isOpen() || !port::capabilities().carriesOver) {
        return;
    }
    // The old report's facts from its check serve only before the scan.
    const port::Facts* checked = when == port::TempWhen::beforeScan ? &existingFacts_ : nullptr;
    const port::Status kept = port::carryOver(existing_.get(), checked, temp_.get(), target_);
    if (kept.error == 0) {
        return;
    }
    if (!refused(kept.step, kept.error)) {
        failWith(kept.error, Check::tempOwner);
    }
    temp_.discard();
}

void ReportFile::renameIntoPlace() {
    const port::Capabilities& can = port::capabilities();
    const port::Status committed = port::commit(temp_.get(), target_);
    if (committed.error != 0) {
        if (committed.step == Step::settle) {
            failWith(committed.error, Check::tempSettle);
        }
        failWith(committed.error, Check::tempSync);
    }
    // From here to the end, a termination signal waits for the exit: the
    // screen goes in place whole, and the status says whether it did.
    port::holdTermination();
    const port::Naming naming = port::nameTemp(temp_.get(), target_);
    port::Error error = naming.error;
    const bool named = error == 0;
    if (!named && !refused(Step::nameTemp, error)) {
        failWith(error, Check::tempName);
    }
    // Flushed again under its name, so that the rename cannot land before
    // the file's data and size on any file system.
    if (naming.flushAgain) {
        if (const port::Error synced = port::sync(temp_.get()); synced != 0) {
            failWith(synced, Check::tempSyncNamed);
        }
    }
    if (named) {
        temp_.named();
    }
    closeOrFail(temp_.file(), Check::tempClose);
    if (!named) {
        temp_.forget();  // refused a name, it left none behind
    } else {
        if (can.replaceNeedsReportClosed) {
            existing_ = File();
        }
        error = replaceRetrying();
        if (error == 0) {
            temp_.renamed();
            if (can.syncsDirectory) {
                if (const port::Error synced = port::syncDirectory(target_); synced != 0) {
                    failWith(synced, Check::directorySync);
                }
            }
            return;
        }
        if (!refused(Step::replace, error)) {
            failWith(error, Check::replace);
        }
        temp_.discard();
        if (can.replaceNeedsReportClosed) {
            // Written in place only if it is still the file the run looked at.
            port::Opened again = port::reopenExisting(target_);
            if (again.value.isOpen()) {
                const auto facts = port::describe(again.value.get());
                if (facts.error == 0 && facts.value.id == existingFacts_.id) {
                    existing_ = std::move(again.value);
                }
            }
        }
    }
    if (!mayWriteInPlace()) {
        fail(kAccessDenied, Check::replaceBarred);
    }
    writeInPlace();
}

// Others may hold the report for a moment (a node showing the screen, where
// that keeps it from being renamed over): the rename is tried again, with a
// growing pause, for as long as the port says.
port::Error ReportFile::replaceRetrying() {
    const std::uint32_t patience = port::capabilities().replaceRetryMs;
    const std::uint64_t start = patience == 0 ? 0 : port::milliseconds();
    std::uint32_t pause = 10;
    for (;;) {
        const port::Error error = port::replace(target_);
        if (error == 0 || patience == 0 || !refused(Step::replace, error) ||
            port::milliseconds() - start >= patience) {
            return error;
        }
        port::pause(pause);
        pause = pause < 160 ? pause * 2 : 200;
    }
}

}  // namespace platform

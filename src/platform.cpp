// What every operating system shares: the failure exit, the loops that read
// and write, and the one policy for putting the new screen in place.
#include <algorithm>
#include <array>
#include <optional>

#include "platform.h"

namespace platform {
namespace {

// The screen as it was written, for the route that writes it in place at the
// end. Static: the run allocates nothing.
std::array<char, kScreenCapacity> g_screen;
std::size_t g_screenSize = 0;

// To the console, which may be closed or gone: what it does not take is
// dropped, since there is nowhere left to report to.
void tell(NativeHandle handle, std::span<const char> text) {
    while (!text.empty()) {
        const long n = native::writeSome(handle, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text = text.subspan(static_cast<std::size_t>(n));
    }
}

// The break was noted earlier: drop typed-ahead keys, show the mark.
[[noreturn]] void endWithBreak() {
    native::discardTypeAhead();
    static constexpr char kMark[] = "^C\r\n";
    tell(native::standardError(), {kMark, sizeof kMark - 1});
    native::exitProcess(255);
}

// All of `bytes`, where the file is or (given) from `at`; a failure ends the
// run at `where`.
void writeAll(NativeHandle handle, std::span<const char> bytes, Check where,
              std::optional<std::uint64_t> at = std::nullopt) {
    for (std::uint64_t done = 0; !bytes.empty();) {
        const long n = at ? native::writeSomeAt(handle, bytes.data(), bytes.size(), *at + done)
                          : native::writeSome(handle, bytes.data(), bytes.size());
        if (n < 0) {
            failWithLastError(Io::write, where);
        }
        if (n == 0) {
            fail(kDiskFull, where);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

void fail(std::uint8_t number, Check where) {
    const bool noted = native::holdTermination();
    native::discardTemp();
    if (noted) {
        endWithBreak();
    }
    char buffer[kFailureMessageSize];
    tell(native::standardOutput(), formatFailure(number, locationOf(where), buffer));
    native::exitProcess(number);
}

void failWithLastError(Io kind, Check where) {
    fail(errorNumber(native::lastError(), kind), where);
}

void endRun() {
    if (native::holdTermination()) {
        endWithBreak();
    }
    native::exitProcess(0);
}

// --- File ------------------------------------------------------------------

NativeHandle File::invalidHandle() {
    return native::invalidHandle();
}

bool File::isOpen() const {
    return handle_ != native::invalidHandle();
}

NativeHandle File::release() {
    return std::exchange(handle_, native::invalidHandle());
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) {
            native::closeHandle(handle_);
        }
        handle_ = other.release();
    }
    return *this;
}

File::~File() {
    if (isOpen()) {
        native::closeHandle(handle_);
    }
}

void File::close(Check where) {
    if (!native::closeHandle(release())) {
        failWithLastError(Io::write, where);
    }
}

// --- The run's files -----------------------------------------------------------

File probeReportFile(const char* name) {
    File probe(native::openRead(name, Check::probeCreate));
    if (probe.isOpen()) {
        return probe;
    }
    // Missing or unreadable: make sure the report exists. An existing report
    // is not emptied, so that nothing is lost if the run fails later.
    File created(native::createKeeping(name, Check::probeCreate));
    if (!created.isOpen()) {
        failWithLastError(Io::create, Check::probeCreate);
    }
    return created;
}

HistoryFile HistoryFile::open(const char* name) {
    File file(native::openRead(name, Check::historyOpen));
    if (!file.isOpen()) {
        failWithLastError(Io::open, Check::historyOpen);
    }
    native::Facts facts;
    if (!native::facts(file.get(), facts)) {
        failWithLastError(Io::other, Check::historyType);
    }
    if (!facts.regular) {
        fail(kAccessDenied, Check::historyType);  // a directory, FIFO or device
    }
    return HistoryFile(std::move(file), facts.id);
}

std::uint64_t HistoryFile::size() {
    native::Facts facts;
    if (!native::facts(file_.get(), facts)) {
        failWithLastError(Io::other, Check::scanSize);
    }
    return facts.size;
}

std::size_t HistoryFile::read(std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const long n = native::readSome(file_.get(), buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            failWithLastError(Io::read, Check::scanRead);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void HistoryFile::close() {
    file_.close(Check::historyClose);
}

// --- The report ----------------------------------------------------------------

ReportFile ReportFile::prepare(const char* name, File probe, FileId history) {
    probe.close(Check::probeClose);
    native::locateReport(name);

    // An existing report must be a regular file that someone may write and
    // that is not the history under another name; otherwise the run fails
    // and leaves it alone.
    File existing(native::openExisting());
    native::Facts facts;
    if (existing.isOpen()) {
        if (!native::facts(existing.get(), facts)) {
            failWithLastError(Io::other, Check::reportType);
        }
        if (!facts.regular || facts.readOnly || facts.id == history) {
            fail(kAccessDenied, Check::reportType);
        }
    }

    // The rename would leave another hard link with the old screen.
    bool inPlace = existing.isOpen() && facts.links > 1;
    File temp;
    if (!inPlace) {
        NativeHandle handle = native::invalidHandle();
        switch (native::createTemp(handle)) {
            case native::Outcome::done:
                temp = File(handle);
                break;
            case native::Outcome::refused:
                inPlace = true;
                break;
            case native::Outcome::failed:
                failWithLastError(Io::create, Check::tempCreate);
        }
    }
    if (temp.isOpen() && existing.isOpen()) {
        switch (native::carryOver(existing.get(), temp.get())) {
            case native::Outcome::done:
                break;
            case native::Outcome::refused:
                inPlace = true;
                native::discardTemp();
                temp = File();
                break;
            case native::Outcome::failed:
                failWithLastError(Io::other, Check::tempOwner);
        }
    }
    if (inPlace && (!existing.isOpen() || !native::mayWriteInPlace())) {
        fail(kAccessDenied, Check::tempCreate);
    }
    return ReportFile(std::move(existing), std::move(temp));
}

void ReportFile::write(std::span<const char> bytes, Check where) {
    if (bytes.size() > g_screen.size() - g_screenSize) {
        fail(kDiskFull, where);  // never for a real screen: it is a few hundred bytes
    }
    std::copy(bytes.begin(), bytes.end(), g_screen.begin() + static_cast<long>(g_screenSize));
    g_screenSize += bytes.size();
    if (temp_.isOpen()) {
        writeAll(temp_.get(), bytes, where);
    }
}

void ReportFile::replace() {
    if (temp_.isOpen()) {
        if (!native::settle(temp_.get())) {
            failWithLastError(Io::other, Check::tempOwner);
        }
        if (!native::sync(temp_.get())) {
            failWithLastError(Io::write, Check::tempSync);
        }
        // From here to the end, a termination signal waits for the exit: the
        // screen goes in place whole, and the status says whether it did.
        native::holdTermination();
        native::Outcome outcome = native::nameTemp(temp_.get());
        if (outcome == native::Outcome::failed) {
            failWithLastError(Io::write, Check::tempName);
        }
        temp_.close(Check::tempClose);
        if (outcome == native::Outcome::done) {
            NativeHandle existing = existing_.release();
            outcome = native::replaceReport(existing);
            existing_ = File(existing);
            if (outcome == native::Outcome::failed) {
                failWithLastError(Io::write, Check::replace);
            }
            if (outcome == native::Outcome::done && !native::syncDirectory()) {
                failWithLastError(Io::write, Check::directorySync);
            }
        }
        if (outcome == native::Outcome::refused) {
            if (!existing_.isOpen() || !native::mayWriteInPlace()) {
                fail(kAccessDenied, Check::replace);
            }
            writeInPlace();
        }
    } else {
        native::holdTermination();
        writeInPlace();
    }
}

// Over the old report, as a plain write would: the whole screen, then the
// file cut to its length. A failure here can leave part of a screen.
void ReportFile::writeInPlace() {
    NativeHandle handle = existing_.release();
    const native::Outcome access = native::openForWriting(handle);
    existing_ = File(handle);
    if (access == native::Outcome::refused) {
        fail(kAccessDenied, Check::reportOpen);
    }
    if (access == native::Outcome::failed) {
        failWithLastError(Io::open, Check::reportOpen);
    }
    writeAll(existing_.get(), std::span(g_screen).first(g_screenSize), Check::inPlaceWrite, 0);
    if (!native::truncate(existing_.get(), g_screenSize)) {
        failWithLastError(Io::write, Check::inPlaceTrim);
    }
    if (!native::sync(existing_.get())) {
        failWithLastError(Io::write, Check::inPlaceSync);
    }
    existing_.close(Check::inPlaceClose);
}

}  // namespace platform

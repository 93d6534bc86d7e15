// The run's files as the shared layer sees them: owned handles, the probe of
// the report and the history.
#include "failure.h"
#include "platform.h"
#include "port.h"

namespace platform {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) {
            port::close(handle_);
        }
        handle_ = other.release();
    }
    return *this;
}

File::~File() {
    if (isOpen()) {
        port::close(handle_);
    }
}

bool File::isOpen() const {
    return handle_ != kInvalidHandle;
}

NativeHandle File::release() {
    return std::exchange(handle_, kInvalidHandle);
}

void File::close(Check where) {
    const port::Error error = port::close(release());
    if (error != 0) {
        failWith(error, Io::write, where);
    }
}

File probeReportFile(const Runner& runner, const char* name) {
    port::Opened probe = port::openRead(runner, name);
    if (probe.file.isOpen()) {
        return std::move(probe.file);
    }
    if (probe.onTheWay) {
        failWith(probe.error, Io::open, Check::probeCreate);
    }
    // Missing or unreadable: make sure the report exists. An existing report
    // is not emptied, so that nothing is lost if the run fails later.
    port::Opened created = port::createKeeping(runner, name);
    if (!created.file.isOpen()) {
        failWith(created.error, Io::create, Check::probeCreate);
    }
    return std::move(created.file);
}

HistoryFile HistoryFile::open(const Runner& runner, const char* name) {
    port::Opened opened = port::openRead(runner, name);
    if (!opened.file.isOpen()) {
        failWith(opened.error, Io::open, Check::historyOpen);
    }
    const auto facts = port::describe(opened.file.get(), name);
    if (facts.error != 0) {
        failWith(facts.error, Io::other, Check::historyType);
    }
    if (!facts.value.regular) {
        fail(kAccessDenied, Check::historyType);  // a directory, FIFO or device
    }
    // Root keeping its rights reads no file that a user could have linked
    // here from where only root may read it; nor does anyone where others
    // could have given it the second name.
    if (opened.planted || (runner.keepsRootRights && facts.value.links > 1)) {
        fail(kAccessDenied, Check::historyLinked);
    }
    // Nor a file those others could have renamed into its name and may not
    // read themselves: showing it would publish it.
    if (opened.hidden) {
        fail(kAccessDenied, Check::historyHidden);
    }
    return HistoryFile(std::move(opened.file), facts.value.id);
}

std::uint64_t HistoryFile::size() {
    const auto size = port::size(file_.get());
    if (size.error != 0) {
        failWith(size.error, Io::other, Check::scanSize);
    }
    return size.value;
}

std::size_t HistoryFile::read(std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const auto got = port::readSome(file_.get(), buffer.subspan(done));
        if (got.error != 0) {
            failWith(got.error, Io::read, Check::scanRead);
        }
        if (got.value == 0) {
            break;
        }
        done += got.value;
    }
    return done;
}

std::uint64_t HistoryFile::dataFrom(std::uint64_t position) {
    if (position < dataEnd_) {
        return position;
    }
    // Finding the data is part of reading it.
    const auto run = port::nextData(file_.get(), position);
    if (run.error != 0) {
        failWith(run.error, Io::read, Check::scanRead);
    }
    dataEnd_ = run.value.end;
    return run.value.start;
}

void HistoryFile::close() {
    file_.close(Check::historyClose);
}

}  // namespace platform

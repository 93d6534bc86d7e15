// The history as the scan reads it: opened, measured, read and closed, each
// step checked.
#include "history_file.h"

#include "port.h"
#include "run.h"

namespace platform {

HistoryFile HistoryFile::open(const Runner& runner, const char* name) {
    port::Opened opened = port::openRead(runner, name, port::Reading::history);
    if (!opened.value.isOpen()) {
        failWith(opened.error, Check::historyOpen);
    }
    const port::Facts facts = describeRegular(opened, Check::historyType);
    // Root keeping its rights reads no file that a user could have linked
    // here from where only root may read it.
    if (runner.keepsRootRights && facts.links > 1) {
        fail(kAccessDenied, Check::historyLinked);
    }
    // Nor does anyone read what the system denies: on Linux, a file whose
    // second name others could have given it, or one those others could have
    // renamed into its name and may not read themselves, which showing it
    // would publish.
    if (opened.denied) {
        fail(opened.denied.number, opened.denied.check);
    }
    return HistoryFile(std::move(opened.value), facts);
}

std::uint64_t HistoryFile::size() {
    if (sized_) {
        sized_ = false;
        return openedSize_;
    }
    const auto size = port::size(file_.get());
    if (size.error != 0) {
        failWith(size.error, Check::scanSize);
    }
    return size.value;
}

std::size_t HistoryFile::read(std::span<std::byte> buffer) {
    const auto got = port::readSome(file_.get(), buffer);
    if (got.error != 0) {
        failWith(got.error, Check::scanRead);
    }
    return got.value;
}

std::uint64_t HistoryFile::dataFrom(std::uint64_t position) {
    if (position < dataEnd_) {
        return position;
    }
    // Finding the data is part of reading it.
    const auto run = port::nextData(file_.get(), position);
    if (run.error != 0) {
        failWith(run.error, Check::scanRead);
    }
    dataEnd_ = run.value.end;
    return run.value.start;
}

void HistoryFile::close() {
    closeOrFail(file_, Check::historyClose);
}

void scanHistory(HistoryFile& file, HistoryRecord& last) {
    // Static: a block of kScanBlock bytes is not for the stack (DOS has 64 KiB
    // for everything).
    static ScanBuffer<kScanBlock> buffer;
    if (!scanRecords<kScanBlock, kFindsHoles>(file, last, buffer)) {
        fail(kRecordCutShort, Check::recordCutShort);
    }
}

}  // namespace platform

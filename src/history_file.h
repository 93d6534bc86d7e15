// The history, as the scan reads it. Every operation here is checked: a
// failure does not return, it ends the run through fail().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "history_record.h"
#include "port.h"
#include "runner.h"
#include "system.h"  // File

namespace platform {

// The history, opened read-only; it must be a regular file.
class HistoryFile {
  public:
    static HistoryFile open(const Runner& runner, const char* name);
    // The file's size now: the first time, as the type check found it a
    // moment before, where the system told it and it was not 0; otherwise
    // taken afresh each call, since the history may grow or shrink while it
    // is read, and the scan asks where that decides its end.
    std::uint64_t size();
    // What one read gives of the buffer; 0 at the file's end. A short read
    // need not be the end: the scan asks the size after it.
    std::size_t read(std::span<std::byte> buffer);
    // Where the data at or after `position` begins, the file's offset moved
    // there: what lies between is a hole, zeros that need not be read. Where
    // only a hole is left, the file's end; where the system cannot tell,
    // `position`. Asks the system only once the data it last found is read.
    std::uint64_t dataFrom(std::uint64_t position);
    void close();
    FileId id() const { return id_; }

  private:
    HistoryFile(File file, const port::Facts& facts)
        : file_(std::move(file)),
          id_(facts.id),
          openedSize_(facts.size),
          // An empty size is asked again: the history may have had its first
          // record written since, and would end the scan unread.
          sized_(facts.sized && facts.size != 0) {}
    File file_;
    FileId id_;
    std::uint64_t openedSize_;   // as the type check found it
    bool sized_;                 // and it is still to be given (not 0)
    std::uint64_t dataEnd_ = 0;  // where the data found last ends
};

// Reads the whole history in blocks of the system's kScanBlock, skipping its
// holes where the system finds them, leaving its last complete record in
// `last`. A file that ends in a partial record ends the run with error 100.
void scanHistory(HistoryFile& file, HistoryRecord& last);

}  // namespace platform

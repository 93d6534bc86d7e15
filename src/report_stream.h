// The text of the screen as it is composed: pieces, optionally right-aligned
// in a field, written into one buffer that its owner (the report file) hands
// on in blocks of kScreenBlock bytes, and the rest at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "history_record.h"

// The blocks the screen reaches the report in, as the buffered stream of old
// wrote them: each full one is written as it is complete, the rest at the end.
inline constexpr std::size_t kScreenBlock = 128;

class ReportStream {
  public:
    explicit ReportStream(std::span<char> screen) : screen_(screen) {}

    // The text, right-aligned with blanks in `width` characters; a text as
    // long as the field or longer is written whole.
    void write(std::string_view text, std::uint16_t width = 0);
    // The count in unsigned decimal, right-aligned in `width` characters.
    void write(Count count, std::uint16_t width);
    void endLine();

    // How many bytes were written: more than the buffer holds only if the
    // screen outgrew it, and what did not fit is dropped.
    std::size_t size() const { return size_; }
    // Where the blocks that are complete end.
    std::size_t fullBlocks() const { return size_ - size_ % kScreenBlock; }
    // What the buffer holds.
    std::span<const char> text() const {
        return screen_.first(size_ < screen_.size() ? size_ : screen_.size());
    }

  private:
    void put(char c);
    void putBlanks(std::size_t count);

    std::span<char> screen_;
    std::size_t size_ = 0;
};

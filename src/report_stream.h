// A buffered text stream: pieces, optionally right-aligned in a field, go into
// a 128-byte buffer that reaches its sink one full block at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "history_record.h"

// Where the stream's blocks go. A sink that cannot store a block ends the run
// itself, so nothing is returned.
class ReportSink {
  public:
    virtual void writeBlock(std::span<const char> block) = 0;

  protected:
    ~ReportSink() = default;
};

class ReportStream {
  public:
    static constexpr std::size_t kBufferSize = 128;

    explicit ReportStream(ReportSink& sink) : sink_(sink) {}

    // The text, right-aligned with blanks in `width` characters; a text as
    // long as the field or longer is written whole.
    void write(std::string_view text, std::uint16_t width = 0);
    // The count in unsigned decimal, right-aligned in `width` characters.
    void write(Count count, std::uint16_t width);
    void endLine();
    // Writes out what is still buffered.
    void flush();

  private:
    void put(char c);
    void putBlanks(std::size_t count);

    ReportSink& sink_;
    std::array<char, kBufferSize> buffer_{};
    std::size_t used_ = 0;
};

/*
 * Every byte of the screen, whether text, padding, digit or line end, passes through put(), the
 * one place that checks the buffer's end.
 */
#include "report_stream.h"

#include <array>

void ReportStream::put(char c) {
    if (size_ < screen_.size()) {
        screen_[size_] = c;
    }
    ++size_;
}

void ReportStream::putBlanks(std::size_t count) {
    for (; count > 0; --count) {
        put(' ');
    }
}

void ReportStream::write(std::string_view text, std::uint16_t width) {
    // Without this test the unsigned subtraction would wrap for a text longer than the field.
    if (width > text.size()) {
        putBlanks(width - text.size());
    }
    for (const char c : text) {
        put(c);
    }
}

void ReportStream::write(Count count, std::uint16_t width) {
    std::array<char, 5> digits{};
    std::size_t n = digits.size();
    unsigned value = count;
    // Digits fill from the end, so 407 leaves n at 2; testing last gives zero its one digit.
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    write(std::string_view(digits.data() + n, digits.size() - n), width);
}

void ReportStream::endLine() {
    put('\r');
    put('\n');
}

// Field widths that keep the report's right-hand column straight whatever the
// number of digits of the left-hand count.
#pragma once

#include <cstdint>

#include "history_record.h"

// The field for a count: its digits plus two blanks in front.
constexpr std::uint16_t valueWidth(Count count) {
    if (count < 10) {
        return 3;
    }
    if (count < 100) {
        return 4;
    }
    if (count < 1000) {
        return 5;
    }
    if (count < 10000) {
        return 6;
    }
    return 7;
}

// How many columns the right-hand label gives up after a left-hand count: one
// for each digit beyond the first.
constexpr std::uint16_t labelShift(Count count) {
    return static_cast<std::uint16_t>(valueWidth(count) - 3);
}

// The right-hand label's field before the shift.
inline constexpr std::uint16_t kRightLabelField = 17;

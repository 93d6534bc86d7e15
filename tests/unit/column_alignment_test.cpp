#include "column_alignment.h"

#include <gtest/gtest.h>

#include <string>

TEST(ColumnAlignment, WidthsAndShiftsAtEveryDigitBoundary) {
    struct Case {
        Count count;
        std::uint16_t width;
        std::uint16_t shift;
    };
    const Case cases[] = {
        {0, 3, 0},    {9, 3, 0},    {10, 4, 1},    {99, 4, 1},    {100, 5, 2},   {999, 5, 2},
        {1000, 6, 3}, {9999, 6, 3}, {10000, 7, 4}, {32767, 7, 4}, {32768, 7, 4}, {65535, 7, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueWidth(c.count), c.width) << c.count;
        EXPECT_EQ(labelShift(c.count), c.shift) << c.count;
    }
}

// Over the whole range the field is the digits plus two blanks. That the
// right-hand column then stays straight is checked on the screen itself
// (ActivityReport.RightColumnStaysStraightForAnyLeftCount).
TEST(ColumnAlignment, EveryCountsFieldIsItsDigitsPlusTwoBlanks) {
    for (unsigned value = 0; value <= 65535; ++value) {
        const auto count = static_cast<Count>(value);
        const auto digits = std::to_string(value).size();
        ASSERT_EQ(valueWidth(count), digits + 2) << value;
    }
}

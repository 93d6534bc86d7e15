// The screen as a terminal draws it: QX-HIST.ANS from a real run, fed to
// libvterm on an 80x25 screen and checked cell by cell.
#include <vterm.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support.h"

using qxtest::Day;
using qxtest::Scratch;

namespace {

// What a run of cells should show: text from a column on, in a colour.
enum class Pen { none, green, boldGreen, darkGrey };

struct Span {
    int column;  // from 0
    std::string text;
    Pen pen;
};

class Terminal {
  public:
    Terminal() : vt_(vterm_new(25, 80), vterm_free) {
        vterm_set_utf8(vt_.get(), 0);
        screen_ = vterm_obtain_screen(vt_.get());
        vterm_screen_reset(screen_, 1);
    }
    void feed(const std::string& bytes) {
        vterm_input_write(vt_.get(), bytes.data(), bytes.size());
    }

    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        return c;
    }
    VTermPos cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
        return pos;
    }

  private:
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
};

bool isIndexed(const VTermColor& c, int index) {
    return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == index;
}

std::string describe(const VTermScreenCell& c) {
    std::string s = "'" + std::string(1, static_cast<char>(c.chars[0] ? c.chars[0] : '_')) + "'";
    s += c.attrs.bold ? " bold" : "";
    s += VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? " default"
         : VTERM_COLOR_IS_INDEXED(&c.fg)  ? " colour " + std::to_string(c.fg.indexed.idx)
                                          : " rgb";
    return s;
}

// Checks one row: each span's characters and pen, and nothing after the last.
void expectRow(const Terminal& term, int row, const std::vector<Span>& spans) {
    int column = 0;
    for (const Span& span : spans) {
        ASSERT_EQ(span.column, column) << "row " << row << ": spans must tile the row";
        for (const char ch : span.text) {
            const VTermScreenCell c = term.cell(row, column);
            const std::string where = "row " + std::to_string(row) + " column " +
                                      std::to_string(column + 1) + ": " + describe(c);
            EXPECT_EQ(c.chars[0], static_cast<std::uint32_t>(static_cast<unsigned char>(ch)))
                << where;
            switch (span.pen) {
                case Pen::green:
                    EXPECT_TRUE(isIndexed(c.fg, 2) && !c.attrs.bold) << where;
                    break;
                case Pen::boldGreen:
                    EXPECT_TRUE(isIndexed(c.fg, 2) && c.attrs.bold) << where;
                    break;
                case Pen::darkGrey:
                    EXPECT_TRUE(isIndexed(c.fg, 0) && c.attrs.bold) << where;
                    break;
                case Pen::none:
                    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && !c.attrs.bold) << where;
                    break;
            }
            ++column;
        }
    }
    for (; column < 80; ++column) {
        EXPECT_EQ(term.cell(row, column).chars[0], 0u)
            << "row " << row << " column " << column + 1 << " should be empty";
    }
}

std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The statistics row: left label to column 11, the count behind two blanks,
// the right label ending in column 31, the right count behind two blanks.
std::vector<Span> statisticsRow(const std::string& left, unsigned leftCount,
                                const std::string& right, unsigned rightCount) {
    const std::string leftValue = "  " + std::to_string(leftCount);
    const std::string rightLabel = padLeft(right, 20 - leftValue.size());
    return {
        {0, padLeft(left, 11), Pen::green},
        {11, leftValue, Pen::boldGreen},
        {11 + static_cast<int>(leftValue.size()), rightLabel, Pen::green},
        {31, "  " + std::to_string(rightCount), Pen::boldGreen},
    };
}

void expectScreen(const Day& day, const std::string& shownDate) {
    Scratch scratch;
    scratch.write("HISTORY.DAT", qxtest::encode(day));
    ASSERT_EQ(qxtest::run(scratch).status, 0);
    Terminal term;
    term.feed(scratch.read("QX-HIST.ANS"));

    const auto& n = day.counts;
    expectRow(term, 0, {{0, "           date : ", Pen::green}, {18, shownDate, Pen::boldGreen}});
    expectRow(term, 1, {{0, "  = t o d a y s   a c t i v i t y =", Pen::darkGrey}});
    expectRow(term, 2, {});
    expectRow(term, 3, statisticsRow("calls : ", n[0], "# ULs : ", n[4]));
    expectRow(term, 4, statisticsRow("newusers : ", n[1], "# DLs : ", n[5]));
    expectRow(term, 5, statisticsRow("posts : ", n[2], "UL kb : ", n[6]));
    expectRow(term, 6, statisticsRow("email : ", n[3], "DL kb : ", n[7]));
    expectRow(term, 7, {{0, "by morvane of dunmoral", Pen::darkGrey}});
    expectRow(term, 8, {});
    for (int row = 9; row < 25; ++row) {
        expectRow(term, row, {});
    }
    // The last CR LF leaves the cursor at the start of the tenth row.
    EXPECT_EQ(term.cursor().row, 9);
    EXPECT_EQ(term.cursor().col, 0);
}

}  // namespace

TEST(Terminal, WorkedExample) {
    expectScreen(qxtest::workedExampleDay(), "01/02/96");
}

TEST(Terminal, AllZeroRecord) {
    expectScreen(Day{}, "");
}

TEST(Terminal, FiveDigitCounts) {
    expectScreen(Day{"12/31/99", {10000, 65535, 32768, 99999 % 65536, 12345, 65535, 10000, 54321}},
                 "12/31/99");
}

TEST(Terminal, ShortDate) {
    expectScreen(Day{"1/2/96", {9, 99, 999, 9999, 1, 22, 333, 4444}}, "1/2/96");
}

// A date that would clear the screen and move the cursor is drawn as text.
TEST(Terminal, ControlBytesInTheDate) {
    expectScreen(Day{"\n\x1b[2J\r\b\x7f", {1, 2, 3, 4, 5, 6, 7, 8}}, "??[2J???");
}

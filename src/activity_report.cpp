#include "activity_report.h"

#include <cstddef>
#include <string_view>

#include "column_alignment.h"

namespace {

constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kGreen = "[32m";
constexpr std::string_view kBoldGreen = "[1;32m";
constexpr std::string_view kDarkGrey = "[1;30m";
constexpr std::string_view kWhite = "[37m";
constexpr std::string_view kReset = "[0m";

constexpr std::string_view kDateLabel = "date : ";
constexpr std::string_view kTitle = "= t o d a y s   a c t i v i t y =";
constexpr std::string_view kByline = "by morvane of dunmoral";

constexpr std::uint16_t kDateLabelField = 18;
constexpr std::uint16_t kTitleField = 35;
constexpr std::uint16_t kLeftLabelField = 11;

// Shown for a date byte a terminal would act on: a line end would split the
// screen and ESC or BEL would reach the caller's terminal as a command. One
// byte for one keeps the line's length and every column after it.
constexpr char kStandIn = '?';

void colour(ReportStream& stream, std::string_view sgr) {
    stream.write(kEsc);
    stream.write(sgr);
}

struct StatisticsLine {
    std::string_view leftLabel;
    std::uint16_t leftLabelField;
    bool resetAfterLeftLabel;
    Count HistoryRecord::*left;
    std::string_view rightLabel;
    Count HistoryRecord::*right;
};

constexpr StatisticsLine kStatistics[] = {
    {"calls : ", kLeftLabelField, false, &HistoryRecord::calls,
     "# ULs : ", &HistoryRecord::uploads},
    // "newusers : " fills the left column by itself.
    {"newusers : ", 0, true, &HistoryRecord::newusers, "# DLs : ", &HistoryRecord::downloads},
    {"posts : ", kLeftLabelField, true, &HistoryRecord::posts,
     "UL kb : ", &HistoryRecord::uploadKb},
    {"email : ", kLeftLabelField, true, &HistoryRecord::email,
     "DL kb : ", &HistoryRecord::downloadKb},
};

void writeValue(ReportStream& stream, Count value) {
    colour(stream, kBoldGreen);
    stream.write(value, valueWidth(value));
    colour(stream, kReset);
}

void writeStatistics(ReportStream& stream, const StatisticsLine& line,
                     const HistoryRecord& record) {
    const Count left = record.*line.left;
    colour(stream, kGreen);
    stream.write(line.leftLabel, line.leftLabelField);
    if (line.resetAfterLeftLabel) {
        colour(stream, kReset);
    }
    writeValue(stream, left);
    colour(stream, kGreen);
    stream.write(line.rightLabel, static_cast<std::uint16_t>(kRightLabelField - labelShift(left)));
    colour(stream, kReset);
    writeValue(stream, record.*line.right);
    stream.endLine();
}

// Bytes 0x80 to 0xFF are written as they are: on the callers' CP437
// terminals they are letters and box characters.
void writeDate(ReportStream& stream, std::string_view date) {
    const char* at = date.data();
    for (std::size_t left = date.size(); left > 0; --left, ++at) {
        char shown = *at;
        if (static_cast<unsigned char>(shown) < 0x20 || shown == 0x7F) {
            shown = kStandIn;
        }
        stream.write(std::string_view(&shown, 1));
    }
}

}  // namespace

void writeActivityReport(ReportStream& stream, const HistoryRecord& record) {
    colour(stream, kGreen);
    stream.write(kDateLabel, kDateLabelField);
    colour(stream, kReset);
    colour(stream, kBoldGreen);
    writeDate(stream, dateText(record));
    stream.endLine();

    colour(stream, kDarkGrey);
    stream.write(kTitle, kTitleField);
    stream.endLine();

    colour(stream, kReset);
    stream.endLine();

    for (const StatisticsLine& line : kStatistics) {
        writeStatistics(stream, line, record);
    }

    colour(stream, kDarkGrey);
    stream.write(kByline);
    colour(stream, kReset);
    stream.endLine();

    colour(stream, kWhite);
    colour(stream, kReset);
    stream.endLine();
}

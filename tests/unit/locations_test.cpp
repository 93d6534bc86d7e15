// The locations a failed run prints after " at " are what sysops note down
// and look up: each checked operation keeps its number for good. The table
// here is the record of them; it fails when one is renumbered, or when an
// operation is added to the list without its row here (and in docs/developing.md and
// the manual page).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "checks.h"

namespace {

using platform::Check;

// Pins each operation's printed number from two sides. One test formats a failure for every row of
// kLocations and compares the whole line, so a changed number fails under that operation's own
// name. The other reads the table in src/checks.h as text and compares it with kLocations row by
// row, which shows an operation that has no row here. A new operation therefore goes at the end of
// both tables with the next number.
struct Entry {
    Check check;
    const char* name;
    const char* printed;
};

// GoogleTest finds this overload by the argument's type and prints the name in a failure; without
// it the row would show as raw bytes.
void PrintTo(const Entry& location, std::ostream* out) {
    *out << location.name;
}

// Order matters: row i, counted from 0, holds number i + 1. The printed form is hexadecimal, so
// the tenth row, scanSize, ends in 000A.
const Entry kLocations[] = {
    {Check::probeCreate, "probeCreate", "0000:0001"},
    {Check::historyOpen, "historyOpen", "0000:0002"},
    {Check::historyType, "historyType", "0000:0003"},
    {Check::probeClose, "probeClose", "0000:0004"},
    {Check::reportLookup, "reportLookup", "0000:0005"},
    {Check::reportOpen, "reportOpen", "0000:0006"},
    {Check::reportType, "reportType", "0000:0007"},
    {Check::tempCreate, "tempCreate", "0000:0008"},
    {Check::tempOwner, "tempOwner", "0000:0009"},
    {Check::scanSize, "scanSize", "0000:000A"},
    {Check::scanRead, "scanRead", "0000:000B"},
    {Check::recordCutShort, "recordCutShort", "0000:000C"},
    {Check::reportWrite, "reportWrite", "0000:000D"},
    {Check::historyClose, "historyClose", "0000:000E"},
    {Check::streamFlush, "streamFlush", "0000:000F"},
    {Check::tempSync, "tempSync", "0000:0010"},
    {Check::tempName, "tempName", "0000:0011"},
    {Check::tempClose, "tempClose", "0000:0012"},
    {Check::replace, "replace", "0000:0013"},
    {Check::inPlaceWrite, "inPlaceWrite", "0000:0014"},
    {Check::inPlaceTrim, "inPlaceTrim", "0000:0015"},
    {Check::inPlaceSync, "inPlaceSync", "0000:0016"},
    {Check::inPlaceClose, "inPlaceClose", "0000:0017"},
    {Check::directorySync, "directorySync", "0000:0018"},
    {Check::runner, "runner", "0000:0019"},
    {Check::noRoute, "noRoute", "0000:001A"},
    {Check::tempSettle, "tempSettle", "0000:001B"},
    {Check::replaceBarred, "replaceBarred", "0000:001C"},
    {Check::reportReopen, "reportReopen", "0000:001D"},
    {Check::historyLinked, "historyLinked", "0000:001E"},
    {Check::tempCreateLate, "tempCreateLate", "0000:001F"},
    {Check::tempWrite, "tempWrite", "0000:0020"},
    {Check::reportLinked, "reportLinked", "0000:0021"},
    {Check::accountExpired, "accountExpired", "0000:0022"},
    {Check::historyHidden, "historyHidden", "0000:0023"},
    {Check::tempSyncNamed, "tempSyncNamed", "0000:0024"},
    {Check::inPlaceUndone, "inPlaceUndone", "0000:0025"},
};

class Locations : public testing::TestWithParam<Entry> {};

TEST_P(Locations, KeepTheirPrintedNumber) {
    const Entry& location = GetParam();
    char buffer[platform::kFailureMessageSize];
    const auto message = platform::formatFailure(2, platform::locationOf(location.check), buffer);
    EXPECT_EQ(std::string(message.data(), message.size()),
              std::string("Runtime error 002 at ") + location.printed + ".\r\n");
}

INSTANTIATE_TEST_SUITE_P(Each, Locations, testing::ValuesIn(kLocations),
                         [](const testing::TestParamInfo<Entry>& info) {
                             // The names are made of letters alone and differ from row to row, as
                             // GoogleTest requires of test names.
                             return std::string(info.param.name);
                         });

// The checks as the source's table lists them, name and number, every one.
std::vector<std::pair<std::string, int>> listedChecks() {
    std::ifstream source(QXHIST_SOURCE_DIR "/src/checks.h");
    std::string line;
    // Stops with the heading line consumed, so the next read gives the first row. A file that
    // cannot be opened ends the loop at once and is reported below.
    while (std::getline(source, line) && line.rfind("#define QXHIST_CHECKS(", 0) != 0) {
    }
    if (!source) {
        ADD_FAILURE() << "no table of checks (#define QXHIST_CHECKS) in src/checks.h";
        return {};
    }
    std::vector<std::pair<std::string, int>> listed;
    // Takes a line such as row(scanSize, 10, word, "text") ending in a backslash and captures
    // three words; the name and the decimal number are used, the third only has to be there.
    const std::regex row(R"(^\s*row\((\w+),\s*(\d+),\s*(\w+),\s*"[^"]*"\)\s*\\$)");
    // Every row ends in a backslash; the line after the last does not.
    while (std::getline(source, line) && !line.empty() && line.back() == '\\') {
        std::smatch match;
        if (std::regex_match(line, match, row)) {
            listed.emplace_back(match[1], std::stoi(match[2]));
        } else {
            // Reading goes on after a bad line, so one run reports each of them.
            ADD_FAILURE() << "a line of the table that is not a row of its own: " << line;
        }
    }
    return listed;
}

TEST(Locations, TheTableHoldsEveryOperationTheSourceLists) {
    const auto listed = listedChecks();
    // Must stop the test here on a mismatch, as the loop indexes kLocations by the source's count.
    ASSERT_EQ(listed.size(), std::size(kLocations)) << "an operation was added or removed";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].first, kLocations[i].name) << "row " << i;
        EXPECT_EQ(listed[i].second, static_cast<int>(kLocations[i].check)) << listed[i].first;
        // Row 0 must be 1 and row 9 must be 10, so a gap, a repeat or a swap fails.
        EXPECT_EQ(listed[i].second, static_cast<int>(i) + 1)
            << listed[i].first << ": numbers run on from 1 in the order they were given";
    }
}

}  // namespace

// History records, and the screens they should give.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

class Scratch;

struct Day {
    std::string date;                       // stored characters, at most 8
    std::array<std::uint16_t, 8> counts{};  // calls, newusers, posts, email, ULs, DLs, UL kb, DL kb
    int dateLength = -1;                    // -1: the length of `date`
};

// The 25 stored bytes of one day.
std::string encode(const Day& day);
std::string encode(const std::vector<Day>& days);

// The worked example: 01/02/96 with 7, 0, 12, 3, 2, 15, 340, 1234.
Day workedExampleDay();
// The bytes of a file in tests/data.
std::string testData(const std::string& name);
// The worked example's report file, byte for byte (worked-example.ans).
std::string workedExampleScreen();
// The report file of an all-zero record, which an empty history gives too
// (all-zero.ans).
std::string allZeroScreen();

// The screen as a terminal shows it: escape sequences removed, split at CR LF.
std::vector<std::string> visibleLines(const std::string& screen);

// Writes the board's history: `zeroRecords` all-zero days stored as a hole,
// so that a long scan costs no disk, then `tail` (by default the worked
// example).
void writeSparseHistory(const Scratch& scratch, std::uintmax_t zeroRecords,
                        const std::string& tail = encode(workedExampleDay()));

}  // namespace qxtest

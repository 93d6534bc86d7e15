/*
 * Builds history files from 25-byte records and loads or splits the screens to compare with them.
 * A record is a length byte, eight date bytes and eight 16-bit counts; a history is such records
 * end to end, with no header.
 */
#include "history.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "scratch.h"

namespace fs = std::filesystem;

namespace qxtest {

std::string encode(const Day& day) {
    std::string bytes(25, '\0');
    // A dateLength of 0 or more changes only the length byte, so a record can claim a length its
    // characters do not have.
    const std::size_t length =
        day.dateLength >= 0 ? static_cast<std::size_t>(day.dateLength) : day.date.size();
    bytes[0] = static_cast<char>(length);
    day.date.copy(bytes.data() + 1, std::min<std::size_t>(day.date.size(), 8));
    for (std::size_t i = 0; i < day.counts.size(); ++i) {
        // Low byte first: 340 in counts[6] puts 0x54 in byte 21 and 0x01 in byte 22.
        bytes[9 + 2 * i] = static_cast<char>(day.counts[i] & 0xFF);
        bytes[10 + 2 * i] = static_cast<char>(day.counts[i] >> 8);
    }
    return bytes;
}

std::string encode(const std::vector<Day>& days) {
    std::string bytes;
    for (const Day& day : days) {
        bytes += encode(day);
    }
    return bytes;
}

Day workedExampleDay() {
    return Day{"01/02/96", {7, 0, 12, 3, 2, 15, 340, 1234}};
}

std::string testData(const std::string& name) {
    std::ifstream in(fs::path(QXHIST_TEST_DATA) / name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("no tests/data/" + name);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string workedExampleScreen() {
    // Read once per process; if testData throws, the next call tries again.
    static const std::string screen = testData("worked-example.ans");
    return screen;
}

std::string allZeroScreen() {
    static const std::string screen = testData("all-zero.ans");
    return screen;
}

std::vector<std::string> visibleLines(const std::string& screen) {
    const std::string text = std::regex_replace(screen, std::regex("\x1b\\[[0-9;]*m"), "");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    // A final CR LF adds no empty line: "a\r\n" gives just "a".
    if (start != text.size()) {
        lines.push_back(text.substr(start));  // an unterminated rest shows as a line too
    }
    return lines;
}

void writeSparseHistory(const Scratch& scratch, std::uintmax_t zeroRecords,
                        const std::string& tail) {
    const fs::path history = scratch.path("HISTORY.DAT");
    std::error_code ignored;
    fs::remove(history, ignored);
    std::ofstream(history, std::ios::binary).close();
    // Two zero records make 50 bytes; append mode then keeps them and puts the tail at offset 50.
    fs::resize_file(history, zeroRecords * 25);
    std::ofstream(history, std::ios::binary | std::ios::app) << tail;
}

}  // namespace qxtest

// Shared test helpers: history records and the screens they should give
// (history.h), scratch board directories (scratch.h), running the built
// qxhist in one (run.h), and what this machine and build allow
// (conditions.h).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "conditions.h"
#include "history.h"
#include "run.h"
#include "scratch.h"

namespace qxtest {

inline const std::string kHistory = "HISTORY.DAT";
inline const std::string kReport = "QX-HIST.ANS";
// The two files a board directory holds after a run, complete or failed.
inline const std::set<std::string> kBoth{kHistory, kReport};
// A report that a run found in place, for the cases that must keep it.
inline const std::string kOldScreen = "the screen callers saw before\r\n";

// A case's description as a test name: "board's report is a FIFO" gives
// BoardsReportIsAFIFO (gtest allows letters, digits and underscores only).
inline std::string testName(const std::string& description) {
    std::string name;
    bool wordStart = true;
    for (const char c : description) {
        if (c == '\'') {
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

// Names each row of a table of cases after its `name` member, for
// INSTANTIATE_TEST_SUITE_P: one test, and one CTest entry, per row.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return testName(info.param.name);
    }
};

}  // namespace qxtest

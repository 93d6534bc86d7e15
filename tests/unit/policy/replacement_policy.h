// The replacement policy's cases against the fake port: what a case sets up,
// and what it expects of the run: the calls the policy made, in order, the
// status and the message it ended with, and what the report then holds. The
// tables are in policy_*_cases.cpp, by route; the test that runs them is
// replacement_policy_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_port.h"
#include "report_file.h"
#include "run.h"

namespace policy {

using platform::port::Step;

constexpr char kScreen[] = "NEW SCREEN\r\n";
constexpr char kOld[] = "the old screen, longer than any new one";

struct Case {
    const char* name;
    std::function<void(fake::System&)> setUp;
    bool root = false;  // a root run that keeps its rights
    int status = 0;
    const char* message = "";  // on standard output
    const char* calls = "";
    const char* report = kScreen;  // what the report holds at the end
    bool oversized = false;        // a screen past the report's capacity
};

inline void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

inline void fault(fake::System& s, const char* call, platform::port::Error error, int times = -1) {
    s.faults[call] = {error, times};
}

inline void windows(fake::System& s) {
    s.can.replaceNeedsReportClosed = true;
    s.can.replaceRetryMs = 2000;
    s.can.syncsDirectory = false;
    s.unnamedTemp = false;
}

inline void dos(fake::System& s) {
    s.can = {};
    s.unnamedTemp = false;
}

// The common beginnings and ends of the logs.
#define START "close:probe locate openExisting describe:report "
// Flushed again once it has its name, where it had none before.
#define RENAMED "commit hold nameTemp sync:temp close:temp replace "
#define RENAMED_NAMED_BEFORE "commit hold nameTemp close:temp replace "
#define IN_PLACE "openForWriting writeAt:report truncate:report sync:report close:report "
#define FAILED(n) "hold discardTemp exit " #n
#define DONE "hold exit 0"
// Doubling pauses up to 200 ms, until 2 s have passed: 2110 ms in all.
#define RETRIED_FOR_TWO_SECONDS                                                                  \
    "replace pause 10 replace pause 20 replace pause 40 replace pause 80 replace pause 160 "     \
    "replace pause 200 replace pause 200 replace pause 200 replace pause 200 replace pause 200 " \
    "replace pause 200 replace pause 200 replace pause 200 replace pause 200 replace "

class ReplacementPolicy : public testing::TestWithParam<Case> {};

// The calls, as the cases give them.
inline std::string joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls) {
        text += (text.empty() ? "" : " ") + call;
    }
    return text;
}

inline std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace policy

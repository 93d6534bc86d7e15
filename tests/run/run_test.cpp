// Runs the built qxhist in fresh directories and checks exact bytes, exit
// statuses and what is left in the directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

TEST(Run, WorkedExampleGivesTheExactScreenAndPrintsNothing) {
    Scratch scratch;
    scratch.write(kHistory, encode(std::vector<Day>{{"01/01/96", {99, 99}}, workedExampleDay()}));
    scratch.write(kReport, kOldScreen);
    const auto result = run(scratch);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);
}

// A date holding a newline, a terminal title command (ESC ] ... BEL) and a
// bell: still nine lines, the date's control bytes shown as '?', and every
// line but the date's as in the worked example.
TEST(Run, ControlBytesInTheDateShowAsText) {
    Scratch scratch;
    Day day = workedExampleDay();
    day.date = "\n\x1b]2;X\a\a";
    scratch.write(kHistory, encode(day));
    ASSERT_EQ(run(scratch).status, 0);

    const std::string screen = scratch.read(kReport);
    const std::string expected = workedExampleScreen();
    const std::string firstLine = "\x1b[32m           date : \x1b[0m\x1b[1;32m";
    EXPECT_EQ(screen.substr(0, screen.find("\r\n")), firstLine + "??]2;X??");
    EXPECT_EQ(screen.substr(screen.find("\r\n")), expected.substr(expected.find("\r\n")));
    std::size_t lineEnds = 0;
    for (std::size_t at = 0; (at = screen.find("\r\n", at)) != std::string::npos; at += 2) {
        ++lineEnds;
    }
    EXPECT_EQ(lineEnds, 9u);
    EXPECT_EQ(screen.find_first_of("\a\n"), screen.find("\r\n") + 1);  // the first line end's LF
    EXPECT_EQ(screen.find('\x1b', firstLine.size()), screen.find("\r\n") + 2);
}

namespace {

struct ScanCase {
    const char* name;
    std::string history;
    std::string screen;
};

class ScanReportsTheLastCompleteRecord : public ::testing::TestWithParam<ScanCase> {};

}  // namespace

TEST_P(ScanReportsTheLastCompleteRecord, Case) {
    const ScanCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, c.history);
    const auto result = run(scratch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch.read(kReport), c.screen);
    EXPECT_EQ(scratch.entries(), kBoth);
}

const Day kFirstDay{"03/04/97", {1, 2, 3, 4, 5, 6, 7, 8}};

INSTANTIATE_TEST_SUITE_P(
    Run, ScanReportsTheLastCompleteRecord,
    ::testing::Values(ScanCase{.name = "empty", .history = "", .screen = allZeroScreen()},
                      ScanCase{.name = "one record",
                               .history = encode(workedExampleDay()),
                               .screen = workedExampleScreen()},
                      ScanCase{.name = "two records",
                               .history = encode({kFirstDay, workedExampleDay()}),
                               .screen = workedExampleScreen()}),
    CaseName());

// What each failure leaves behind: the report as it was (or, with no history
// and no report, an empty one), the message, the status, no stray file.
namespace {

struct FailureCase {
    const char* name;
    std::optional<std::string> history;
    std::optional<std::string> report;
    int status;
    std::optional<std::string> reportAfter;
};

class FailuresLeaveTheReportAsItWas : public ::testing::TestWithParam<FailureCase> {};

}  // namespace

TEST_P(FailuresLeaveTheReportAsItWas, Case) {
    const FailureCase& c = GetParam();
    Scratch scratch;
    std::set<std::string> expectedEntries{kReport};
    if (c.history) {
        scratch.write(kHistory, *c.history);
        expectedEntries.insert(kHistory);
    }
    if (c.report) {
        scratch.write(kReport, *c.report);
    }
    const auto result = run(scratch);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(isFailureMessage(result.out, c.status)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.read(kReport), c.reportAfter);
    EXPECT_EQ(scratch.entries(), expectedEntries);
}

const std::string kTwoDays = encode({workedExampleDay(), workedExampleDay()});

INSTANTIATE_TEST_SUITE_P(Run, FailuresLeaveTheReportAsItWas,
                         ::testing::Values(FailureCase{.name = "no history, report existed",
                                                       .history = std::nullopt,
                                                       .report = kOldScreen,
                                                       .status = 2,
                                                       .reportAfter = kOldScreen},
                                           FailureCase{.name = "no history, no report",
                                                       .history = std::nullopt,
                                                       .report = std::nullopt,
                                                       .status = 2,
                                                       .reportAfter = ""},
                                           FailureCase{.name = "37 bytes",
                                                       .history = kTwoDays.substr(0, 37),
                                                       .report = kOldScreen,
                                                       .status = 100,
                                                       .reportAfter = kOldScreen},
                                           FailureCase{
                                               .name = "partial tail after many records",
                                               .history = std::string(25 * 10000, '\0') + "x",
                                               .report = kOldScreen,
                                               .status = 100,
                                               .reportAfter = kOldScreen},
                                           FailureCase{.name = "partial record alone, no report",
                                                       .history = std::string(24, '\1'),
                                                       .report = std::nullopt,
                                                       .status = 100,
                                                       .reportAfter = ""}),
                         CaseName());

TEST(Run, MissingHistoryPrintsTheDocumentedMessage) {
    Scratch scratch;
    const auto result = run(scratch);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "Runtime error 002 at 0000:0002.\r\n");
}

// Arguments change nothing: the same status, output and screen as a run
// without them, with a history and without one.
namespace {

struct ArgumentsCase {
    const char* name;
    bool withHistory;
    int status;
};

class ArgumentsAreIgnored : public ::testing::TestWithParam<ArgumentsCase> {};

}  // namespace

TEST_P(ArgumentsAreIgnored, Case) {
    const ArgumentsCase& c = GetParam();
    std::vector<std::string> outputs;
    for (const auto& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--help", "-v", "OTHER.DAT", ""}}) {
        Scratch scratch;
        if (c.withHistory) {
            scratch.write(kHistory, encode(workedExampleDay()));
        }
        const auto result = run(scratch, RunOptions().withArgs(args));
        EXPECT_EQ(result.status, c.status) << result.out;
        outputs.push_back(std::to_string(result.status) + "|" + result.out + "|" + result.err +
                          "|" + scratch.read(kReport));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Run, ArgumentsAreIgnored,
    ::testing::Values(ArgumentsCase{.name = "with a history", .withHistory = true, .status = 0},
                      ArgumentsCase{.name = "without one", .withHistory = false, .status = 2}),
    CaseName());

namespace {

// The calls a run makes on the history, as strace shows them.
struct ScanCalls {
    int reads = 0;
    int sizeChecks = 0;  // its type's when opened among them
    int seeks = 0;
};

ScanCalls traceScan(const std::string& history) {
    Scratch scratch;
    scratch.write(kHistory, history);
    const std::string trace = scratch.dir().parent_path() / "trace";
    const auto result = run(
        scratch, RunOptions().under(
                     {strace(), "-o", trace, "-e",
                      "trace=openat,open,read,pread64,lseek,fstat,newfstatat,statx,close", "--"}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());

    std::ifstream in(trace);
    std::string fd;      // the history's descriptor, as the trace shows it opened
    std::string looked;  // a handle it is looked at by, then opened through
    ScanCalls calls;
    for (std::string line; std::getline(in, line);) {
        const bool namesHistory = line.starts_with("openat(") &&
                                  line.find("\"HISTORY.DAT\", O_RDONLY") != std::string::npos;
        if (namesHistory && line.find("O_PATH") != std::string::npos) {
            looked = line.substr(line.rfind(' ') + 1);
        } else if (namesHistory) {
            fd = line.substr(line.rfind(' ') + 1);  // opened by its name, once looked at
        } else if (!looked.empty() &&
                   line.find("\"/proc/self/fd/" + looked + "\"") != std::string::npos) {
            fd = line.substr(line.rfind(' ') + 1);
            looked.clear();
        } else if (fd.empty()) {
            continue;  // the loader's own reads
        } else if (line.starts_with("close(" + fd + ")")) {
            break;  // the number may go to the temporary file next
        } else if (line.starts_with("read(" + fd + ",")) {
            ++calls.reads;
        } else if (line.starts_with("fstat(" + fd + ",") ||
                   line.starts_with("newfstatat(" + fd + ",") ||
                   line.starts_with("statx(" + fd + ",")) {
            ++calls.sizeChecks;
        } else if (line.starts_with("lseek(" + fd + ",")) {
            ++calls.seeks;
        } else if (line.starts_with("pread64(" + fd + ",")) {
            ADD_FAILURE() << "the history is read in order, not at offsets: " << line;
        }
    }
    EXPECT_FALSE(fd.empty()) << "no open of the history in the trace";
    return calls;
}

}  // namespace

// The scan reads in large blocks, takes the size only where a read comes back
// short (and once before the first, which an empty file needs, from what the
// walk saw as it opened the file), and seeks only to ask where the data is.
// Counted with strace, on the history's own descriptor.
TEST(Run, ScanReadsLargeBlocksAndTakesTheSizeWhereTheDataEnds) {
    QXHIST_SKIP_UNDER_WINE(
        "strace sees Wine's system calls, not ReadFile's; the scan is the same code on both");
    QXHIST_SKIP_WITHOUT_STRACE();
    constexpr std::size_t kRecords = 40000;  // 1,000,000 bytes
    const ScanCalls calls =
        traceScan(std::string((kRecords - 1) * 25, '\0') + encode(workedExampleDay()));
    // 1,000,000 bytes in 128 KiB blocks: 8 reads, the last one short, where
    // the size finds the end.
    EXPECT_EQ(calls.reads, 8);
    // After the short last only: its type and its size before the first read
    // are what the walk saw.
    EXPECT_EQ(calls.sizeChecks, 1);
    // Where the data begins and ends, and back to its start.
    EXPECT_LE(calls.seeks, 3);
}

// A history that one read covers is read, not searched for holes: a hole in
// it would be read as the zeros that skipping it gives.
TEST(Run, AHistoryOneReadCoversIsReadWithoutLookingForHoles) {
    QXHIST_SKIP_UNDER_WINE(
        "strace sees Wine's system calls, not ReadFile's; the scan is the same code on both");
    QXHIST_SKIP_WITHOUT_STRACE();
    const ScanCalls calls = traceScan(std::string(20 * 25, '\x07') + encode(workedExampleDay()));
    EXPECT_EQ(calls.reads, 1);
    EXPECT_EQ(calls.sizeChecks, 1);
    EXPECT_EQ(calls.seeks, 0);
}

}  // namespace qxtest

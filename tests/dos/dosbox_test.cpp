// The DOS program under DOSBox. `dosbox_tests --run-dosbox` lays out every
// case and runs DOSBox once (the suite's setup); each test then checks one
// case's folder: the status the batch file recorded, the message, the exact
// bytes of QX-HIST.ANS, its attributes where the drive holds them, and that
// nothing else was left.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <set>

#include "dosbox_cases.h"
#include "support.h"

namespace fs = std::filesystem;
using dostest::Case;
using dostest::Drive;

namespace {

const dostest::Layout kLayout{QXHIST_DOSBOX_DIR};

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// mattrib's line for a file, "  A  R      ::/PATH", as its letters, sorted.
std::string attributeLetters(const std::string& line) {
    std::string letters;
    for (const char c : line.substr(0, line.find("::"))) {
        if (c != ' ') {
            letters += c;
        }
    }
    std::sort(letters.begin(), letters.end());
    return letters;
}

class DosBox : public testing::TestWithParam<Case> {};

}  // namespace

namespace dostest {
// The case's folder, not its bytes, in gtest's messages.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name << (c.drive == Drive::host ? " on the host drive" : " on the FAT image");
}
}  // namespace dostest

namespace {

TEST_P(DosBox, LeavesWhatTheCaseExpects) {
    const Case& c = GetParam();
    ASSERT_TRUE(fs::exists(kLayout.finished())) << "DOSBox did not run the cases";
    const fs::path dir = kLayout.folder(c);
    const auto recorded = readFile(dir / "RC.TXT");
    ASSERT_TRUE(recorded) << "the batch file recorded no status";
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*recorded, match, std::regex("RC ([0-9]+)"))) << *recorded;
    EXPECT_EQ(std::stoi(match[1]), c.status);

    const std::string out = readFile(dir / "OUT.TXT").value_or("(none)");
    if (c.message) {
        EXPECT_EQ(out, *c.message);
    } else if (c.status == 0) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_TRUE(qxtest::isFailureMessage(out, c.status)) << out;
    }

    if (c.reportAfter) {
        EXPECT_EQ(readFile(dir / qxtest::kReport), c.reportAfter);
    } else {
        EXPECT_TRUE(fs::is_directory(dir / qxtest::kReport));
    }
    if (c.historyIsDirectory) {
        EXPECT_TRUE(fs::is_directory(dir / qxtest::kHistory));
    } else if (c.history) {
        EXPECT_EQ(readFile(dir / qxtest::kHistory), c.history) << "the history was changed";
    }
    if (c.drive == Drive::fat) {
        const auto line = readFile(kLayout.attributes(c)).value_or("");
        EXPECT_EQ(attributeLetters(line), c.attributesAfter) << line;
    }

    std::set<std::string> expected{qxtest::kReport, "OUT.TXT", "RC.TXT"};
    if (!c.fault.empty()) {
        EXPECT_EQ(readFile(dir / "ERR.TXT"), c.errorOutput);
        expected.insert("ERR.TXT");
    }
    if (c.history || c.historyIsDirectory) {
        expected.insert(qxtest::kHistory);
    }
    EXPECT_EQ(entries(dir), expected);
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name + (info.param.drive == Drive::host ? "_host" : "_fat");
}

INSTANTIATE_TEST_SUITE_P(Cases, DosBox, testing::ValuesIn(dostest::cases()), caseName);

// What DOSBox cannot produce. Device errors, Ctrl-Break, Ctrl-C and keys
// typed ahead come from QXFAULT in the cases above, as DOS and the BIOS raise
// them, not from DOSBox's drives or keyboard.
TEST(DosBoxCannot, FailARealDevice) {
    GTEST_SKIP() << "DOSBox's drives never report a device error "
                    "(NOTREADY, READFLT and WPROT have QXFAULT raise INT 24h instead)";
}
TEST(DosBoxCannot, BreakAtARealKeyboard) {
    GTEST_SKIP() << "DOSBox's keyboard cannot be driven while it runs headless "
                    "(BREAK, CTRLC and CTRLCEND have QXFAULT raise INT 1Bh and INT 23h instead)";
}
TEST(DosBoxCannot, RefuseFailToTheCriticalErrorHandler) {
    GTEST_SKIP() << "only DOS itself can turn a refused Fail into an abort of the run";
}
TEST(DosBoxCannot, HoldTheReportUnderShare) {
    GTEST_SKIP() << "DOSBox has no SHARE and no second process to hold the report open";
}
TEST(DosBoxCannot, RunOnAProcessorOlderThanA386) {
    GTEST_SKIP() << "DOSBox emulates no 8086 or 286, where the start-up ends with 1";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--run-dosbox") {
        const std::string problem = dostest::runAll(kLayout, argv[2], argv[3], argv[4]);
        if (!problem.empty()) {
            std::cerr << problem << "\n";
            return 1;
        }
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

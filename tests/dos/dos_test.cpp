// The DOS program under DOSBox (dosbox_tests) or FreeDOS in qemu
// (freedos_tests), built from this file. `--run` lays out every case the DOS
// can show and runs it (the suite's setup); each test then checks one case's
// folder: the status the batch file recorded, the message, the exact bytes
// of QX-HIST.ANS, its attributes where the drive holds them, that nothing
// else was left, and that fsck.fat found nothing wrong with a FAT disk.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <set>

#include "dos_cases.h"
#include "support.h"

namespace fs = std::filesystem;
using dostest::Case;
using dostest::Drive;

namespace {

#if QXHIST_UNDER_FREEDOS
constexpr dostest::Dos kDos = dostest::Dos::freedos;
#define QXHIST_SUITE FreeDos
#else
constexpr dostest::Dos kDos = dostest::Dos::dosbox;
#define QXHIST_SUITE DosBox
#endif
const dostest::Layout kLayout{QXHIST_DOS_RUN_DIR, kDos};
#define QXHIST_TEST_P(suite, name) TEST_P(suite, name)
#define QXHIST_INSTANTIATE(prefix, suite, ...) INSTANTIATE_TEST_SUITE_P(prefix, suite, __VA_ARGS__)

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

class QXHIST_SUITE : public testing::TestWithParam<Case> {};

}  // namespace

namespace dostest {
// The case's folder, not its bytes, in gtest's messages.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name << (c.drive == Drive::host ? " on the host drive" : " on the FAT image");
}
}  // namespace dostest

namespace {

QXHIST_TEST_P(QXHIST_SUITE, LeavesWhatTheCaseExpects) {
    const Case& c = GetParam();
    if (const auto reason = readFile(kLayout.skipped())) {
        GTEST_SKIP() << *reason;
    }
    if (const auto reason = readFile(kLayout.skipped(c))) {
        GTEST_SKIP() << *reason;
    }
    ASSERT_TRUE(fs::exists(kLayout.finished(c)))
        << "the DOS did not get past this case (the machine hung, or the batch stopped)";
    const fs::path dir = kLayout.folder(c);
    const auto recorded = readFile(dir / "RC.TXT");
    ASSERT_TRUE(recorded) << "the batch file recorded no status";
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*recorded, match, std::regex("RC ([0-9]+)"))) << *recorded;
    EXPECT_EQ(std::stoi(match[1]), c.status);

    const std::string outName = c.event ? "QXHIST.LOG" : "OUT.TXT";
    const std::string out = readFile(dir / outName).value_or("(none)");
    if (c.event && !c.eventRuns) {
        // The batch's check that QXHIST ran: its marker in QXLOAD is missing,
        // and the log says why the real run was skipped.
        EXPECT_EQ(readFile(dir / "EVENT.LOG"), c.eventLog);
        EXPECT_FALSE(fs::exists(dir / "QXLOAD" / qxtest::kReport));
        EXPECT_EQ(out, "QXHIST did not run\r\n");
    } else if (c.event) {
        // The marker was found and deleted, so that a write-protected disk
        // later finds nothing to delete; a marker run that could not make it
        // (150 on such a disk) is not taken for too little memory.
        ASSERT_TRUE(fs::is_directory(dir / "QXLOAD"));
        EXPECT_EQ(entries(dir / "QXLOAD"), std::set<std::string>{}) << "the marker was left";
        if (c.eventLog) {
            EXPECT_EQ(readFile(dir / "EVENT.LOG"), c.eventLog);
        } else if (c.status != 0) {
            EXPECT_EQ(readFile(dir / "EVENT.LOG"), readFile(dir / outName))
                << "the batch's log is not the run's message";
        }
    }
    if (c.event && !c.eventRuns) {
    } else if (c.message) {
        EXPECT_EQ(out, *c.message);
    } else if (c.status == 0) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_TRUE(qxtest::isFailureMessage(out, c.status)) << out;
    }

    if (c.noReportAfter) {
        EXPECT_FALSE(fs::exists(dir / qxtest::kReport)) << "a report was left";
    } else if (c.reportAfter) {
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

    if (kDos == dostest::Dos::freedos || c.drive == Drive::fat) {
        const auto found = readFile(kLayout.fsck(c));
        ASSERT_TRUE(found) << "fsck.fat did not check the disk";
        EXPECT_EQ(*found, "") << "fsck.fat -n on the case's disk";
    }

    std::set<std::string> expected{outName, "RC.TXT"};
    if (c.event) {
        expected.insert("HERE.TXT");  // written where the batch ended: on C:
        expected.insert("QXLOAD");
        if (!c.writeProtected) {
            // Written on the board's drive after the batch: it was left in
            // the board's directory.
            expected.insert("LEFT.TXT");
        }
        if (c.programInBoard) {
            expected.insert("QXHIST.COM");
        }
    }
    if (c.event && (c.eventLog || c.status != 0)) {
        expected.insert("EVENT.LOG");  // the batch's own log of the failure
    }
    if (!c.noReportAfter) {
        expected.insert(qxtest::kReport);
    }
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

QXHIST_INSTANTIATE(Cases, QXHIST_SUITE, testing::ValuesIn(dostest::casesUnder(kDos)), caseName);

#if !QXHIST_UNDER_FREEDOS
// INT 1Ah function 0 clears the BIOS's midnight flag, by which DOS counts
// days: the program has no INT 1Ah at all (CD 1A, an opcode no other
// instruction of a .COM this small holds at the start of its bytes).
TEST(DosProgram, NeverCallsTheBiosClock) {
    const auto program = readFile(QXHIST_DOS_PROGRAM);
    ASSERT_TRUE(program) << QXHIST_DOS_PROGRAM;
    EXPECT_EQ(program->find("\xCD\x1A"), std::string::npos) << "an INT 1Ah in QXHIST.COM";
}

// What DOSBox cannot produce. Device errors, Ctrl-Break, Ctrl-C and keys
// typed ahead come from QXFAULT in the cases above, as DOS and the BIOS raise
// them, not from DOSBox's drives or keyboard.
TEST(DosBoxCannot, FailARealDevice) {
    GTEST_SKIP() << "DOSBox's drives never report a device error "
                    "(NOTREADY, READFLT and WPROT have QXFAULT raise INT 24h instead; "
                    "the FreeDOS suite's WPOLD and WPNEW fail a real write-protected floppy)";
}
TEST(DosBoxCannot, BreakAtARealKeyboard) {
    GTEST_SKIP() << "DOSBox's keyboard cannot be driven while it runs headless "
                    "(BREAK, CTRLC and CTRLCEND have QXFAULT raise INT 1Bh and INT 23h instead; "
                    "the FreeDOS suite's KEYBRK and KEYCTLC type at qemu's keyboard)";
}
TEST(DosBoxCannot, RefuseFailToTheCriticalErrorHandler) {
    GTEST_SKIP() << "only DOS itself can turn a refused Fail into an abort of the run";
}
TEST(DosBoxCannot, HoldTheReportUnderShare) {
    GTEST_SKIP() << "DOSBox has no SHARE and no second process to hold the report open";
}
TEST(DosBoxCannot, LeaveOneFileHandleFree) {
    GTEST_SKIP() << "with its file table held by resident programs but for one entry, DOSBox's "
                    "shell hung at the event batch's first redirection (its limit of two "
                    "minutes ended it); the FreeDOS suite's EVENTFH runs the case";
}
TEST(DosBoxCannot, RunOnAProcessorOlderThanA386) {
    GTEST_SKIP() << "DOSBox emulates no 8086 or 286, where the start-up ends with 1";
}

#endif

}  // namespace

int main(int argc, char** argv) {
    // --run PROGRAM FAULT DOSBOX FSCK, or --run PROGRAM FAULT QEMU FSCK IMAGE MKFS
    if (argc >= 6 && std::string(argv[1]) == "--run") {
        const std::string problem =
            kDos == dostest::Dos::freedos && argc == 8
                ? dostest::runFreeDos(kLayout, argv[2], argv[3],
                                      {argv[4], argv[6], argv[7], argv[5]})
                : dostest::runAll(kLayout, argv[2], argv[3], argv[4], argv[5]);
        if (!problem.empty()) {
            std::cerr << problem << "\n";
            return 1;
        }
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

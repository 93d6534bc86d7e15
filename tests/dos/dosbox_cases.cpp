#include "dosbox_cases.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support.h"

namespace fs = std::filesystem;

namespace dostest {
namespace {

using qxtest::Day;
using qxtest::encode;

const std::string kOld = qxtest::kOldScreen;

// A history of several hundred KiB, not a multiple of the program's 4 KiB
// reads, whose last record is the worked example.
std::string bigHistory() {
    return std::string(25 * 16389, '\x05') + encode(qxtest::workedExampleDay());
}

std::string sampleFile(const char* name) {
    std::ifstream in(fs::path(QXHIST_TEST_DATA) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Case> makeCases() {
    const Day first{"03/04/97", {1, 2, 3, 4, 5, 6, 7, 8}};
    const std::string worked = qxtest::workedExampleScreen();
    const std::string twoDays = encode({first, qxtest::workedExampleDay()});
    const std::string longOld = std::string(3000, 'o') + "\r\n";
    // A history of several reads, for an event during the scan.
    const std::string scanned = std::string(25 * 2000, '\x05') + encode(qxtest::workedExampleDay());
    const std::optional<std::string> stays;  // the directory in the report's place
    std::vector<Case> all = {
        // The screens, byte for byte.
        Case("EMPTY", Drive::host)
            .withHistory("")
            .withReport(kOld)
            .gives(0, qxtest::allZeroScreen()),
        Case("ONE", Drive::host).withHistory(encode(qxtest::workedExampleDay())).gives(0, worked),
        Case("TWO", Drive::host).withHistory(twoDays).withReport(kOld).gives(0, worked),
        Case("SAMPLE", Drive::host)
            .withHistory(sampleFile("HISTORY.DAT"))
            .gives(0, sampleFile("QX-HIST.ANS")),
        Case("TWO", Drive::fat).withHistory(twoDays).withReport(kOld).gives(0, worked, "A"),
        // What failures leave.
        Case("NOHIST", Drive::host).gives(2, ""),
        Case("NOHISTR", Drive::host).withReport(kOld).gives(2, kOld),
        Case("PARTIAL", Drive::host)
            .withHistory(twoDays.substr(0, 37))
            .withReport(kOld)
            .gives(100, kOld),
        Case("PARTIAL", Drive::fat)
            .withHistory(twoDays.substr(0, 37))
            .withReport(kOld)
            .gives(100, kOld, "A"),
        // Only the image holds a read-only attribute for the program to see.
        Case("RDONLY", Drive::fat).withHistory(twoDays).withReport(kOld, "+r").gives(5, kOld, "AR"),
        Case("HIDDEN", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld, "+h")
            .gives(0, worked, "AH"),
        Case("HISTDIR", Drive::host).historyDirectory().withReport(kOld).gives(5, kOld),
        Case("REPDIR", Drive::host).withHistory(twoDays).reportDirectory().gives(5, stays),
        // The scan through many reads, on both drives.
        Case("BIG", Drive::host).withHistory(bigHistory()).withReport(kOld).gives(0, worked),
        Case("BIG", Drive::fat).withHistory(bigHistory()).withReport(kOld).gives(0, worked, "A"),
        // An old screen longer than the new: exactly the new one, on both.
        Case("LONGER", Drive::host).withHistory(twoDays).withReport(longOld).gives(0, worked),
        Case("LONGER", Drive::fat).withHistory(twoDays).withReport(longOld).gives(0, worked, "A"),
        Case("LONGERH", Drive::fat)
            .withHistory(twoDays)
            .withReport(longOld, "+h")
            .gives(0, worked, "AH"),
        // Arguments change nothing, with a history or without.
        Case("ARGS", Drive::host)
            .withHistory(twoDays)
            .withReport(kOld)
            .withArguments("/? --help OTHER.DAT")
            .gives(0, worked),
        Case("ARGSNOH", Drive::host).withArguments("HISTORY.DAT /V").gives(2, ""),
        // Breaks and device errors, raised by QXFAULT at a DOS call of the run as
        // the keyboard interrupt and DOS raise them. Ctrl-Break during the scan
        // is acted on at the end; Ctrl-C ends the run at once, unless it comes
        // once the screen is being put in place.
        Case("BREAK", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("3F 2 B")
            .printing("", "^C\r\n")
            .gives(255, worked),
        Case("CTRLC", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("3F 2 C")
            .printing("")
            .gives(255, kOld),
        Case("CTRLCEND", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("40 1 C")
            .printing("", "^C\r\n")
            .gives(255, worked),
        // Drive not ready on the screen's write: nothing was written.
        Case("NOTREADY", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("40 1 E 2")
            .printing("Runtime error 152 at 0000:0014.\r\n")
            .gives(152, kOld),
        Case("NOTREADY", Drive::fat)
            .withHistory(scanned)
            .withReport(kOld)
            .through("40 1 E 2")
            .printing("Runtime error 152 at 0000:0014.\r\n")
            .gives(152, kOld, "A"),
        // A read fault in the scan leaves the old screen.
        Case("READFLT", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("3F 3 E B")
            .printing("Runtime error 161 at 0000:000B.\r\n")
            .gives(161, kOld),
        // A write-protected disk at the trim, after the whole screen went over
        // the shorter old one.
        Case("WPROT", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("40 2 E 0")
            .printing("Runtime error 150 at 0000:0015.\r\n")
            .gives(150, worked),
    };
    return all;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a host command; false when it failed.
bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

char letter(Drive drive) {
    return drive == Drive::host ? 'C' : 'D';
}

// Records the program's status: a redirection on an IF line is made even
// when the IF is false, so the lines only set RC, and one ECHO writes it.
std::string statusBatch() {
    std::string text = "SET RC=0\r\n";
    for (int n = 1; n <= 255; ++n) {
        text += "IF ERRORLEVEL " + std::to_string(n) + " SET RC=" + std::to_string(n) + "\r\n";
    }
    return text + "ECHO RC %RC% >RC.TXT\r\n";
}

}  // namespace

const std::vector<Case>& cases() {
    static const std::vector<Case> all = makeCases();
    return all;
}

fs::path Layout::folder(const Case& c) const {
    return c.drive == Drive::host ? hostDrive() / "CASES" / c.name : fatCopy() / c.name;
}

std::string runAll(const Layout& layout, const std::string& program, const std::string& fault,
                   const std::string& dosbox) {
    fs::remove_all(layout.root);
    const fs::path staging = layout.root / "FATSTAGE";
    fs::create_directories(layout.hostDrive() / "CASES");
    fs::create_directories(staging);
    fs::copy_file(program, layout.hostDrive() / "QXHIST.COM");
    fs::copy_file(fault, layout.hostDrive() / "QXFAULT.COM");
    writeFile(layout.hostDrive() / "RC.BAT", statusBatch());
    std::string batch = "@ECHO OFF\r\nIMGMOUNT D C:\\FAT.IMG -t floppy\r\n";
    std::string attributes;
    for (const Case& c : cases()) {
        const fs::path dir =
            (c.drive == Drive::host ? layout.hostDrive() / "CASES" : staging) / c.name;
        fs::create_directories(dir);
        if (c.history) {
            writeFile(dir / qxtest::kHistory, *c.history);
        }
        if (c.historyIsDirectory) {
            fs::create_directory(dir / qxtest::kHistory);
        }
        if (c.report) {
            writeFile(dir / qxtest::kReport, *c.report);
        }
        if (c.reportIsDirectory) {
            fs::create_directory(dir / qxtest::kReport);
        }
        if (!c.reportAttributes.empty()) {
            attributes += "mattrib -i " + quoted(layout.image()) + " " + c.reportAttributes +
                          " ::/CASES/" + c.name + "/" + qxtest::kReport + " && ";
        }
        batch +=
            std::string(1, letter(c.drive)) + ":\r\nCD \\CASES\\" + c.name + "\r\n" +
            (c.fault.empty() ? "C:\\QXHIST.COM " + c.arguments : "C:\\QXFAULT.COM " + c.fault) +
            " >OUT.TXT\r\nCALL C:\\RC.BAT\r\n";
    }
    batch += "C:\r\nECHO DONE >C:\\DONE.TXT\r\n";
    writeFile(layout.hostDrive() / "T.BAT", batch);
    writeFile(layout.root / "dosbox.conf",
              "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=normal\ncycles=max\n"
              "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[dos]\nxms=true\nems=false\n");
    const std::string image = quoted(layout.image());
    if (!shell("mformat -C -f 1440 -i " + image + " :: && mmd -i " + image +
               " ::/CASES && mcopy -s -i " + image + " " + quoted(staging) + "/* ::/CASES/ && " +
               attributes + "true")) {
        return "could not make the FAT image with mtools";
    }
    // DOSBox gives the host no status, and a program that hangs would hang
    // it: the time limit ends it, and DONE.TXT says the batch got through.
    const std::string run = "cd " + quoted(layout.root) +
                            " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 " +
                            dosbox + " -conf dosbox.conf -noconsole -c 'mount c " +
                            layout.hostDrive().string() +
                            "' -c 'c:' -c 'call T.BAT' -c 'exit' >dosbox.log 2>&1";
    if (!shell(run) || !fs::exists(layout.finished())) {
        return "DOSBox did not get through the cases (see " +
               (layout.root / "dosbox.log").string() + ")";
    }
    fs::create_directories(layout.fatCopy());
    if (!shell("mcopy -s -n -i " + image + " '::/CASES/*' " + quoted(layout.fatCopy()))) {
        return "could not copy the cases back out of the image";
    }
    for (const Case& c : cases()) {
        if (c.drive == Drive::fat) {
            shell("mattrib -i " + image + " ::/CASES/" + c.name + "/" + qxtest::kReport + " >" +
                  quoted(layout.attributes(c)));
        }
    }
    return "";
}

}  // namespace dostest

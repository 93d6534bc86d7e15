/*
 * Builds one batch file that takes DOSBox through every case in a single start, and gathers what
 * each case left behind. Host cases are laid out directly under C: and stay there, while FAT cases
 * are staged on the host, copied into a floppy image before the run and copied back out after it.
 * Each step relies on the files of the one before, so the order is fixed: lay out, make the image,
 * run, extract. The first step found to have failed ends the run with its message, and an empty
 * string means success.
 */
#include "dosbox_cases.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support.h"

namespace fs = std::filesystem;

namespace dostest {
namespace {

// Binary mode keeps the bytes as given, so the CR LF pairs in the batch files and the case data
// reach DOS unchanged.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a host command; false when it failed.
bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// For the host shell: single quotes keep spaces and dollar signs in a path literal.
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
    // IF ERRORLEVEL n holds for any status of n or more, so the numbers must rise and the last
    // match wins: status 3 sets RC to 1, 2, then 3, and fails the test for 4.
    for (int n = 1; n <= 255; ++n) {
        text += "IF ERRORLEVEL " + std::to_string(n) + " SET RC=" + std::to_string(n) + "\r\n";
    }
    return text + "ECHO RC %RC% >RC.TXT\r\n";
}

}  // namespace

// For a FAT case this path exists only once runAll has copied the image's folders out.
fs::path Layout::folder(const Case& c) const {
    return c.drive == Drive::host ? hostDrive() / "CASES" / c.name : fatCopy() / c.name;
}

std::string runAll(const Layout& layout, const std::string& program, const std::string& fault,
                   const std::string& dosbox) {
    // A DONE.TXT left from an earlier run would make a hung one look finished, and copy_file below
    // throws if its target exists.
    fs::remove_all(layout.root);
    const fs::path staging = layout.root / "FATSTAGE";
    fs::create_directories(layout.hostDrive() / "CASES");
    fs::create_directories(staging);
    fs::copy_file(program, layout.hostDrive() / "QXHIST.COM");
    fs::copy_file(fault, layout.hostDrive() / "QXFAULT.COM");
    writeFile(layout.hostDrive() / "RC.BAT", statusBatch());
    // Every case runs with DOSBox reporting DOS 3.30, the oldest the program
    // is for.
    std::string batch = "@ECHO OFF\r\nVER SET 3 30\r\nIMGMOUNT D C:\\FAT.IMG -t floppy\r\n";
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
        // Only collected here, as the image does not exist yet. Each command ends in "&&", so the
        // "true" that closes the chain is needed even when there are none.
        if (!c.reportAttributes.empty()) {
            attributes += "mattrib -i " + quoted(layout.image()) + " " + c.reportAttributes +
                          " ::/CASES/" + c.name + "/" + qxtest::kReport + " && ";
        }
        // The drive is changed before CD, which does not switch drives itself, so OUT.TXT and
        // RC.TXT land in the case's folder. RC.BAT comes straight after the program, before
        // another command can replace its status, and CALL brings control back for the next case.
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
                            " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 120 " +
                            dosbox + " -conf dosbox.conf -noconsole -c 'mount c " +
                            layout.hostDrive().string() +
                            "' -c 'c:' -c 'call T.BAT' -c 'exit' >dosbox.log 2>&1";
    if (!shell(run) || !fs::exists(layout.finished())) {
        return "DOSBox did not get through the cases (see " +
               (layout.root / "dosbox.log").string() + ")";
    }
    fs::create_directories(layout.fatCopy());
    // The quotes leave the asterisk to mcopy, since the pattern names files inside the image and
    // not on the host.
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

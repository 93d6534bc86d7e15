#include "dos_cases.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support.h"

namespace fs = std::filesystem;

namespace dostest {

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a host command; false when it failed.
bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string shellQuoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

namespace {

char letter(Drive drive) {
    return drive == Drive::host ? 'C' : 'D';
}

}  // namespace

// A redirection on an IF line is made even when the IF is false, so the
// lines only set RC, and one ECHO writes it. FreeCOM reads a batch file a
// line at a time, slowly under qemu: there the tests are a few FOR lines
// (DOSBox's FOR does not expand %%N in IF ERRORLEVEL).
std::string statusBatch(Dos dos) {
    std::string text = "SET RC=0\r\n";
    const int step = dos == Dos::freedos ? 20 : 1;
    for (int n = 1; n <= 255; n += step) {
        if (step == 1) {
            text += "IF ERRORLEVEL " + std::to_string(n) + " SET RC=" + std::to_string(n) + "\r\n";
            continue;
        }
        text += "FOR %%N IN (";
        for (int k = n; k < n + step && k <= 255; ++k) {
            text += (k == n ? "" : " ") + std::to_string(k);
        }
        text += ") DO IF ERRORLEVEL %%N SET RC=%%N\r\n";
    }
    return text + "ECHO RC %RC% >%1RC.TXT\r\n";
}

std::string environmentLines(const Case& c, bool set) {
    std::string lines;
    for (std::size_t i = 0; i * 100 < c.environment; ++i) {
        // "QXPADn=" and 93 more: 100 bytes with the terminating zero.
        lines += "SET QXPAD" + std::to_string(i) + "=" + (set ? std::string(93, 'x') : "") + "\r\n";
    }
    return lines;
}

void layOut(const Case& c, const fs::path& dir) {
    fs::create_directories(dir);
    if (c.event && c.writeProtected) {
        // The empty marker folder an event left while the disk could be
        // written: the batch cannot make it on a write-protected one.
        fs::create_directories(dir / "QXLOAD");
    }
    if (c.programInBoard) {
        fs::copy_file(QXHIST_DOS_PROGRAM, dir / "QXHIST.COM");
    }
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
}

void checkDisk(const fs::path& image, std::uintmax_t offset, const fs::path& into,
               const std::string& fsck) {
    fs::path whole = image;
    if (offset != 0) {
        whole = image.string() + ".PART";
        shell("tail -c +" + std::to_string(offset + 1) + " " + shellQuoted(image) + " >" +
              shellQuoted(whole));
    }
    shell(fsck + " -n " + shellQuoted(whole) + " >" + shellQuoted(into) + " 2>&1 && : >" +
          shellQuoted(into));
}

fs::path Layout::folder(const Case& c) const {
    return c.drive == Drive::host ? hostDrive() / "CASES" / c.name : fatCopy() / c.name;
}

// The image as mtools names it: its file system's offset after "@@".
std::string mtoolsImage(const Case& c, const fs::path& image) {
    return shellQuoted(image) +
           (c.fatOffset() != 0 ? "@@" + std::to_string(c.fatOffset()) : std::string());
}

std::string fillImage(const Case& c, const fs::path& image) {
    if (!c.freeLeft) {
        return "";
    }
    const fs::path listing = image.string() + ".DIR";
    if (!shell("mdir -i " + mtoolsImage(c, image) + " :: >" + shellQuoted(listing))) {
        return "could not list " + image.string();
    }
    // mdir's last line: "   1 457 664 bytes free".
    std::ifstream in(listing);
    std::string line;
    std::uint64_t free = 0;
    while (std::getline(in, line)) {
        if (line.find("bytes free") != std::string::npos) {
            free = 0;
            for (const char ch : line.substr(0, line.find("bytes"))) {
                if (ch >= '0' && ch <= '9') {
                    free = free * 10 + static_cast<std::uint64_t>(ch - '0');
                }
            }
        }
    }
    if (free < *c.freeLeft) {
        return "the image of " + c.name + " has too little room";
    }
    const fs::path filler = image.string() + ".FIL";
    writeFile(filler, "");
    fs::resize_file(filler, free - *c.freeLeft);
    if (!shell("mcopy -i " + mtoolsImage(c, image) + " " + shellQuoted(filler) + " ::/FILL.DAT")) {
        return "could not fill the image of " + c.name;
    }
    return "";
}

std::string fillRoot(const Case& c, const fs::path& image) {
    if (!c.fullRoot) {
        return "";
    }
    const fs::path empty = image.string() + ".EMP";
    writeFile(empty, "");
    // mcopy refuses the first file the root has no entry for.
    for (int n = 0; n < 512; ++n) {
        const std::string name = "::/ROOT" + std::to_string(100 + n) + ".FIL";
        if (!shell("mcopy -i " + shellQuoted(image) + " " + shellQuoted(empty) + " " + name +
                   " >/dev/null 2>&1")) {
            return n > 0 ? "" : "could not fill the root of " + image.string();
        }
    }
    return "the root of " + image.string() + " never filled";
}

bool copyRootOut(const fs::path& image, const fs::path& into) {
    fs::create_directories(into);
    for (const std::string& name : {qxtest::kHistory, qxtest::kReport}) {
        shell("mcopy -n -i " + shellQuoted(image) + " ::/" + name + " " + shellQuoted(into) +
              " >/dev/null 2>&1");
    }
    return fs::exists(into / qxtest::kHistory);
}

std::string eventExample(const std::string& board, const std::string& logs) {
    std::ifstream in(QXHIST_SOURCE_DIR "/docs/QXHIST.TXT");
    std::string line;
    std::string lines;
    bool in_example = false;
    while (std::getline(in, line)) {
        if (line.rfind("    IF NOT EXIST D:", 0) == 0) {
            in_example = true;
        }
        if (in_example && line.empty()) {
            break;
        }
        if (!in_example) {
            continue;
        }
        line = line.substr(4);
        // The board's drive and folder (the page's D:\BBS, or \BBS on its
        // drive), and the event drive's log folder (the page's C:\), as this
        // run has them; the logs first, since the board may be on C: too.
        for (auto at = line.find("C:\\"); at != std::string::npos;
             at = line.find("C:\\", at + logs.size())) {
            line.replace(at, 3, logs);
        }
        for (auto at = line.find("\\BBS"); at != std::string::npos;
             at = line.find("\\BBS", at + 1)) {
            const bool drive = at >= 2 && line.compare(at - 2, 2, "D:") == 0;
            const std::string to = drive ? board : board.substr(2);
            line.replace(drive ? at - 2 : at, drive ? 6 : 4, to);
            at = (drive ? at - 2 : at) + to.size() - 1;
        }
        if (line == "D:") {
            line = board.substr(0, 2);
        }
        lines += line + "\r\n";
    }
    return lines;
}

// Where a case's folder is on its image.
std::string boardFolder(const Case& c) {
    return c.event ? "::/BBS" : c.fullRoot ? "::" : "::/CASES/" + c.name;
}

// A FAT case's own image, so that fsck.fat's findings are the case's.
// mkfs.fat is fsck.fat's sibling (dosfstools), found the same way, off an
// ordinary user's PATH too.
std::string makeImage(const Case& c, const fs::path& image, const fs::path& folder,
                      const std::string& fsck) {
    const std::string mkfs = shellQuoted(fs::path(fsck).parent_path() / "mkfs.fat");
    const std::string i = mtoolsImage(c, image);
    // A hard disk: 20 cylinders of 16 heads and 63 sectors, one partition
    // from sector 63 (where DOSBox looks for the first one).
    const std::string make =
        c.hardDiskCluster == 0
            ? "mformat -C " + c.format + " -i " + i + " ::"
            : "head -c 446 /dev/zero >" + shellQuoted(image) +
                  " && printf '\\200\\001\\001\\000\\001\\017\\077\\023\\077\\000\\000\\000"
                  "\\201\\116\\000\\000' >>" +
                  shellQuoted(image) + " && head -c 48 /dev/zero >>" + shellQuoted(image) +
                  " && printf '\\125\\252' >>" + shellQuoted(image) + " && truncate -s " +
                  std::to_string(20 * 16 * 63 * 512) + " " + shellQuoted(image) + " && " + mkfs +
                  " -s " + std::to_string(c.hardDiskCluster) + " --offset 63 -h 63 " +
                  shellQuoted(image) + " >/dev/null";
    std::string command = make + " && mmd -i " + i + " ::/CASES " +
                          (c.fullRoot ? "" : boardFolder(c)) + " && mcopy -s -i " + i + " " +
                          shellQuoted(folder) + "/* " + boardFolder(c) + "/";
    if (!c.reportAttributes.empty()) {
        command += " && mattrib -i " + i + " " + c.reportAttributes + " " + boardFolder(c) + "/" +
                   qxtest::kReport;
    }
    if (!shell(command)) {
        return "could not make the FAT image " + image.string() + " with mtools";
    }
    if (std::string problem = fillRoot(c, image); !problem.empty()) {
        return problem;
    }
    return fillImage(c, image);
}

std::string runAll(const Layout& layout, const std::string& program, const std::string& fault,
                   const std::string& dosbox, const std::string& fsck) {
    fs::remove_all(layout.root);
    const fs::path staging = layout.root / "FATSTAGE";
    fs::create_directories(layout.hostDrive() / "CASES");
    fs::create_directories(staging);
    fs::copy_file(program, layout.hostDrive() / "QXHIST.COM");
    fs::copy_file(fault, layout.hostDrive() / "QXFAULT.COM");
    writeFile(layout.hostDrive() / "RC.BAT", statusBatch(Dos::dosbox));
    // Every case runs with DOSBox reporting DOS 3.30, the oldest the program
    // is for.
    std::string batch = "@ECHO OFF\r\nVER SET 3 30\r\n";
    const std::vector<Case> all = casesUnder(Dos::dosbox);
    for (const Case& c : all) {
        const bool fat = c.drive == Drive::fat;
        const fs::path folder = (fat ? staging : layout.hostDrive() / "CASES") / c.name;
        layOut(c, folder);
        if (fat) {
            if (std::string problem = makeImage(c, layout.image(c), folder, fsck);
                !problem.empty()) {
                return problem;
            }
            batch +=
                "IMGMOUNT D C:\\" + layout.image(c).filename().string() + " " + c.mount + "\r\n";
        }
        // A full disk's case, and the event's, record what happened on C:.
        const bool recordsOnC = c.freeLeft || c.fullRoot || c.hostFull;
        const std::string into = recordsOnC ? "C:\\OUT\\" + c.name + "\\" : "";
        if (recordsOnC || c.event) {
            fs::create_directories(layout.hostDrive() / "OUT" / c.name);
        }
        if (c.event) {
            // QXHIST.COM is in C:\, on the PATH, or in the board's
            // directory, as the page allows. A batch file of its own, so that
            // its labels are its own. What follows it writes a file where it
            // left each drive.
            writeFile(layout.hostDrive() / (c.name + ".BAT"),
                      eventExample("D:\\BBS", "C:\\OUT\\" + c.name + "\\"));
            const std::string take =
                c.eventLoadfix.empty() ? "" : "LOADFIX -" + c.eventLoadfix + " >NUL\r\n";
            const std::string giveBack = c.eventLoadfix.empty() ? "" : "LOADFIX -f >NUL\r\n";
            batch += std::string(c.programInBoard ? "PATH Z:\\" : "PATH Z:\\;C:\\") +
                     "\r\nC:\r\nCD \\OUT\\" + c.name + "\r\n" + take + "CALL C:\\" + c.name +
                     ".BAT\r\nECHO HERE >HERE.TXT\r\nECHO LEFT >D:LEFT.TXT\r\nCALL C:\\RC.BAT\r\n" +
                     giveBack + "CD \\\r\nIMGMOUNT -u D\r\n";
            continue;
        }
        if (!c.dosVersion.empty()) {
            batch += "VER SET " + c.dosVersion + "\r\n";
        }
        if (!c.freeSize.empty()) {
            batch += "MOUNT E " + folder.string() + " -freesize " + c.freeSize + "\r\nE:\r\n";
        }
        batch +=
            (!c.freeSize.empty()
                 ? std::string()
                 : std::string(1, letter(c.drive)) + ":\r\nCD " + c.boardDirectory() + "\r\n") +
            environmentLines(c, true) +
            (c.fault.empty() ? "C:\\QXHIST.COM " + c.arguments : "C:\\QXFAULT.COM " + c.fault) +
            " >" + into + "OUT.TXT\r\nCALL C:\\RC.BAT " + into + "\r\n" +
            environmentLines(c, false) + (fat ? "C:\r\nIMGMOUNT -u D\r\n" : "") +
            (c.freeSize.empty() ? "" : "C:\r\nMOUNT -u E\r\n") +
            (c.dosVersion.empty() ? "" : "VER SET 3 30\r\n");
    }
    batch += "C:\r\nECHO DONE >C:\\DONE.TXT\r\n";
    writeFile(layout.hostDrive() / "T.BAT", batch);
    writeFile(layout.root / "dosbox.conf",
              "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=normal\ncycles=max\n"
              "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[dos]\nxms=true\nems=false\n");
    // DOSBox gives the host no status, and a program that hangs would hang
    // it: the time limit ends it, and DONE.TXT says the batch got through.
    std::string run = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 120 " + dosbox +
                      " -conf dosbox.conf -noconsole -c 'mount c " + layout.hostDrive().string() +
                      "' -c 'c:' -c 'call T.BAT' -c 'exit' >dosbox.log 2>&1";
    // A full host drive: its folder a full tmpfs in a mount namespace of the
    // run's own (a user namespace's, so that an ordinary user can), copied
    // out to FULLCOPY before the namespace ends.
    std::string before;
    std::string after;
    for (const Case& c : all) {
        if (!c.hostFull) {
            continue;
        }
        const std::string dir = shellQuoted(layout.folder(c));
        const std::string saved = shellQuoted(layout.root / "FULLSAVE" / c.name);
        const std::string copy = shellQuoted(layout.root / "FULLCOPY" / c.name);
        fs::create_directories(layout.root / "FULLCOPY" / c.name);
        before += "cp -a " + dir + " " + saved + " && mount -t tmpfs -o size=8k tmpfs " + dir +
                  " && cp -a " + saved + "/. " + dir + " && { head -c 65536 /dev/zero >" + dir +
                  "/FILL.DAT 2>/dev/null; true; } && ";
        after += "; rm -f " + dir + "/FILL.DAT; cp -a " + dir + "/. " + copy;
    }
    if (!before.empty()) {
        fs::create_directories(layout.root / "FULLSAVE");
        if (!shell("unshare -rm sh -c 'mount -t tmpfs -o size=8k tmpfs " +
                   shellQuoted(layout.root / "FULLSAVE") + "' 2>/dev/null")) {
            for (const Case& c : all) {
                if (c.hostFull) {
                    writeFile(layout.skipped(c),
                              "no mount namespace here (unshare -rm) for a "
                              "full tmpfs as the host drive");
                }
            }
            before.clear();
            after.clear();
        }
    }
    run = "cd " + shellQuoted(layout.root) + " && " +
          (before.empty() ? run : "unshare -rm sh -c \"" + before + run + after + "\"");
    if (!shell(run) || !fs::exists(layout.finished())) {
        return "DOSBox did not get through the cases (see " +
               (layout.root / "dosbox.log").string() + ")";
    }
    for (const Case& c : all) {
        if (c.hostFull && fs::exists(layout.root / "FULLCOPY" / c.name / qxtest::kHistory)) {
            fs::copy(layout.root / "FULLCOPY" / c.name, layout.folder(c),
                     fs::copy_options::overwrite_existing | fs::copy_options::recursive);
            fs::copy(layout.hostDrive() / "OUT" / c.name, layout.folder(c),
                     fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        }
    }
    fs::create_directories(layout.fatCopy());
    for (const Case& c : all) {
        if (c.drive != Drive::fat) {
            continue;
        }
        const std::string image = mtoolsImage(c, layout.image(c));
        fs::create_directories(layout.folder(c));
        const bool copied = c.fullRoot ? copyRootOut(layout.image(c), layout.folder(c))
                                       : shell("mcopy -s -n -i " + image + " '" + boardFolder(c) +
                                               "/*' " + shellQuoted(layout.folder(c)));
        if (!copied) {
            return "could not copy the cases back out of " + image;
        }
        if (c.freeLeft || c.fullRoot || c.event) {
            for (const auto& recorded :
                 fs::directory_iterator(layout.hostDrive() / "OUT" / c.name)) {
                fs::copy_file(recorded.path(), layout.folder(c) / recorded.path().filename(),
                              fs::copy_options::overwrite_existing);
            }
        }
        checkDisk(layout.image(c), c.fatOffset(), layout.fsck(c), fsck);
        shell("mattrib -i " + image + " " + (c.fullRoot ? "::" : boardFolder(c)) + "/" +
              qxtest::kReport + " >" + shellQuoted(layout.attributes(c)));
    }
    return "";
}

}  // namespace dostest

// The cases of the DOSBox suite, and what each must leave.
#include "dos_cases.h"
#include "support.h"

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

std::vector<Case> makeCases() {
    const Day first{"03/04/97", {1, 2, 3, 4, 5, 6, 7, 8}};
    const std::string worked = qxtest::workedExampleScreen();
    const std::string twoDays = encode({first, qxtest::workedExampleDay()});
    const std::string longOld = std::string(3000, 'o') + "\r\n";
    // A history of several reads, for an event during the scan.
    const std::string scanned = std::string(25 * 2000, '\x05') + encode(qxtest::workedExampleDay());
    // A scan of several seconds under qemu, for a key typed during it.
    const std::string keyed =
        std::string(25 * 16389 * 16, '\x05') + encode(qxtest::workedExampleDay());
    const std::optional<std::string> stays;  // the directory in the report's place
    Day controlDay = qxtest::workedExampleDay();
    controlDay.date = "\n\x1b]2;X\a\a";
    std::string controlScreen = worked;
    controlScreen.replace(controlScreen.find("01/02/96"), 8, "??]2;X??");
    std::vector<Case> all = {
        // The screens, byte for byte.
        Case("EMPTY", Drive::host)
            .withHistory("")
            .withReport(kOld)
            .gives(0, qxtest::allZeroScreen()),
        Case("ONE", Drive::host).withHistory(encode(qxtest::workedExampleDay())).gives(0, worked),
        Case("TWO", Drive::host).withHistory(twoDays).withReport(kOld).gives(0, worked),
        Case("SAMPLE", Drive::host)
            .withHistory(qxtest::testData("HISTORY.DAT"))
            .gives(0, qxtest::testData("QX-HIST.ANS")),
        Case("TWO", Drive::fat).withHistory(twoDays).withReport(kOld).gives(0, worked, "A"),
        // Control bytes of the date show as '?', one for one.
        Case("CONTROL", Drive::host).withHistory(encode(controlDay)).gives(0, controlScreen),
        // What failures leave.
        Case("NOHIST", Drive::host).gives(2, ""),
        Case("NOHISTR", Drive::host).withReport(kOld).gives(2, kOld),
        // Started with standard output closed: NUL takes its number, so the
        // message goes nowhere instead of into the report the run creates.
        Case("NOSTDOUT", Drive::host).through("0 0 S 1").printing("").gives(2, ""),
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
        // A system file too keeps its attributes where the old report is
        // made anew (DOSBox's images) as where it is cut.
        Case("LONGERS", Drive::fat)
            .withHistory(twoDays)
            .withReport(longOld, "+s +h")
            .gives(0, worked, "AHS"),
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
        // A failure after a Ctrl-Break: the break's status and mark, no message.
        Case("BREAKFLT", Drive::host)
            .withHistory(scanned.substr(0, scanned.size() - 3))
            .withReport(kOld)
            .through("3F 2 B")
            .printing("", "^C\r\n")
            .gives(255, kOld),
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
        // The 23 KiB the program's page asks for is enough, with a few
        // hundred bytes of environment for DOS to copy; 20 KiB is not.
        Case("MEMORY", Drive::host)
            .withHistory(twoDays)
            .withReport(kOld)
            .withEnvironment(400)
            .through("0 0 M 5C0")
            .printing("")
            .gives(0, worked),
        Case("NOMEMORY", Drive::host)
            .withHistory(twoDays)
            .withReport(kOld)
            .through("0 0 M 500")
            .printing("Not enough memory for QXHIST.\r\n")
            .gives(8, kOld),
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
        // The history's drive not ready as it is opened (the probe of the
        // report is the first open).
        Case("HISTNRDY", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("3D 2 E 2")
            .printing("Runtime error 152 at 0000:0002.\r\n")
            .gives(152, kOld),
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
        // A disk that fills during the screen's write (DOSBox's own drives
        // take writes past a full disk): what went stays, and 101.
        Case("FULL", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("40 1 F 80")
            .printing("Runtime error 101 at 0000:0014.\r\n")
            .gives(101, worked.substr(0, 0x80)),
        // A full floppy: a screen that needs a cluster the disk has not got
        // ends with 101 before anything is written; one that fits in the old
        // report's clusters goes in, and a shorter one frees the rest.
        Case("FULLNEW", Drive::fat)
            .withHistory(twoDays)
            .withReport("")
            .onDisk("-f 1440", "-t floppy", 0)
            .gives(101, "", "A"),
        Case("FULLSAME", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .onDisk("-f 1440", "-t floppy", 0)
            .gives(0, worked, "A"),
        Case("FULLSHR", Drive::fat)
            .withHistory(twoDays)
            .withReport(longOld, "+h")
            .onDisk("-f 1440", "-t floppy", 0)
            .gives(0, worked, "AH"),
        // A root directory with no entry free (64 on a 160 KB floppy): the
        // report cannot be made. DOS's own number for the refused create is
        // passed through: DOSBox answers 2, FreeDOS's kernel 4.
        Case("ROOTFULL", Drive::fat)
            .withHistory(twoDays)
            .inFullRoot()
            .only(Dos::dosbox)
            .printing("Runtime error 002 at 0000:0001.\r\n")
            .leavesNoReport(2),
        Case("ROOTFULL", Drive::fat)
            .withHistory(twoDays)
            .inFullRoot()
            .only(Dos::freedos)
            .printing("Runtime error 004 at 0000:0001.\r\n")
            .leavesNoReport(4),
        // A host drive that says it is full (DOSBox's MOUNT -freesize 0)
        // takes writes all the same: the run believes the drive, and a screen
        // that needs a cluster the (empty) old report has not got ends with
        // 101 before anything is written.
        Case("NOSPACE", Drive::host)
            .withHistory(twoDays)
            .withReport("")
            .onDriveWithNoFreeSpace()
            .printing("Runtime error 101 at 0000:0014.\r\n")
            .gives(101, ""),
        // A shrinking run on hard-disk images with 8 KiB and 16 KiB clusters:
        // the old report's five 8 KiB or three 16 KiB clusters become one,
        // and fsck.fat finds no cluster lost.
        Case("SHRINK8", Drive::fat)
            .withHistory(twoDays)
            .withReport(std::string(40000, 'o') + "\r\n")
            .onHardDisk(16)
            .gives(0, worked, "A"),
        Case("SHRINK16", Drive::fat)
            .withHistory(twoDays)
            .withReport(std::string(40000, 'o') + "\r\n")
            .onHardDisk(32)
            .gives(0, worked, "A"),
        // A full host drive that says it has room (MOUNT -freesize 10 over
        // a full tmpfs): DOSBox takes the write, counts it as written and
        // drops it. The file's length tells, and the run ends with 101.
        Case("HOSTFULL", Drive::host)
            .withHistory(twoDays)
            .withReport("")
            .onFullHostDriveSayingItHasRoom()
            .printing("Runtime error 101 at 0000:0014.\r\n")
            .gives(101, ""),
        // A device error with a code of its own above 0Ch (sharing
        // violation): 150 plus the code.
        Case("SHARING", Drive::host)
            .withHistory(scanned)
            .withReport(kOld)
            .through("40 1 E D")
            .printing("Runtime error 163 at 0000:0014.\r\n")
            .gives(163, kOld),
        // INT 1Bh came from segment 0: it is put back all the same (QXFAULT
        // ends with 254 if not).
        Case("SEGZERO", Drive::host)
            .withHistory(twoDays)
            .withReport(kOld)
            .through("0 0 Z")
            .printing("")
            .gives(0, worked),
        // Older than DOS 3.30: a message, 90, and no file touched.
        Case("OLDDOS", Drive::host)
            .withHistory(twoDays)
            .withReport(kOld)
            .underDosVersion("3 20")
            .printing("QXHIST needs DOS 3.30 or later.\r\n")
            .gives(90, kOld),
        // The sysop's page's event batch, run from C: for a board in D:\BBS:
        // the screen is made there, and the batch is back on C: after, the
        // board's drive left in \BBS.
        Case("EVENT", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .asEvent()
            .gives(0, worked, "A"),
        // The same with QXHIST.COM in the board's directory and not on the
        // PATH: the load check, run in QXLOAD, must find it all the same.
        Case("EVENTBBS", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .asEvent()
            .installedInBoard()
            .gives(0, worked, "A"),
        // A new board: an empty HISTORY.DAT and no screen yet. The run
        // completes, with an empty date and every count 0. The file it
        // creates has the archive attribute under FreeDOS, none on DOSBox's
        // images.
        Case("EVENTNEW", Drive::fat)
            .withHistory("")
            .asEvent()
            .only(Dos::dosbox)
            .gives(0, qxtest::allZeroScreen()),
        Case("EVENTNEW", Drive::fat)
            .withHistory("")
            .asEvent()
            .only(Dos::freedos)
            .gives(0, qxtest::allZeroScreen(), "A"),
        // A break typed at FreeDOS's keyboard during the event's real run:
        // the batch logs it (QXHIST prints nothing on standard output).
        // Ctrl-Break lets the screen be completed, Ctrl-C ends the run.
        Case("EVENTBRK", Drive::host)
            .withHistory(keyed)
            .withReport(kOld)
            .asEvent()
            .typing("ctrl-pause")
            .logging("QXHIST ended on Ctrl-C or Ctrl-Break\r\n")
            .printing("")
            .gives(255, worked),
        Case("EVENTCTC", Drive::host)
            .withHistory(keyed)
            .withReport(kOld)
            .asEvent()
            .typing("ctrl-c")
            .logging("QXHIST ended on Ctrl-C or Ctrl-Break\r\n")
            .printing("")
            .gives(255, kOld),
        // One file handle free (FreeDOS's FILES=20, the rest held by two
        // resident programs): the load check's redirection takes it, DOS
        // cannot open QXHIST.COM to load it and leaves ERRORLEVEL 2, and the
        // batch's COPY, which needs three at once, tells the log why.
        Case("EVENTFH", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .asEventWithOneFileHandleFree("QXHIST did not run: too few file handles (FILES=)\r\n")
            .gives(2, kOld, "A"),
        // Two free: QXHIST loads and makes its marker, but the real run
        // holds three at once and ends with 4 as it opens the history; the
        // batch logs its message, and the old screen stays.
        Case("EVENTFH2", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .asEventWithFileHandlesFree(2)
            .printing("Runtime error 004 at 0000:0002.\r\n")
            .gives(4, kOld, "A"),
        // The same with 9 KB free: DOS cannot load QXHIST at all (no message,
        // ERRORLEVEL 0). The batch's marker tells, and its EVENT.LOG says so.
        Case("EVENTLOW", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .asEventWithMemoryTaken("622", "QXHIST did not run: too little memory\r\n")
            .gives(0, kOld, "A"),
        // With 11 KB free QXHIST loads, but ends with 8 before it touches a
        // file: the marker is missing all the same.
        Case("EVENTMEM", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .asEventWithMemoryTaken("620", "QXHIST did not run: too little memory\r\n")
            .gives(8, kOld, "A"),
        // A key typed at FreeDOS's keyboard during a scan of some seconds.
        // Ctrl-Break is noted and the screen completed; Ctrl-C ends the run
        // at once. Either way the break is the run's: the batch goes on to
        // its next line (the case's end is recorded) and reads 255.
        Case("KEYBRK", Drive::host)
            .withHistory(keyed)
            .withReport(kOld)
            .typing("ctrl-pause")
            .printing("")
            .gives(255, worked),
        Case("KEYCTLC", Drive::host)
            .withHistory(keyed)
            .withReport(kOld)
            .typing("ctrl-c")
            .printing("")
            .gives(255, kOld),
        // A write-protected board floppy (FreeDOS: qemu's read-only drive).
        // The run must end with the write-protect status, leave the old
        // screen, and let the batch go on.
        Case("WPOLD", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .onWriteProtectedDisk()
            .gives(150, kOld, "A"),
        // The page's event batch with the board on a write-protected floppy:
        // its logs are on the event's own drive, so that the shell is not
        // left at DOS's prompt for a log it cannot make on the board's.
        Case("EVENTWP", Drive::fat)
            .withHistory(twoDays)
            .withReport(kOld)
            .asEvent()
            .onWriteProtectedDisk()
            .gives(150, kOld, "A"),
        Case("WPNEW", Drive::fat).withHistory(twoDays).onWriteProtectedDisk().leavesNoReport(150),
    };
    return all;
}

}  // namespace

const std::vector<Case>& cases() {
    static const std::vector<Case> all = makeCases();
    return all;
}

std::vector<Case> casesUnder(Dos dos) {
    std::vector<Case> chosen;
    for (const Case& c : cases()) {
        if (c.runsUnder(dos)) {
            chosen.push_back(c);
        }
    }
    return chosen;
}

}  // namespace dostest

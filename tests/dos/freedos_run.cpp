// The cases under FreeDOS, a real DOS kernel, booted from its floppy (A:) by
// qemu's BIOS: the board's hard disk C: (one FAT16 partition) holds the
// programs and the host-drive cases, the floppy B: the FAT cases. A
// write-protected board is a read-only B: in a boot of its own, so that a
// machine that hangs there hangs nothing else. The boots run side by side;
// each ends by writing to qemu's debug-exit port.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

#include "dos_cases.h"
#include "support.h"

namespace fs = std::filesystem;

namespace dostest {
namespace {

constexpr std::uint32_t kDiskSectors = 64 * 1024;  // 32 MiB
constexpr std::uint32_t kPartitionStart = 2048;
const std::string kPartition = "@@" + std::to_string(kPartitionStart * 512);

// B0 00 E6 F4 CD 20: mov al,0 / out 0F4h,al / int 20h.
const std::string kExitProgram("\xB0\x00\xE6\xF4\xCD\x20", 6);

// Opens NUL until DOS has no file handle left, closes the last one opened
// and stays resident with the rest, so that a second run leaves exactly one
// handle free (a process holds at most 15 besides its first five):
// mov bx,0FFFFh / again: mov dx,name / mov ax,3D00h / int 21h / jc full /
// mov bx,ax / jmp again / full: cmp bx,0FFFFh / je stay / mov ah,3Eh /
// int 21h / stay: mov dx,10h / mov ax,3100h / int 21h / name: "NUL",0.
const std::string kHoldProgram(
    "\xBB\xFF\xFF\xBA\x22\x01\xB8\x00\x3D\xCD\x21\x72\x04\x89\xC3\xEB\xF2\x83\xFB\xFF"
    "\x74\x04\xB4\x3E\xCD\x21\xBA\x10\x00\xB8\x00\x31\xCD\x21NUL\x00",
    38);
// The same, closing the first one opened (handle 5) as well before it
// stays (mov bx,5 / mov ah,3Eh / int 21h): two runs leave two free.
const std::string kHoldTwoProgram(
    "\xBB\xFF\xFF\xBA\x29\x01\xB8\x00\x3D\xCD\x21\x72\x04\x89\xC3\xEB\xF2\x83\xFB\xFF"
    "\x74\x04\xB4\x3E\xCD\x21\xBB\x05\x00\xB4\x3E\xCD\x21\xBA\x10\x00\xB8\x00\x31\xCD"
    "\x21NUL\x00",
    45);

void putLittleEndian(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>(value >> (8 * i));
    }
}

// A disk of one active FAT16 partition, type 0Eh (addressed by LBA).
bool makeHardDisk(const fs::path& path, const std::string& mkfs) {
    std::string mbr(512, '\0');
    const char entry[] = {'\x80', '\xFE', '\xFF', '\xFF', '\x0E', '\xFE', '\xFF', '\xFF'};
    mbr.replace(0x1BE, sizeof entry, entry, sizeof entry);
    putLittleEndian(&mbr[0x1C6], kPartitionStart);
    putLittleEndian(&mbr[0x1CA], kDiskSectors - kPartitionStart);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    writeFile(path, mbr);
    fs::resize_file(path, std::uintmax_t{kDiskSectors} * 512);
    return shell(mkfs + " -F 16 --offset " + std::to_string(kPartitionStart) + " -h " +
                 std::to_string(kPartitionStart) + " " + shellQuoted(path) + " >/dev/null");
}

std::string hardDisk(const fs::path& dir) {
    return shellQuoted(dir / "C.IMG") + kPartition;
}

// A boot's disks: the boot floppy with the batch as its AUTOEXEC.BAT, the
// board's floppy from `board` and the hard disk with the programs and `disk`.
struct Boot {
    fs::path dir;
    bool readOnly = false;
    std::string batch;
    std::string format = "-f 1440";
    std::string keystroke;  // typed through qemu's monitor (the socket MON)
};

bool prepare(const Boot& boot, const fs::path& board, const fs::path& disk,
             const std::string& program, const std::string& fault, const FreeDosTools& tools) {
    const fs::path a = boot.dir / "A.IMG";
    const fs::path b = boot.dir / "B.IMG";
    fs::copy_file(tools.image, a);
    fs::permissions(a, fs::perms::owner_write, fs::perm_options::add);
    writeFile(boot.dir / "AUTOEXEC.BAT", "@ECHO OFF\r\n" + boot.batch + "A:\\EXIT.COM\r\n");
    writeFile(boot.dir / "EXIT.COM", kExitProgram);
    writeFile(boot.dir / "HOLD.COM", kHoldProgram);
    writeFile(boot.dir / "HOLD2.COM", kHoldTwoProgram);
    writeFile(boot.dir / "RC.BAT", statusBatch(Dos::freedos));
    const std::string c = hardDisk(boot.dir);
    return shell("mcopy -o -i " + shellQuoted(a) + " " + shellQuoted(boot.dir / "AUTOEXEC.BAT") +
                 " " + shellQuoted(boot.dir / "EXIT.COM") + " " +
                 shellQuoted(boot.dir / "HOLD.COM") + " " + shellQuoted(boot.dir / "HOLD2.COM") +
                 " ::/") &&
           makeHardDisk(boot.dir / "C.IMG", tools.mkfs) &&
           shell("mcopy -i " + c + " " + shellQuoted(program) + " ::/QXHIST.COM && mcopy -i " + c +
                 " " + shellQuoted(fault) + " ::/QXFAULT.COM && mcopy -i " + c + " " +
                 shellQuoted(boot.dir / "RC.BAT") + " ::/RC.BAT && mmd -i " + c +
                 " ::/CASES ::/OUT") &&
           (fs::is_empty(disk) ||
            shell("mcopy -s -i " + c + " " + shellQuoted(disk) + "/* ::/CASES/")) &&
           shell("mformat -C " + boot.format + " -i " + shellQuoted(b) + " :: && mmd -i " +
                 shellQuoted(b) + " ::/CASES") &&
           (fs::is_empty(board) ||
            shell("mcopy -s -i " + shellQuoted(b) + " " + shellQuoted(board) + "/* ::/CASES/"));
}

// The boot's qemu, its status into STATUS.
std::string booted(const Boot& boot, const FreeDosTools& tools, int seconds) {
    return "(cd " + shellQuoted(boot.dir) + " && timeout -k 5 " + std::to_string(seconds) + " " +
           tools.qemu +
           " -display none -no-reboot -m 4 -accel tcg"
           " -drive file=A.IMG,if=floppy,index=0,format=raw"
           " -drive file=B.IMG,if=floppy,index=1,format=raw" +
           (boot.readOnly ? ",readonly=on" : "") +
           " -drive file=C.IMG,if=ide,index=0,format=raw -boot a"
           " -device isa-debug-exit,iobase=0xf4,iosize=0x04 -serial none -monitor " +
           (boot.keystroke.empty() ? "none" : "unix:MON,server,nowait") +
           " >qemu.log 2>&1; echo $? >STATUS)";
}

// Once the boot's batch has written C:\GO.TXT, just before the run, and a
// second more, the run is in its scan: the key goes in through the
// emulated keyboard. False when the boot never got there.
bool typeDuringTheRun(const Boot& boot) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!shell("mdir -i " + hardDisk(boot.dir) + " ::/GO.TXT >/dev/null 2>&1")) {
        if (std::chrono::steady_clock::now() > deadline || fs::exists(boot.dir / "STATUS")) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);
    const std::string path = (boot.dir / "MON").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int monitor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (monitor < 0) {
        return false;
    }
    const std::string command = "sendkey " + boot.keystroke + "\n";
    const bool sent =
        ::connect(monitor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::write(monitor, command.data(), command.size()) == static_cast<ssize_t>(command.size());
    std::this_thread::sleep_for(200ms);
    ::close(monitor);
    return sent;
}

// Waits for every boot's qemu to end (each has its own time limit).
void waitForAll(const std::vector<Boot>& boots) {
    for (const Boot& boot : boots) {
        while (!fs::exists(boot.dir / "STATUS") || fs::file_size(boot.dir / "STATUS") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

std::string attributesOf(const std::string& image, const Case& c, const Layout& layout) {
    return "mattrib -i " + image + (c.fullRoot ? " ::/" : " ::/CASES/" + c.name + "/") +
           qxtest::kReport + " >" + shellQuoted(layout.attributes(c));
}

}  // namespace

std::string runFreeDos(const Layout& layout, const std::string& program, const std::string& fault,
                       const FreeDosTools& tools) {
    fs::remove_all(layout.root);
    fs::create_directories(layout.hostDrive() / "CASES");
    fs::create_directories(layout.fatCopy());
    if (!fs::exists(tools.image)) {
        writeFile(layout.skipped(),
                  "no FreeDOS boot floppy at " + tools.image +
                      ": put one there (a 1.44 MB FreeDOS boot disk, kernel and FreeCOM), or "
                      "give its path as QXHIST_FREEDOS_IMAGE");
        return "";
    }
    std::vector<Boot> boots{{layout.root / "BOOT", false, "", "-f 1440", ""}};
    std::vector<const Case*> bootCase{nullptr};
    const std::vector<Case> all = casesUnder(Dos::freedos);
    for (const Case& c : all) {
        const std::string run =
            c.fault.empty() ? "C:\\QXHIST.COM " + c.arguments : "C:\\QXFAULT.COM " + c.fault;
        const std::string into = c.ownBoot() ? "C:\\OUT\\" : "";
        const std::string go = c.keystroke.empty() ? "" : "ECHO GO >C:\\GO.TXT\r\n";
        std::string lines = std::string(c.drive == Drive::host ? "C:" : "B:") + "\r\nCD " +
                            c.boardDirectory() + "\r\n" + go + environmentLines(c, true) + run +
                            " >" + into + "OUT.TXT\r\nCALL C:\\RC.BAT " + into + "\r\n" +
                            environmentLines(c, false);
        if (c.event) {
            // The page's batch, run from C:\OUT with the program on the PATH
            // (or in the board's directory, the PATH only A:); its logs go to
            // the event's drive, C:\OUT. What follows it writes a file where
            // it left each drive.
            const std::string board = c.drive == Drive::host ? "C:" : "B:";
            std::string event = eventExample(board + "\\CASES\\" + c.name, "C:\\OUT\\");
            if (!c.keystroke.empty()) {
                event.insert(event.find("\r\nQXHIST > ") + 2, go);
            }
            const std::string hold = c.handlesFree == 2 ? "A:\\HOLD2.COM\r\n" : "A:\\HOLD.COM\r\n";
            const std::string holdLines = c.handlesFree != 0 ? hold + hold : "";
            lines = std::string(c.programInBoard ? "PATH A:\\" : "PATH C:\\") +
                    "\r\nC:\r\nCD \\OUT\r\n" + holdLines + event + "ECHO HERE >HERE.TXT\r\n" +
                    (c.writeProtected ? "" : "ECHO LEFT >" + board + "LEFT.TXT\r\n") +
                    "CALL C:\\RC.BAT " + into + "\r\n";
        }
        if (c.ownBoot()) {
            boots.push_back(
                {layout.root / ("OWN" + c.name), c.writeProtected, lines, c.format, c.keystroke});
            bootCase.push_back(&c);
        } else {
            boots[0].batch += lines;
        }
    }
    std::string script;
    for (std::size_t i = 0; i < boots.size(); ++i) {
        Boot& boot = boots[i];
        boot.batch += "C:\r\nECHO DONE >C:\\DONE.TXT\r\n";
        const fs::path disk = boot.dir / "DISK";
        const fs::path board = boot.dir / "BOARD";
        fs::create_directories(disk);
        fs::create_directories(board);
        for (const Case& c : all) {
            if (c.ownBoot() != (i != 0) || (i != 0 && &c != bootCase[i])) {
                continue;
            }
            layOut(c, (c.drive == Drive::host ? disk
                       : c.fullRoot           ? boot.dir / "ROOT"
                                              : board) /
                          c.name);
        }
        if (!prepare(boot, board, disk, program, fault, tools)) {
            return "could not make the disks of " + boot.dir.string();
        }
        for (const Case& c : all) {
            if (!c.reportAttributes.empty() && fs::exists(board / c.name)) {
                shell("mattrib -i " + shellQuoted(boot.dir / "B.IMG") + " " + c.reportAttributes +
                      " ::/CASES/" + c.name + "/" + qxtest::kReport);
            }
        }
        if (i != 0) {
            const Case& own = *bootCase[i];
            const fs::path floppy = boot.dir / "B.IMG";
            if (own.fullRoot && !shell("mcopy -i " + shellQuoted(floppy) + " " +
                                       shellQuoted(boot.dir / "ROOT" / own.name) + "/* ::/")) {
                return "could not put " + own.name + " on its floppy's root";
            }
            for (const std::string& problem : {fillRoot(own, floppy), fillImage(own, floppy)}) {
                if (!problem.empty()) {
                    return problem;
                }
            }
        }
        // The main boot on one core; the boots of their own one after the
        // other beside it, so that two cores are enough.
        if (i == 0) {
            script += booted(boot, tools, 240) + " &\n(true";
        } else {
            script += "; " + booted(boot, tools, 60);
        }
    }
    shell(script + ") &\n");
    for (const Boot& boot : boots) {
        if (!boot.keystroke.empty() && !typeDuringTheRun(boot)) {
            writeFile(boot.dir / "NOKEY", "");
        }
    }
    waitForAll(boots);

    for (std::size_t i = 0; i < boots.size(); ++i) {
        const Boot& boot = boots[i];
        const std::string b = shellQuoted(boot.dir / "B.IMG");
        const std::string c = hardDisk(boot.dir);
        if (i == 0) {
            shell("mcopy -n -i " + c + " ::/DONE.TXT " + shellQuoted(layout.finished()));
            shell("mcopy -s -n -i " + c + " '::/CASES/*' " +
                  shellQuoted(layout.hostDrive() / "CASES"));
            shell("mcopy -s -n -i " + b + " '::/CASES/*' " + shellQuoted(layout.fatCopy()));
        } else {
            const Case& wp = *bootCase[i];
            shell("mcopy -n -i " + c + " ::/DONE.TXT " + shellQuoted(layout.finished(wp)));
            if (wp.drive == Drive::host) {
                shell("mcopy -s -n -i " + c + " '::/CASES/*' " +
                      shellQuoted(layout.hostDrive() / "CASES"));
            }
            if (wp.fullRoot) {
                copyRootOut(boot.dir / "B.IMG", layout.folder(wp));
            } else {
                shell("mcopy -s -n -i " + b + " '::/CASES/*' " + shellQuoted(layout.fatCopy()));
            }
            shell("mcopy -n -i " + c + " '::/OUT/*' " + shellQuoted(layout.folder(wp)));
        }
        const fs::path floppyFound = boot.dir / "B.CHK";
        const fs::path diskFound = boot.dir / "C.CHK";
        checkDisk(boot.dir / "B.IMG", 0, floppyFound, tools.fsck);
        checkDisk(boot.dir / "C.IMG", std::uintmax_t{kPartitionStart} * 512, diskFound, tools.fsck);
        for (const Case& k : all) {
            const bool here = k.ownBoot() ? i != 0 && &k == bootCase[i] : i == 0;
            if (!here) {
                continue;
            }
            if (k.drive == Drive::fat) {
                shell(attributesOf(b, k, layout));
            }
            fs::copy_file(k.drive == Drive::fat ? floppyFound : diskFound, layout.fsck(k),
                          fs::copy_options::overwrite_existing);
        }
    }
    if (!fs::exists(layout.finished())) {
        return "FreeDOS did not get through the cases (see " +
               (layout.root / "BOOT" / "qemu.log").string() + ")";
    }
    return "";
}

}  // namespace dostest

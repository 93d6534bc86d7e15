// The DOS program's black-box cases, one table for both DOSes: DOSBox (one
// start runs every case) and FreeDOS booted in qemu. Each case is a folder of
// its own, on the kind of drive that can show it, under the DOSes that can.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dostest {

// Under DOSBox, a host directory mounted as C:, or a FAT floppy image made
// with mtools and mounted as D:. The host directory truncates on a zero-byte
// write but shows no attributes the host cannot hold; the image holds
// attributes, but ignores a zero-byte write. Under FreeDOS both are its own
// FAT driver's: the hard disk C: and the floppy B:.
enum class Drive { host, fat };

enum class Dos { dosbox, freedos };

struct Case {
    std::string name;  // the folder, an 8.3 name
    Drive drive;
    std::optional<std::string> history;  // nothing there when unset
    std::optional<std::string> report;
    bool historyIsDirectory = false;
    bool reportIsDirectory = false;
    std::string reportAttributes;  // mattrib's flags for the report, FAT only ("+r")
    std::string arguments;         // the command line after QXHIST.COM
    int status = 0;
    std::optional<std::string> reportAfter;  // unset: the directory stays a directory
    std::string attributesAfter;             // mattrib's letters for the report, FAT only
    // Run through QXFAULT.COM with these arguments (tests/dos/fault): a break
    // or a device error at a chosen DOS call. Its standard error is ERR.TXT.
    std::string fault;
    std::optional<std::string> message;  // standard output exactly; unset: any failure message
    std::string errorOutput;             // ERR.TXT, for a case run through QXFAULT
    bool underDosBox = true;
    bool underFreeDos = true;
    // FreeDOS: the board is a write-protected floppy (B:); what the batch
    // records goes to C:.
    bool writeProtected = false;
    // A FAT case's disk: mformat's geometry, DOSBox's IMGMOUNT options, and
    // the bytes a filler file leaves free (unset: no filler).
    std::string format = "-f 1440";
    std::string mount = "-t floppy";
    std::optional<std::uint32_t> freeLeft;
    bool noReportAfter = false;  // the report must not exist afterwards
    std::string dosVersion;      // DOSBox: VER SET's for this case ("3 20")
    // Bytes of environment set for the run beyond the DOS's own, as variables
    // of 100 bytes each (the environment DOS copies for the program).
    std::size_t environment = 0;
    // The board is run by the sysop's page's event batch, from C:, where
    // what the batch records goes (DOSBox: the board is D:\BBS; FreeDOS: the
    // case's folder on B:, or on C: for a host-drive case, in a boot of its
    // own).
    bool event = false;
    // The event run with only so much memory left (DOSBox's LOADFIX -SIZE,
    // in KB).
    std::string eventLoadfix;
    // FreeDOS: the event run with only so many file handles free (resident
    // programs hold the others); 0: not so.
    unsigned handlesFree = 0;
    // What the batch must have put in EVENT.LOG (unset: nothing after a
    // complete run, the run's message after a failure).
    std::optional<std::string> eventLog;
    // False: the batch's load check must have found that QXHIST did not run,
    // and skipped the real run.
    bool eventRuns = true;
    // QXHIST.COM is in the board's directory, not on the PATH.
    bool programInBoard = false;
    // FreeDOS: a key typed at the emulated keyboard during the scan (qemu's
    // name for it: "ctrl-pause" is Ctrl-Break).
    std::string keystroke;
    // The board is the root directory of a 160 KB floppy, every other one of
    // its 64 entries taken by an empty file.
    bool fullRoot = false;
    // DOSBox: the host-drive case's folder mounted as a drive of its own
    // that reports this many MB free (MOUNT -freesize); empty: not so.
    std::string freeSize;
    // DOSBox: that folder is a full 8 KiB tmpfs (in a mount namespace of
    // the run's own), so that the host refuses every write DOSBox takes.
    bool hostFull = false;
    // DOSBox: a FAT case's disk is a hard-disk image of this many sectors a
    // cluster (one partition, made with mkfs.fat), not a floppy.
    unsigned hardDiskCluster = 0;

    Case(std::string folder, Drive on) : name(std::move(folder)), drive(on) {}
    Case& withHistory(std::string bytes) {
        history = std::move(bytes);
        return *this;
    }
    Case& withReport(std::string bytes, std::string attributes = "") {
        report = std::move(bytes);
        reportAttributes = std::move(attributes);
        return *this;
    }
    Case& historyDirectory() {
        historyIsDirectory = true;
        return *this;
    }
    Case& reportDirectory() {
        reportIsDirectory = true;
        return *this;
    }
    Case& withArguments(std::string text) {
        arguments = std::move(text);
        return *this;
    }
    Case& through(std::string arguments) {
        fault = std::move(arguments);
        return *this;
    }
    Case& printing(std::string out, std::string err = "") {
        message = std::move(out);
        errorOutput = std::move(err);
        return *this;
    }
    Case& onDisk(std::string mformat, std::string imgmount, std::optional<std::uint32_t> left) {
        format = std::move(mformat);
        mount = std::move(imgmount);
        freeLeft = left;
        return *this;
    }
    Case& only(Dos dos) {
        underDosBox = dos == Dos::dosbox;
        underFreeDos = dos == Dos::freedos;
        return *this;
    }
    Case& onWriteProtectedDisk() {
        writeProtected = true;
        return only(Dos::freedos);
    }
    Case& typing(std::string key) {
        keystroke = std::move(key);
        return only(Dos::freedos);
    }
    Case& asEvent() {
        event = true;
        return *this;
    }
    Case& asEventWithMemoryTaken(std::string kilobytes, std::string logged) {
        eventLoadfix = std::move(kilobytes);
        eventLog = std::move(logged);
        eventRuns = false;
        return asEvent().only(Dos::dosbox);
    }
    Case& asEventWithOneFileHandleFree(std::string logged) {
        eventLog = std::move(logged);
        eventRuns = false;
        return asEventWithFileHandlesFree(1);
    }
    Case& asEventWithFileHandlesFree(unsigned handles) {
        handlesFree = handles;
        return asEvent().only(Dos::freedos);
    }
    Case& logging(std::string logged) {
        eventLog = std::move(logged);
        return *this;
    }
    Case& installedInBoard() {
        programInBoard = true;
        return *this;
    }
    Case& underDosVersion(std::string version) {
        dosVersion = std::move(version);
        return only(Dos::dosbox);
    }
    Case& onHardDisk(unsigned clusterSectors) {
        hardDiskCluster = clusterSectors;
        mount = "-size 512,63,16,20 -t hdd";
        return only(Dos::dosbox);
    }
    // Where the FAT file system starts on the case's image.
    std::uintmax_t fatOffset() const { return hardDiskCluster != 0 ? 63 * 512 : 0; }
    Case& onDriveWithNoFreeSpace() {
        freeSize = "0";
        return only(Dos::dosbox);
    }
    Case& onFullHostDriveSayingItHasRoom() {
        freeSize = "10";
        hostFull = true;
        return only(Dos::dosbox);
    }
    Case& inFullRoot() {
        fullRoot = true;
        format = "-f 160";
        return *this;
    }
    // The board's folder, as DOS names it.
    std::string boardDirectory() const { return fullRoot ? "\\" : "\\CASES\\" + name; }
    Case& withEnvironment(std::size_t bytes) {
        environment = bytes;
        return *this;
    }
    Case& leavesNoReport(int exit) {
        status = exit;
        noReportAfter = true;
        return *this;
    }
    // FreeDOS runs it in a boot of its own: its floppy is not the others'
    // (an event's: its labels are the boot batch's own).
    bool ownBoot() const {
        return writeProtected || freeLeft.has_value() || !keystroke.empty() || fullRoot || event;
    }
    bool runsUnder(Dos dos) const { return dos == Dos::dosbox ? underDosBox : underFreeDos; }
    // The status, the report's bytes afterwards, and its attributes (FAT).
    Case& gives(int exit, std::optional<std::string> after, std::string attributes = "") {
        status = exit;
        reportAfter = std::move(after);
        attributesAfter = std::move(attributes);
        return *this;
    }
};

const std::vector<Case>& cases();
std::vector<Case> casesUnder(Dos dos);

// Where the run is laid out: the host drive's root (C:; under FreeDOS, the
// hard disk's folders copied back out), the FAT image, and the image's case
// folders copied back out after the run.
struct Layout {
    std::filesystem::path root;
    Dos dos = Dos::dosbox;
    std::filesystem::path hostDrive() const { return root / "C"; }
    std::filesystem::path image(const Case& c) const { return hostDrive() / (c.name + ".IMG"); }
    std::filesystem::path fatCopy() const { return root / "FATCOPY"; }
    std::filesystem::path attributes(const Case& c) const { return root / (c.name + ".ATR"); }
    // Where a case's folder is to be found after the run.
    std::filesystem::path folder(const Case& c) const;
    // Written once the batch got past the case (a write-protected board has a
    // boot of its own).
    std::filesystem::path finished() const { return hostDrive() / "DONE.TXT"; }
    std::filesystem::path finished(const Case& c) const {
        return dos == Dos::freedos && c.ownBoot() ? root / (c.name + ".DON") : finished();
    }
    // fsck.fat -n's findings on the image a case ran on: empty when clean.
    std::filesystem::path fsck(const Case& c) const {
        return root / (c.name + (c.drive == Drive::host ? ".HCK" : ".FCK"));
    }
    // Set when the suite cannot run here: the reason.
    std::filesystem::path skipped() const { return root / "SKIPPED.TXT"; }
    // Set when one case cannot run here: the reason.
    std::filesystem::path skipped(const Case& c) const { return root / (c.name + ".SKP"); }
};

// Helpers of both runs: a file's bytes, a host command (false when it
// failed), a path quoted for it.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
bool shell(const std::string& command);
std::string shellQuoted(const std::filesystem::path& path);

// Fills a case's image with FILL.DAT at its root, to the bytes it must leave
// free; an empty string, or what went wrong.
std::string fillImage(const Case& c, const std::filesystem::path& image);
// A full-root case's image: its root filled with empty files (ROOTnnn.FIL).
std::string fillRoot(const Case& c, const std::filesystem::path& image);
// A full-root case's files, copied out of the image's root into `into`.
bool copyRootOut(const std::filesystem::path& image, const std::filesystem::path& into);
// A case's folder, as it is before the run.
void layOut(const Case& c, const std::filesystem::path& dir);
// fsck.fat -n's findings on a FAT image (its file system `offset` bytes in),
// into `into`: nothing when it found nothing.
void checkDisk(const std::filesystem::path& image, std::uintmax_t offset,
               const std::filesystem::path& into, const std::string& fsck);

// The event batch of docs/QXHIST.TXT, as the lines a batch file holds, for a
// board in `board` ("D:\\BBS" in the page) and logs in `logs` ("C:\\").
std::string eventExample(const std::string& board, const std::string& logs);

// The batch file that records a program's status as RC.TXT (in the folder
// its first argument names, else the current one).
std::string statusBatch(Dos dos);

// The batch lines that set a case's extra environment (`set`), or clear it.
std::string environmentLines(const Case& c, bool set);

// Lays out every case, runs DOSBox once over all of them, and copies the
// image's folders back out; an empty string, or what went wrong.
std::string runAll(const Layout& layout, const std::string& program, const std::string& fault,
                   const std::string& dosbox, const std::string& fsck);

// The same under FreeDOS in qemu, from the boot floppy `image`: a boot for
// the hard disk's and the floppy's cases, and one for each write-protected
// board.
struct FreeDosTools {
    std::string qemu;
    std::string image;
    std::string mkfs;
    std::string fsck;
};
std::string runFreeDos(const Layout& layout, const std::string& program, const std::string& fault,
                       const FreeDosTools& tools);

}  // namespace dostest

// The DOS program's black-box cases, run in one DOSBox start: each case is a
// folder of its own, on the kind of drive that can show it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dostest {

// A host directory mounted as C:, or a FAT floppy image made with mtools and
// mounted as D:. The host directory truncates on a zero-byte write but shows
// no attributes the host cannot hold; the image holds attributes, but ignores
// a zero-byte write.
enum class Drive { host, fat };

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
    // The status, the report's bytes afterwards, and its attributes (FAT).
    Case& gives(int exit, std::optional<std::string> after, std::string attributes = "") {
        status = exit;
        reportAfter = std::move(after);
        attributesAfter = std::move(attributes);
        return *this;
    }
};

const std::vector<Case>& cases();

// Where the run is laid out: the host drive's root (C:), the FAT image, and
// the image's case folders copied back out after the run.
struct Layout {
    std::filesystem::path root;
    std::filesystem::path hostDrive() const { return root / "C"; }
    std::filesystem::path image() const { return hostDrive() / "FAT.IMG"; }
    std::filesystem::path fatCopy() const { return root / "FATCOPY"; }
    std::filesystem::path attributes(const Case& c) const { return root / (c.name + ".ATR"); }
    // Where a case's folder is to be found after the run.
    std::filesystem::path folder(const Case& c) const;
    std::filesystem::path finished() const { return hostDrive() / "DONE.TXT"; }
};

// Lays out every case, runs DOSBox once over all of them, and copies the
// image's folders back out; an empty string, or what went wrong.
std::string runAll(const Layout& layout, const std::string& program, const std::string& fault,
                   const std::string& dosbox);

}  // namespace dostest

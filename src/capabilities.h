// What a system can do, as far as the shared layer's choices depend on it:
// each port gives its one set by capabilities() (port.h), so that the policy
// asks a question instead of naming a system.
#pragma once

#include <cstdint>

namespace platform::port {

struct Capabilities {
    // A file someone holds open, this run included, cannot be renamed over:
    // the report is closed before the rename, and opened again (and checked
    // to be the same file) when it must be written in place after all.
    bool replaceNeedsReportClosed = false;
    // How long a rename held up by others (a node showing the screen) is
    // tried again before the screen is written in place; 0 for no retry.
    std::uint32_t replaceRetryMs = 0;
    // A new directory entry needs the directory flushed to last.
    bool syncsDirectory = false;
    // Others may keep a file from being cut shorter while letting it be
    // written (a view of it mapped, on Windows): before a shorter screen is
    // written in place, the old one's start is read, to be written back if
    // the cut is refused. The handle openForWriting() gives may read too.
    // Never where kCutMayBeRefused is false: the write-back is not built.
    bool cutMayBeRefused = false;
    // A new file must be given what the old report had to stand for it (an
    // owner and a group, extended attributes with ACLs among them, the
    // system's file attributes): carryOver() is called.
    bool carriesOver = false;
};

}  // namespace platform::port

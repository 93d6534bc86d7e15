// The new report: the screen gathered whole, then put in place by the route
// (rename_route.cpp decides it, where the system has one). Until finish()
// the old report is untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "checks.h"
#include "port.h"
#include "runner.h"
#include "temp_file.h"

namespace platform {

// Opens the report for reading, or creates it when that fails, so that the
// report exists from the start. The handle is closed once the history is open.
File probeReportFile(const Runner& runner, const char* name);

// One per run, made once the probe is closed.
class ReportFile {
  public:
    // Finds the report and chooses the route.
    ReportFile(const Runner& runner, const char* name, FileId history);
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // The one buffer the screen is composed in.
    std::span<char> screen() { return screen_; }
    // The screen's text up to `end`, not yet written, goes to the temporary
    // file (on the route by rename) in one write: the screen's full blocks
    // (of the stream's kScreenBlock), while the history is still open.
    void writeBlocks(std::size_t end);
    // Writes the rest of the screen, its last block, which ends at `size`,
    // then puts the finished screen in place, durably.
    void finish(std::size_t size);

  private:
    std::uint32_t checkExisting(const port::Opened& existing, FileId history);
    void writeBlock(std::size_t end, Check where);
    void writeInPlace();
    std::span<const char> keepOldStart(std::span<char, kScreenCapacity> into);
    bool mayWriteInPlace() const { return existing_.isOpen() && !runner_.keepsRootRights; }
    // The route (rename_route.cpp), compiled only where the system has a
    // rename route.
    void chooseRoute(std::uint32_t links);
    void finishByRoute();
    void makeTemp(port::TempWhen when);
    void renameIntoPlace();
    port::Error replaceRetrying();

    // Does this failure of this step mean "the other route"?
    static bool refused(port::Step step, port::Error error);
    // All of `bytes`, where the file is or (given) from `at`; a failure ends
    // the run at `where`.
    static void writeAll(NativeHandle file, std::span<const char> bytes, Check where,
                         std::optional<std::uint64_t> at = std::nullopt);

    Runner runner_;
    port::Target target_;
    File existing_;  // the old report; not open when there was none
    // The old report as checked, for the route alone: what the temporary
    // file carries over, and how to know the report again.
    struct NoRoute {
        NoRoute& operator=(const port::Facts&) { return *this; }
    };
    [[no_unique_address]] std::conditional_t<kRenameRoute, port::Facts, NoRoute> existingFacts_;
    TempFile temp_;  // and with it the route
    std::array<char, kScreenCapacity> screen_{};
    std::size_t written_ = 0;     // of the screen, to the temporary file
    std::size_t screenSize_ = 0;  // the whole screen, once it is complete
};

}  // namespace platform

// qxhist: writes QX-HIST.ANS, the screen of today's activity, from the last
// record of HISTORY.DAT in the current directory. Arguments are ignored.
#include "activity_report.h"
#include "history_file.h"
#include "history_record.h"
#include "report_file.h"
#include "report_stream.h"
#include "run.h"

namespace {

constexpr const char* kReportName = "QX-HIST.ANS";
constexpr const char* kHistoryName = "HISTORY.DAT";

// What `strings` or `what` shows of an installed binary: it takes no --version.
[[gnu::used]] const char kWhat[] = "@(#)qxhist " QXHIST_VERSION;

}  // namespace

int main() {
    platform::openMissingStandardHandles();
    platform::installHandlers();
    const platform::Runner runner = platform::findRunner();

    // The report exists from here on, even if the history turns out missing.
    platform::File probe = platform::probeReportFile(runner, kReportName);
    platform::HistoryFile history = platform::HistoryFile::open(runner, kHistoryName);
    platform::closeOrFail(probe, platform::Check::probeClose);
    platform::ReportFile report(runner, kReportName, history.id());

    HistoryRecord last;
    scanHistory(history, last);
    ReportStream stream(report.screen());
    writeActivityReport(stream, last);
    report.writeBlocks(stream.fullBlocks());

    history.close();
    // The old screen stays until the new one is complete.
    report.finish(stream.size());

    platform::endRun();
}

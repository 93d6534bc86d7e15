// qxhist: writes QX-HIST.ANS, the screen of today's activity, from the last
// record of HISTORY.DAT in the current directory. Arguments are ignored.
#include "activity_report.h"
#include "history_record.h"
#include "platform.h"
#include "report_file.h"
#include "report_stream.h"

namespace {

constexpr const char* kReportName = "QX-HIST.ANS";
constexpr const char* kHistoryName = "HISTORY.DAT";

// The report stream's blocks go to the new report; the last one, written by
// the final flush, is told apart in a failure message.
class ReportFileSink final : public ReportSink {
  public:
    explicit ReportFileSink(platform::ReportFile& file) : file_(file) {}
    void writeBlock(std::span<const char> block) override {
        file_.write(block, flushing_ ? platform::Check::streamFlush : platform::Check::reportWrite);
    }
    void startFlush() { flushing_ = true; }

  private:
    platform::ReportFile& file_;
    bool flushing_ = false;
};

// What `strings` or `what` shows of an installed binary: it takes no --version.
[[gnu::used]] const char kWhat[] = "@(#)qxhist " QXHIST_VERSION;

}  // namespace

int main() {
    platform::startConsole();
    const platform::Runner runner = platform::actAsBoard();

    // The report exists from here on, even if the history turns out missing.
    platform::File probe = platform::probeReportFile(runner, kReportName);
    platform::HistoryFile history = platform::HistoryFile::open(runner, kHistoryName);
    platform::ReportFile report(runner, kReportName, std::move(probe), history.id());

    ReportFileSink sink(report);
    ReportStream stream(sink);
    HistoryRecord last;
    scanHistory(history, last);
    writeActivityReport(stream, last);

    history.close();
    sink.startFlush();
    stream.flush();
    // The old screen stays until the new one is complete.
    report.replace();

    platform::endRun();
}

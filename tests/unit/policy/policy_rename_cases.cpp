// The rename route: the old report decides, then the temporary file, its name and the rename.
#include "replacement_policy.h"

#include <algorithm>
#include <string>

namespace policy {
namespace {

// The rows follow the order in which a run decides. A report that is not regular, is read-only or
// is the history itself ends the run with 5; a second link sends it in place. Later a refusal to
// create, name or rename the temporary file goes in place as well, while a broken disk ends the
// run. Root gets 5 wherever writing in place would follow. A first run has nothing to describe or
// carry over. After the rename the new screen stands, even if syncing the directory then fails
// with 160.
const Case kCases[] = {
    // Renamed into place.
    {.name = "renamed",
     .setUp = [](fake::System&) {},
     .calls = START "createTemp carryOver write:temp " RENAMED "syncDirectory " DONE},
    {.name = "renamed_first_run_nothing_to_carry_over",
     .setUp = [](fake::System& s) { s.reportExists = false; },
     .calls =
         "close:probe locate openExisting createTemp write:temp " RENAMED "syncDirectory " DONE},
    {.name = "directory_sync_fails_after_the_rename",
     .setUp = [](fake::System& s) { fault(s, "syncDirectory", fake::kBroken); },
     .status = 160,
     .message = "Runtime error 160 at 0000:0018.\r\n",
     .calls = START "createTemp carryOver write:temp " RENAMED "syncDirectory " FAILED(160)},
    // The old report decides.
    {.name = "report_not_a_regular_file",
     .setUp = [](fake::System& s) { s.reportFacts.regular = false; },
     .status = 5,
     .message = "Runtime error 005 at 0000:0007.\r\n",
     .calls = START FAILED(5),
     .report = kOld},
    {.name = "report_read_only",
     .setUp = [](fake::System& s) { s.reportFacts.readOnly = true; },
     .status = 5,
     .message = "Runtime error 005 at 0000:0007.\r\n",
     .calls = START FAILED(5),
     .report = kOld},
    {.name = "report_is_the_history",
     .setUp = [](fake::System& s) { s.reportFacts.id = {3}; },
     .status = 5,
     .message = "Runtime error 005 at 0000:0007.\r\n",
     .calls = START FAILED(5),
     .report = kOld},
    {.name = "report_hard_linked_written_in_place",
     .setUp = [](fake::System& s) { s.reportFacts.links = 2; },
     .calls = START "hold " IN_PLACE DONE},
    {.name = "report_hard_linked_root_may_not_write_in_place",
     .setUp = [](fake::System& s) { s.reportFacts.links = 2; },
     .root = true,
     .status = 5,
     .message = "Runtime error 005 at 0000:001A.\r\n",
     .calls = START FAILED(5),
     .report = kOld},
    {.name = "lookup_fails",
     .setUp = [](fake::System& s) { fault(s, "locate", fake::kBroken); },
     .status = 162,
     .message = "Runtime error 162 at 0000:0005.\r\n",
     .calls = "close:probe locate " FAILED(162),
     .report = kOld},
    {.name = "existing_report_cannot_be_opened",
     .setUp = [](fake::System& s) { fault(s, "openExisting", fake::kRefused); },
     .status = 5,
     .message = "Runtime error 005 at 0000:0006.\r\n",
     .calls = "close:probe locate openExisting " FAILED(5),
     .report = kOld},
    {.name = "report_facts_fail",
     .setUp = [](fake::System& s) { fault(s, "describe:report", fake::kBroken); },
     .status = 162,
     .message = "Runtime error 162 at 0000:0007.\r\n",
     .calls = START FAILED(162),
     .report = kOld},
    // The temporary file.
    {.name = "temp_refused_written_in_place",
     .setUp = [](fake::System& s) { fault(s, "createTemp", fake::kRefused); },
     .calls = START "createTemp hold " IN_PLACE DONE},
    {.name = "temp_refused_root_may_not_write_in_place",
     .setUp = [](fake::System& s) { fault(s, "createTemp", fake::kRefused); },
     .root = true,
     .status = 5,
     .message = "Runtime error 005 at 0000:001A.\r\n",
     .calls = START "createTemp " FAILED(5),
     .report = kOld},
    {.name = "temp_refused_and_no_report_to_write_over",
     .setUp =
         [](fake::System& s) {
             // Writing in place needs a report to write into. With none, a refused temporary file
             // ends the run with 5 at 001A, just as it does for root.
             s.reportExists = false;
             fault(s, "createTemp", fake::kRefused);
         },
     .status = 5,
     .message = "Runtime error 005 at 0000:001A.\r\n",
     .calls = "close:probe locate openExisting createTemp " FAILED(5),
     .report = kOld},
    {.name = "temp_creation_fails",
     .setUp = [](fake::System& s) { fault(s, "createTemp", fake::kGone); },
     .status = 3,
     .message = "Runtime error 003 at 0000:0008.\r\n",
     .calls = START "createTemp " FAILED(3),
     .report = kOld},
    // Naming and renaming.
    {.name = "naming_refused_written_in_place",
     .setUp = [](fake::System& s) { fault(s, "nameTemp", fake::kRefused); },
     .calls =
         START "createTemp carryOver write:temp commit hold nameTemp close:temp " IN_PLACE DONE},
    {.name = "naming_refused_root_may_not_write_in_place",
     .setUp = [](fake::System& s) { fault(s, "nameTemp", fake::kRefused); },
     .root = true,
     .status = 5,
     .message = "Runtime error 005 at 0000:001C.\r\n",
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp " FAILED(5),
     .report = kOld},
    {.name = "naming_fails",
     .setUp = [](fake::System& s) { fault(s, "nameTemp", fake::kBroken); },
     .status = 160,
     .message = "Runtime error 160 at 0000:0011.\r\n",
     .calls = START "createTemp carryOver write:temp commit hold nameTemp " FAILED(160),
     .report = kOld},
    {.name = "closing_the_temp_fails",
     .setUp = [](fake::System& s) { fault(s, "close:temp", fake::kBroken); },
     .status = 160,
     .message = "Runtime error 160 at 0000:0012.\r\n",
     .calls = START
     "createTemp carryOver write:temp commit hold nameTemp sync:temp close:temp " FAILED(160),
     .report = kOld},
    // Flushed again under its name: a failure there keeps the old screen and
    // takes the named file away.
    {.name = "flushing_the_named_temp_fails",
     .setUp = [](fake::System& s) { fault(s, "sync:temp", fake::kBroken); },
     .status = 160,
     .message = "Runtime error 160 at 0000:0024.\r\n",
     .calls = START "createTemp carryOver write:temp commit hold nameTemp sync:temp " FAILED(160),
     .report = kOld},
    {.name = "rename_fails",
     .setUp = [](fake::System& s) { fault(s, "replace", fake::kBroken); },
     .status = 160,
     .message = "Runtime error 160 at 0000:0013.\r\n",
     .calls = START "createTemp carryOver write:temp " RENAMED FAILED(160),
     .report = kOld},
    {.name = "rename_refused_written_in_place_without_retry",
     .setUp = [](fake::System& s) { fault(s, "replace", fake::kRefused); },
     .calls = START "createTemp carryOver write:temp " RENAMED "discardTemp " IN_PLACE DONE},
    {.name = "rename_refused_root_may_not_write_in_place",
     .setUp = [](fake::System& s) { fault(s, "replace", fake::kRefused); },
     .root = true,
     .status = 5,
     .message = "Runtime error 005 at 0000:001C.\r\n",
     .calls = START "createTemp carryOver write:temp " RENAMED "discardTemp " FAILED(5),
     .report = kOld},
};

// A screen of several blocks reaches the temporary file in two writes: its
// full blocks in one while the history is open, the last one once the screen
// is complete.
TEST(ReportBlocks, FullBlocksFirstAndTheLastAtTheEnd) {
    fake::System& s = fake::system();
    // Clears the calls, faults and text that an earlier test may have left in the shared fake; the
    // comparisons of whole call lists below depend on an empty start.
    s = fake::System();
    // 302 bytes: one full block of 256 and a remainder of 46.
    const std::string screen = std::string(300, 'x') + "\r\n";
    try {
        // Id 3 is the history's. A report with the same id would be refused, as in
        // report_is_the_history above, so this test relies on the fake's report having another id.
        platform::ReportFile report(platform::Runner{}, "QX-HIST.ANS", platform::FileId{3});
        // writeBlocks and finish are given lengths, not text: they take the bytes from this
        // buffer, so the copy has to come first.
        std::copy(screen.begin(), screen.end(), report.screen().begin());
        // Passes the end of the last full block, not the 302 bytes present, and so leaves the last
        // 46 to finish.
        report.writeBlocks(256);
        // carryOver comes before the first write, and nothing commits or renames yet: the old
        // report stays in place while the screen is incomplete.
        EXPECT_EQ(joined(s.calls),
                  "locate openExisting describe:report createTemp carryOver write:temp");
        EXPECT_EQ(s.temp, screen.substr(0, 256));
        // Empties the list so that the second comparison sees just the calls made from here on.
        s.calls.clear();
        // Takes the length of the whole screen, 302, not of the rest; bytes 256 to 301 are still
        // to be written.
        report.finish(screen.size());
        // The fake ends a run by throwing Ended instead of leaving the process, so control passes
        // to the handler, and report is destroyed on the way.
        platform::endRun();
    } catch (const fake::Ended& ended) {
        EXPECT_EQ(ended.status, 0);
    }
    // One write:temp and no second createTemp: the last block goes into the same file. The check
    // comes after the try block, so calls made while report is destroyed would count too.
    EXPECT_EQ(joined(s.calls), "write:temp " RENAMED "syncDirectory " DONE);
    // Compares all 302 bytes in order. Had the second write repeated the first block or begun at
    // the wrong byte, the text would differ although the call list would not.
    EXPECT_EQ(s.report, screen);
}

}  // namespace

// ReportBlocks is a plain TEST with a suite name of its own, so it runs apart from this table.
INSTANTIATE_TEST_SUITE_P(Rename, ReplacementPolicy, testing::ValuesIn(kCases), caseName);

}  // namespace policy

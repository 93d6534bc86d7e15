// Writing in place, and the systems that need it: a rename that waits for
// readers (Windows), a noted break. Without a rename route at all (DOS):
// policy_no_rename_cases.cpp.
#include "replacement_policy.h"

namespace policy {
namespace {

// Each row is one run: setUp changes the fake system, and the other fields describe the run and
// the outcome expected of it. The calls string fixes the order of the steps, so moving a step in
// the policy shows up here. It is joined from neighbouring literals and macros, so a literal with
// more after it ends in a space.
const Case kCases[] = {
    // A report whose second name others could have given it: neither written
    // in place nor renamed over.
    {.name = "second_name_planted_refused",
     .setUp =
         [](fake::System& s) {
             // Two links alone lead to writing in place, and a planted place alone still allows
             // the rename, as the next row shows. Together they leave no route, and the run stops
             // with 5 before it opens anything for writing.
             s.reportFacts.links = 2;
             s.reportPlanted = true;
         },
     .status = 5,
     .message = "Runtime error 005 at 0000:0021.\r\n",
     .calls = START FAILED(5),
     .report = kOld},
    {.name = "planted_place_one_name_renamed",
     .setUp = [](fake::System& s) { s.reportPlanted = true; },
     .calls = START "createTemp carryOver write:temp " RENAMED "syncDirectory " DONE},
    // Writing in place.
    {.name = "in_place_refused_by_others",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             // A refusal here is final, since writing in place is already the way out for two
             // links: a rename would give this name a new file and leave the other name on the old
             // one.
             fault(s, "openForWriting", fake::kRefused);
         },
     .status = 5,
     .message = "Runtime error 005 at 0000:001D.\r\n",
     .calls = START "hold openForWriting " FAILED(5),
     .report = kOld},
    {.name = "in_place_open_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             fault(s, "openForWriting", fake::kBroken);
         },
     .status = 162,
     .message = "Runtime error 162 at 0000:001D.\r\n",
     .calls = START "hold openForWriting " FAILED(162),
     .report = kOld},
    {.name = "in_place_write_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             fault(s, "writeAt:report", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0014.\r\n",
     .calls = START "hold openForWriting writeAt:report " FAILED(160),
     .report = kOld},
    {.name = "in_place_write_moves_nothing",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             // A write that takes no bytes ends the run with 101 after one call; trying again
             // could loop without end.
             fault(s, "writeAt:report", fake::kNothingMoved);
         },
     .status = 101,
     .message = "Runtime error 101 at 0000:0014.\r\n",
     .calls = START "hold openForWriting writeAt:report " FAILED(101),
     .report = kOld},
    {.name = "in_place_trim_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             // The screen is written first and cut afterwards, so a failed cut leaves a mixture:
             // the 12 bytes of the new screen, then the rest of the old text.
             fault(s, "truncate:report", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0015.\r\n",
     .calls = START "hold openForWriting writeAt:report truncate:report " FAILED(160),
     .report = "NEW SCREEN\r\nen, longer than any new one"},
    // Where the system may refuse the cut (a view of the report mapped, on
    // Windows): the old screen's start is read first and written back.
    {.name = "in_place_cut_refused_old_screen_written_back",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             // Adds size:report and read:report before the first write, because afterwards the old
             // start is gone. The tail was never cut, so writing the start back restores the whole
             // old screen. The location is then 0025, against 0015 in the row above.
             s.can.cutMayBeRefused = true;
             fault(s, "truncate:report", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0025.\r\n",
     .calls = START "hold openForWriting size:report read:report writeAt:report truncate:report "
                    "writeAt:report sync:report " FAILED(160),
     .report = kOld},
    {.name = "in_place_cut_refused_write_back_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             s.can.cutMayBeRefused = true;
             fault(s, "truncate:report", fake::kBroken);
             // The first writeAt passes because of after = 1, so it is the write-back that fails.
             // The run reports that write, 160 at 0014, and the mixture stays.
             s.faults["writeAt:report"] = {.error = fake::kBroken, .times = -1, .after = 1};
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0014.\r\n",
     .calls = START "hold openForWriting size:report read:report writeAt:report truncate:report "
                    "writeAt:report " FAILED(160),
     .report = "NEW SCREEN\r\nen, longer than any new one"},
    {.name = "in_place_no_cut_needed_nothing_read",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             s.can.cutMayBeRefused = true;
             // Five bytes, fewer than the 12 of the new screen, so nothing old can lie beyond its
             // end. The size alone settles that and no read is made; truncate is still called.
             s.report = "short";
         },
     .calls = START "hold openForWriting size:report writeAt:report truncate:report sync:report "
                    "close:report " DONE},
    {.name = "in_place_reading_the_old_screen_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             s.can.cutMayBeRefused = true;
             // The copy is taken before the first byte is overwritten, so when reading fails the
             // old screen still stands.
             fault(s, "read:report", fake::kBroken);
         },
     .status = 161,
     .message = "Runtime error 161 at 0000:001D.\r\n",
     .calls = START "hold openForWriting size:report read:report " FAILED(161),
     .report = kOld},
    {.name = "in_place_sync_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             // By now the new screen is written and cut, so the old one is not expected back. The
             // run still fails, as the data may not have reached the disk.
             fault(s, "sync:report", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0016.\r\n",
     .calls = START "hold openForWriting writeAt:report truncate:report sync:report " FAILED(160)},
    {.name = "in_place_close_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             fault(s, "close:report", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0017.\r\n",
     .calls = START "hold " IN_PLACE FAILED(160)},
    {.name = "nothing_to_keep_no_carry_over",
     .setUp = [](fake::System& s) { s.can.carriesOver = false; },
     .calls = START "createTemp write:temp " RENAMED "syncDirectory " DONE},
    {.name = "files_known_by_name_have_no_hard_links_to_keep",
     .setUp =
         [](fake::System& s) {
             // As DOS's port says of every file: one name.
             s.reportFacts.links = 1;
         },
     .calls = START "createTemp carryOver write:temp " RENAMED "syncDirectory " DONE},
    // A system whose rename waits for readers to let go (Windows).
    {.name = "held_report_renamed_after_retries",
     .setUp =
         [](fake::System& s) {
             windows(s);
             // Three refusals, then the fourth attempt succeeds. The pauses double: 10, 20, 40.
             // The report's own handle is closed before the first attempt, since on Windows an
             // open handle can itself block the rename.
             fault(s, "replace", fake::kRefused, 3);
         },
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp close:report "
                    "replace pause 10 replace pause 20 replace pause 40 replace " DONE},
    {.name = "held_report_retry_exhausted_written_in_place",
     .setUp =
         [](fake::System& s) {
             windows(s);
             // Without a count the refusal outlasts the retry time. The report is then reopened
             // and described again before any write, because its handle was closed and the name
             // may lead to another file by now.
             fault(s, "replace", fake::kRefused);
         },
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp "
                    "close:report " RETRIED_FOR_TWO_SECONDS
                    "discardTemp reopenExisting describe:report openForWriting close:report "
                    "writeAt:report truncate:report sync:report close:report " DONE},
    {.name = "held_report_replaced_by_another_file_meanwhile",
     .setUp =
         [](fake::System& s) {
             windows(s);
             // Differs from the id described at the start, so the file now under this name is
             // closed unwritten.
             s.reopenedId = {8};
             fault(s, "replace", fake::kRefused);
         },
     .status = 5,
     .message = "Runtime error 005 at 0000:001C.\r\n",
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp "
                    "close:report " RETRIED_FOR_TWO_SECONDS
                    "discardTemp reopenExisting describe:report close:report " FAILED(5),
     .report = kOld},
    {.name = "held_report_cannot_be_told_apart_meanwhile",
     .setUp =
         [](fake::System& s) {
             windows(s);
             s.can.replaceRetryMs = 0;
             fault(s, "replace", fake::kRefused);
             // The describe at the start passes because of after = 1, and the one after reopening
             // fails. An identity that cannot be checked counts as a different file: 5, not the
             // 162 that a failing first describe gives.
             s.faults["describe:report"] = {.error = fake::kBroken, .times = 1, .after = 1};
         },
     .status = 5,
     .message = "Runtime error 005 at 0000:001C.\r\n",
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp close:report "
                    "replace discardTemp reopenExisting describe:report close:report " FAILED(5),
     .report = kOld},
    {.name = "held_report_gone_meanwhile",
     .setUp =
         [](fake::System& s) {
             windows(s);
             s.can.replaceRetryMs = 0;
             fault(s, "replace", fake::kRefused);
             // Nothing was reopened, so no close:report follows. The run ends with 5 and does not
             // create a report in the freed place.
             fault(s, "reopenExisting", fake::kGone);
         },
     .status = 5,
     .message = "Runtime error 005 at 0000:001C.\r\n",
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp close:report "
                    "replace discardTemp reopenExisting " FAILED(5),
     .report = kOld},
    {.name = "rename_fails_on_a_system_without_directory_sync",
     .setUp =
         [](fake::System& s) {
             windows(s);
             // This error is not a refusal, so there is one attempt, no pause and no writing in
             // place.
             fault(s, "replace", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0013.\r\n",
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp close:report "
                    "replace " FAILED(160),
     .report = kOld},
    // A keyboard break noted during the run shows at its end.
    {.name = "break_noted_screen_in_place",
     .setUp = [](fake::System& s) { s.breakNoted = true; },
     .status = 255,
     .calls = START "createTemp carryOver write:temp " RENAMED "syncDirectory hold "
                    "discardTypeAhead exit 255"},
    {.name = "break_noted_then_a_failure",
     .setUp =
         [](fake::System& s) {
             s.breakNoted = true;
             // The break outranks the failure: status 255 instead of 160. The temporary file is
             // still discarded and the old screen kept.
             fault(s, "replace", fake::kBroken);
         },
     .status = 255,
     .calls = START "createTemp carryOver write:temp " RENAMED
                    "hold discardTemp discardTypeAhead exit 255",
     .report = kOld},
};

}  // namespace

// policy_no_rename_cases.cpp uses the same prefix on the same fixture and asserts a build without
// the rename route, which many rows here need, so the two belong in separate test programs.
INSTANTIATE_TEST_SUITE_P(InPlace, ReplacementPolicy, testing::ValuesIn(kCases), caseName);

}  // namespace policy

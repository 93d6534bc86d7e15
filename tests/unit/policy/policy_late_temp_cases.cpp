// Without unnamed files: the named temporary file, made at the end.
#include "replacement_policy.h"

namespace policy {
namespace {

// In the namedLater rows createTemp:deferred stands where the temporary file is otherwise made.
// The real creation follows hold, so that a break cannot end the run and leave a named file
// behind. The other rows take the early temporary file through its failures up to commit.
const Case kCases[] = {
    // Without unnamed files the named one is made, kept and written whole at
    // the end, with termination held.
    {.name = "named_at_the_end",
     .setUp = [](fake::System& s) { s.namedLater = true; },
     .calls = START "createTemp:deferred hold createTemp carryOver write:temp " RENAMED_NAMED_BEFORE
                    "syncDirectory " DONE},
    {.name = "named_at_the_end_refused_written_in_place",
     .setUp =
         [](fake::System& s) {
             s.namedLater = true;
             // Strikes the late creation, not the createTemp:deferred before it. The refusal sends
             // the run in place, as an early one does; hold is then recorded a second time.
             fault(s, "createTemp", fake::kRefused);
         },
     .calls = START "createTemp:deferred hold createTemp hold " IN_PLACE DONE},
    {.name = "named_at_the_end_refused_root_may_not_write_in_place",
     .setUp =
         [](fake::System& s) {
             s.namedLater = true;
             // Root is not sent in place, so the refusal is final and the report stays untouched.
             fault(s, "createTemp", fake::kRefused);
         },
     .root = true,
     .status = 5,
     .message = "Runtime error 005 at 0000:001A.\r\n",
     .calls = START "createTemp:deferred hold createTemp " FAILED(5),
     .report = kOld},
    {.name = "named_at_the_end_creation_fails",
     .setUp =
         [](fake::System& s) {
             s.namedLater = true;
             // Location 001F marks the late creation; the early one fails at 0008.
             fault(s, "createTemp", fake::kBroken);
         },
     .status = 162,
     .message = "Runtime error 162 at 0000:001F.\r\n",
     .calls = START "createTemp:deferred hold createTemp " FAILED(162),
     .report = kOld},
    {.name = "named_at_the_end_owner_cannot_be_kept_written_in_place",
     .setUp =
         [](fake::System& s) {
             s.namedLater = true;
             // Writing into the report itself keeps its owner, which the new file could not take
             // on. The temporary file is discarded and closed first, so it does not stay behind.
             fault(s, "carryOver", fake::kRefused);
         },
     .calls = START
     "createTemp:deferred hold createTemp carryOver discardTemp close:temp hold " IN_PLACE DONE},
    {.name = "named_at_the_end_write_fails",
     .setUp =
         [](fake::System& s) {
             s.namedLater = true;
             // The late write has a location of its own, 0020, where the write of an early
             // temporary file fails at 000D.
             fault(s, "write:temp", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0020.\r\n",
     .calls = START "createTemp:deferred hold createTemp carryOver write:temp " FAILED(160),
     .report = kOld},
    {.name = "owner_cannot_be_kept_written_in_place",
     .setUp = [](fake::System& s) { fault(s, "carryOver", fake::kRefused); },
     .calls = START "createTemp carryOver discardTemp close:temp hold " IN_PLACE DONE},
    {.name = "attribute_cannot_be_kept_written_in_place",
     .setUp =
         [](fake::System& s) {
             // carryOver is one entry in the call list but has several steps; failingStep picks
             // the one that the fault strikes.
             s.failingStep = Step::carryAttribute;
             fault(s, "carryOver", 4242);  // any error but the disk failing
         },
     .calls = START "createTemp carryOver discardTemp close:temp hold " IN_PLACE DONE},
    {.name = "attribute_copy_fails_on_the_disk",
     .setUp =
         [](fake::System& s) {
             s.failingStep = Step::carryAttribute;
             // When the disk itself fails, the run does not go on to overwrite the old screen in
             // place: it ends with 162 at once.
             fault(s, "carryOver", fake::kBroken);
         },
     .status = 162,
     .message = "Runtime error 162 at 0000:0009.\r\n",
     .calls = START "createTemp carryOver " FAILED(162),
     .report = kOld},
    // A file system that keeps no modes (FAT) refuses bits the new file lacks.
    {.name = "bits_cannot_be_kept_written_in_place",
     .setUp =
         [](fake::System& s) {
             s.failingStep = Step::carryBits;
             // The report already has its bits, so writing into it avoids having to set them on a
             // new file.
             fault(s, "carryOver", fake::kRefused);
         },
     .calls = START "createTemp carryOver discardTemp close:temp hold " IN_PLACE DONE},
    {.name = "bits_cannot_be_kept_root_may_not_write_in_place",
     .setUp =
         [](fake::System& s) {
             s.failingStep = Step::carryBits;
             // The temporary file is discarded and closed before the run ends with 5, so it is not
             // left beside the report.
             fault(s, "carryOver", fake::kRefused);
         },
     .root = true,
     .status = 5,
     .message = "Runtime error 005 at 0000:001A.\r\n",
     .calls = START "createTemp carryOver discardTemp close:temp " FAILED(5),
     .report = kOld},
    {.name = "bits_fail_on_the_disk",
     .setUp =
         [](fake::System& s) {
             s.failingStep = Step::carryBits;
             // Ends with the same 162 at 0009 as a failed attribute copy: the location stands for
             // carryOver as a whole, not for the step inside it.
             fault(s, "carryOver", fake::kBroken);
         },
     .status = 162,
     .message = "Runtime error 162 at 0000:0009.\r\n",
     .calls = START "createTemp carryOver " FAILED(162),
     .report = kOld},
    {.name = "temp_write_moves_nothing",
     .setUp = [](fake::System& s) { fault(s, "write:temp", fake::kNothingMoved); },
     .status = 101,
     .message = "Runtime error 101 at 0000:000D.\r\n",
     .calls = START "createTemp carryOver write:temp " FAILED(101),
     .report = kOld},
    {.name = "screen_past_the_capacity",
     .setUp = [](fake::System&) {},
     .status = 101,
     .message = "Runtime error 101 at 0000:000F.\r\n",
     .calls = START "createTemp carryOver write:temp " FAILED(101),
     .report = kOld,
     .oversized = true},
    {.name = "temp_write_fails",
     .setUp = [](fake::System& s) { fault(s, "write:temp", fake::kBroken); },
     .status = 160,
     .message = "Runtime error 160 at 0000:000D.\r\n",
     .calls = START "createTemp carryOver write:temp " FAILED(160),
     .report = kOld},
    {.name = "settling_fails",
     .setUp =
         [](fake::System& s) {
             s.failingStep = Step::settle;
             // commit has steps too, and here the step changes the result: this error gives 162 at
             // 001B while settling.
             fault(s, "commit", fake::kBroken);
         },
     .status = 162,
     .message = "Runtime error 162 at 0000:001B.\r\n",
     .calls = START "createTemp carryOver write:temp commit " FAILED(162),
     .report = kOld},
    {.name = "flushing_fails",
     .setUp =
         [](fake::System& s) {
             s.failingStep = Step::sync;
             // The same error while flushing gives 160 at 0010, the status of a failed write,
             // since flushing is where written data can still be lost.
             fault(s, "commit", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0010.\r\n",
     .calls = START "createTemp carryOver write:temp commit " FAILED(160),
     .report = kOld},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(LateTemp, ReplacementPolicy, testing::ValuesIn(kCases), caseName);

}  // namespace policy

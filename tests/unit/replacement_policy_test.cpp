// The replacement policy against the fake port: every route and every way a
// step can fail, with the calls the policy made checked in order, the status
// and the message it ended with, and what the report then holds. Runs the
// Windows-only and DOS-only branches on any system.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_port.h"
#include "platform.h"

namespace {

using platform::port::Step;

// Drives the replacement policy through a fake system that logs each call, fails where it is told
// to and throws where a real run would exit. For each entry of the table the test resets the
// shared fake, lets the entry's setUp change it, and has run() build the report, write the screen,
// replace the old report and end the run. The status caught, the joined log, both output texts and
// the report's final text are then compared with the entry. The reset must come before setUp, and
// setUp before the report is built, because building it already makes calls.
constexpr char kScreen[] = "NEW SCREEN\r\n";
// The text the fake's report starts with. At 39 bytes against the screen's 12 it is longer on
// purpose: a write in place that was not trimmed leaves a visible tail.
constexpr char kOld[] = "the old screen, longer than any new one";

// One scenario and all it should lead to. The defaults are those of a good run, so an entry states
// only what differs. Designated initializers must follow the order of the fields here.
struct Case {
    // Also becomes the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Called without a check, and an empty function would throw, so an entry that changes nothing
    // still gives an empty lambda.
    std::function<void(fake::System&)> setUp;
    // When set, writing in place is forbidden, and an entry that would fall back to it ends with 5
    // instead.
    bool root = false;  // a root run that keeps its rights
    int status = 0;
    // Stays empty for a noted break too, which shows on the error output instead.
    const char* message = "";  // on standard output
    // Compared as one string, so order, number and single spaces all count.
    const char* calls = "";
    const char* report = kScreen;  // what the report holds at the end
    bool oversized = false;        // a screen past the report's capacity
};

// GoogleTest finds this by the argument's type and prints the name when a case fails, instead of
// the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The policy's run from the probe's close to the exit.
int run(const Case& c, fake::System& s) {
    // Has to come first: the report's constructor already looks up, opens and describes the old
    // report, and faults on those calls would come too late.
    c.setUp(s);
    const platform::Runner runner{.keepsRootRights = c.root};
    // The fake exits by throwing, so a failure at any step leaves the policy and lands in the
    // catch.
    try {
        // The probe is handed over and closed before the lookup, which is why the logs begin with
        // close:probe. The identity 3 is the history's, which the report must not share.
        platform::ReportFile report(runner, "QX-HIST.ANS", platform::File(fake::kProbe),
                                    platform::FileId{3});
        // The size leaves out the terminating zero: 12 bytes are written.
        report.write({kScreen, sizeof kScreen - 1}, platform::Check::reportWrite);
        // The 12 bytes above plus a full capacity go 12 bytes past what the report may hold.
        if (c.oversized) {
            static const std::string kRest(platform::kScreenCapacity, 'x');
            // This write carries another check than the first, so the message can tell them apart:
            // the oversized case expects 000F, a failed first write 000D.
            report.write(kRest, platform::Check::streamFlush);
        }
        report.replace();
        // A good run exits here too, by the same exception with status 0, or 255 if a break was
        // noted.
        platform::endRun();
    } catch (const fake::Ended& ended) {
        // The one place a status is returned from, so each run has to end in an exit; falling out
        // of the try would leave the function without a value.
        return ended.status;
    }
}

// Puts a space before each call but the first, so there is none at the end, and an empty log gives
// an empty string.
std::string joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls) {
        text += (text.empty() ? "" : " ") + call;
    }
    return text;
}

// Makes a call fail under the name it has in the log, such as "close:temp". The default of -1 sets
// no limit: a refused replace stays refused through all 15 tries of the longest log. A positive
// number lets the call work again afterwards.
void fault(fake::System& s, const char* call, platform::port::Error error, int times = -1) {
    // Assigns the entry, so a second fault on the same call replaces the first.
    s.faults[call] = {error, times};
}

// Changes only what the policy asks about the system, so the branches for Windows run on any
// machine.
void windows(fake::System& s) {
    // Puts close:report before replace in the log, and makes a reopening necessary if the screen
    // has to go in place after all.
    s.can.replaceNeedsReportClosed = true;
    // How long a refused rename is tried again; at 0 there is a single try.
    s.can.replaceRetryMs = 2000;
    s.can.syncsDirectory = false;
    s.can.owners = false;
    s.can.extendedAttributes = false;
    // Owners and extended attributes are off, but file attributes remain to be kept, so carryOver
    // still appears in these logs.
    s.can.fileAttributes = true;
}

// Turns off the rename over an existing file, which settles the route: no temporary file is made
// and the screen goes in place.
void dos(fake::System& s) {
    s.can.atomicReplace = false;
    s.can.syncsDirectory = false;
    s.can.owners = false;
    s.can.extendedAttributes = false;
    s.can.fileAttributes = true;
    // Files are told apart by name here, not by a number from the file system.
    s.can.identity = platform::port::Capabilities::Identity::canonicalName;
}

// The common beginnings and ends of the logs.
#define START "close:probe locate openExisting describe:report "
// The order matters: the contents are flushed before the file gets a name, and it is closed before
// it replaces the report, so the report's name never points to a half-written screen.
#define RENAMED "commit hold nameTemp close:temp replace "
// Trimming follows the write because the old text may be longer, and the sync covers both.
#define IN_PLACE "openForWriting writeAt:report truncate:report sync:report close:report "
// The argument is turned into text as it stands, so it must be the plain number. The discard is
// logged even when no temporary file was made.
#define FAILED(n) "hold discardTemp exit " #n
// Ends without a space, like the failure ending, since it closes the log; the other pieces end
// with one so that they can be strung together.
#define DONE "hold exit 0"
// Doubling pauses up to 200 ms, until 2 s have passed: 2110 ms in all.
#define RETRIED_FOR_TWO_SECONDS                                                                  \
    "replace pause 10 replace pause 20 replace pause 40 replace pause 80 replace pause 160 "     \
    "replace pause 200 replace pause 200 replace pause 200 replace pause 200 replace pause 200 " \
    "replace pause 200 replace pause 200 replace pause 200 replace pause 200 replace "

// Grouped by how far a run gets: the good rename, the old report's checks, the temporary file, the
// rename, then writing in place and the systems that differ. Adjacent string literals join, so a
// log is read as its named pieces plus the calls peculiar to the case.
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
             // Without an old report there is nothing to write over, so the refused temporary file
             // cannot be made up for and the run ends with 5.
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
    // Without unnamed files the named one is made, kept and written whole at
    // the end, with termination held.
    {.name = "named_at_the_end",
     .setUp = [](fake::System& s) { s.namedLater = true; },
     .calls = START "createTemp:deferred hold createTemp carryOver write:temp " RENAMED
                    "syncDirectory " DONE},
    {.name = "named_at_the_end_refused_written_in_place",
     .setUp =
         [](fake::System& s) {
             s.namedLater = true;
             // Strikes the late creation, since the early call is logged as createTemp:deferred.
             // Termination is held a second time before the write in place.
             fault(s, "createTemp", fake::kRefused);
         },
     .calls = START "createTemp:deferred hold createTemp hold " IN_PLACE DONE},
    {.name = "named_at_the_end_refused_root_may_not_write_in_place",
     .setUp =
         [](fake::System& s) {
             s.namedLater = true;
             // Same refusal, but a root run may not fall back, so the report is never opened for
             // writing.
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
             // A disk failure ends the run with 162, where a refusal would have led to writing in
             // place.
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
             // The file was already made, so it is discarded and closed first. The test would fail
             // if its name were left behind.
             fault(s, "carryOver", fake::kRefused);
         },
     .calls = START
     "createTemp:deferred hold createTemp carryOver discardTemp close:temp hold " IN_PLACE DONE},
    {.name = "named_at_the_end_write_fails",
     .setUp =
         [](fake::System& s) {
             s.namedLater = true;
             // The late write has its own place, 0020, so the message tells it from the early one
             // at 000D.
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
             // Names the part of carryOver that the fault stands for, since one logged call covers
             // several.
             s.failingStep = Step::keepAttribute;
             fault(s, "carryOver", 4242);  // any error but the disk failing
         },
     .calls = START "createTemp carryOver discardTemp close:temp hold " IN_PLACE DONE},
    {.name = "attribute_copy_fails_on_the_disk",
     .setUp =
         [](fake::System& s) {
             s.failingStep = Step::keepAttribute;
             // Only the error differs from the case above, and the outcome changes from writing in
             // place to ending with 162.
             fault(s, "carryOver", fake::kBroken);
         },
     .status = 162,
     .message = "Runtime error 162 at 0000:0009.\r\n",
     .calls = START "createTemp carryOver " FAILED(162),
     .report = kOld},
    {.name = "bits_cannot_be_set",
     .setUp =
         [](fake::System& s) {
             // Bits are stricter than owner and attributes: their refusal ends the run with 5 at
             // 0009 and does not send the screen in place.
             s.failingStep = Step::keepBits;
             fault(s, "carryOver", fake::kRefused);
         },
     .status = 5,
     .message = "Runtime error 005 at 0000:0009.\r\n",
     .calls = START "createTemp carryOver " FAILED(5),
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
             // commit is one call in the log with two steps behind it. This one gives 162 at 001B.
             s.failingStep = Step::settle;
             fault(s, "commit", fake::kBroken);
         },
     .status = 162,
     .message = "Runtime error 162 at 0000:001B.\r\n",
     .calls = START "createTemp carryOver write:temp commit " FAILED(162),
     .report = kOld},
    {.name = "flushing_fails",
     .setUp =
         [](fake::System& s) {
             // The second step of commit gives 160 at 0010. Neither failure gets as far as
             // nameTemp, so the old report is untouched.
             s.failingStep = Step::sync;
             fault(s, "commit", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0010.\r\n",
     .calls = START "createTemp carryOver write:temp commit " FAILED(160),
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
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp " FAILED(160),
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
    // Writing in place.
    {.name = "in_place_refused_by_others",
     .setUp =
         [](fake::System& s) {
             // Two names for one file: a rename would move only one of them to the new screen, so
             // the report is written in place. The failures below use the same way in.
             s.reportFacts.links = 2;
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
             // An open that breaks gives 162, one that is refused gives 5; both report 001D and
             // leave the old text.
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
             // From the write on, the same error gives 160. The place then tells the steps apart:
             // 0014 write, 0015 trim, 0016 sync, 0017 close.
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
             // Writing nothing is an error of its own, 101, at the same place as a broken write.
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
             // The new 12 bytes stand over the first 12 of the old 39, and the last 27 are still
             // to be cut off, which gives the mixed text below.
             fault(s, "truncate:report", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0015.\r\n",
     .calls = START "hold openForWriting writeAt:report truncate:report " FAILED(160),
     .report = "NEW SCREEN\r\nen, longer than any new one"},
    {.name = "in_place_sync_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             // The failure comes after the text is complete, so the new screen is expected along
             // with status 160.
             fault(s, "sync:report", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0016.\r\n",
     .calls = START "hold openForWriting writeAt:report truncate:report sync:report " FAILED(160)},
    {.name = "in_place_close_fails",
     .setUp =
         [](fake::System& s) {
             s.reportFacts.links = 2;
             // The last step of the write still counts: a failed close turns a finished report
             // into status 160.
             fault(s, "close:report", fake::kBroken);
         },
     .status = 160,
     .message = "Runtime error 160 at 0000:0017.\r\n",
     .calls = START "hold " IN_PLACE FAILED(160)},
    // A system that cannot rename over a file (DOS): always in place.
    {.name = "no_atomic_rename_written_in_place",
     .setUp = dos,
     .calls = START "hold " IN_PLACE DONE},
    {.name = "no_atomic_rename_and_root_may_not_write_in_place",
     .setUp = dos,
     .root = true,
     .status = 5,
     .message = "Runtime error 005 at 0000:001A.\r\n",
     .calls = START FAILED(5),
     .report = kOld},
    {.name = "nothing_to_keep_no_carry_over",
     .setUp =
         [](fake::System& s) {
             // With both off there is nothing to copy from the old report, so carryOver is not
             // called at all.
             s.can.owners = false;
             s.can.extendedAttributes = false;
         },
     .calls = START "createTemp write:temp " RENAMED "syncDirectory " DONE},
    {.name = "files_known_by_name_have_no_hard_links_to_keep",
     .setUp =
         [](fake::System& s) {
             // The link count below is ignored on such a system, so the rename route is taken
             // although the count is 2.
             s.can.identity = platform::port::Capabilities::Identity::canonicalName;
             s.reportFacts.links = 2;
         },
     .calls = START "createTemp carryOver write:temp " RENAMED "syncDirectory " DONE},
    // A system whose rename waits for readers to let go (Windows).
    {.name = "held_report_renamed_after_retries",
     .setUp =
         [](fake::System& s) {
             windows(s);
             // The first three tries fail and the fourth works, after 10 + 20 + 40 = 70 ms of
             // pauses.
             fault(s, "replace", fake::kRefused, 3);
         },
     .calls = START "createTemp carryOver write:temp commit hold nameTemp close:temp close:report "
                    "replace pause 10 replace pause 20 replace pause 40 replace " DONE},
    {.name = "held_report_retry_exhausted_written_in_place",
     .setUp =
         [](fake::System& s) {
             windows(s);
             // Never succeeds, so the time runs out: 310 ms of growing pauses and nine of 200 pass
             // the 2000 allowed. The screen then goes in place, once the reopened report is found
             // to be the same file.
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
             // Another file has taken the report's name during the wait. It was never checked, so
             // it is closed without being written and the run ends with 5.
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
             // Lets the describe at the start pass and fails the next one, after the reopening. A
             // file that cannot be identified is treated like a foreign one: closed, not written,
             // status 5.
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
             // The report vanished while it was closed. The run ends with the rename's 5 at 001C,
             // not with the 3 that a missing path gives when the temporary file is made.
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
             // Not a refusal, so waiting would not help: one replace, no pause, status 160.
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
             // A noted break decides the ending even after a failure: 255 and no error message.
             // The discard of the temporary file still comes first.
             s.breakNoted = true;
             fault(s, "replace", fake::kBroken);
         },
     .status = 255,
     .calls = START "createTemp carryOver write:temp " RENAMED
                    "hold discardTemp discardTypeAhead exit 255",
     .report = kOld},
};

// Needs no state of its own; the base class supplies GetParam.
class ReplacementPolicy : public testing::TestWithParam<Case> {};

TEST_P(ReplacementPolicy, Route) {
    const Case& c = GetParam();
    fake::System& s = fake::system();
    // The fake is shared by all the cases, so without this, calls, faults and report text would
    // carry over from the one before.
    s = fake::System();
    // The run has to come first, since the checks below read what it left in the fake. They go on
    // after a mismatch, so one failure shows the status and the log together.
    EXPECT_EQ(run(c, s), c.status);
    EXPECT_EQ(joined(s.calls), c.calls);
    EXPECT_EQ(s.out, c.message);
    // A break is shown on the error output as ^C, while the message on standard output stays
    // empty.
    EXPECT_EQ(s.err, s.breakNoted ? "^C\r\n" : "");
    EXPECT_EQ(s.report, c.report);
    // Holds for failed runs as well: whatever step broke, no named temporary file may remain in
    // the directory.
    EXPECT_FALSE(s.tempNamed) << "a named temporary file was left behind";
}

// Makes one test of each entry, so a new scenario needs only a new line in the table.
INSTANTIATE_TEST_SUITE_P(Each, ReplacementPolicy, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Without this the tests would be numbered, and a failure would not
                             // say which case it was.
                             return std::string(info.param.name);
                         });

}  // namespace

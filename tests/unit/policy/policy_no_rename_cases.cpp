// A system that cannot rename over a file (DOS): built without the rename
// route, the screen always goes in place.
#include "replacement_policy.h"

static_assert(!platform::kRenameRoute);

namespace policy {
namespace {

const Case kCases[] = {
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
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(InPlace, ReplacementPolicy, testing::ValuesIn(kCases), caseName);

}  // namespace policy

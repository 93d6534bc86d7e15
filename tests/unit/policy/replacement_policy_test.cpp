// The replacement policy against the fake port: every route and every way a
// step can fail, on any system, the Windows-only and DOS-only branches among
// them. Each case runs the policy from the probe's close to the exit.
#include "replacement_policy.h"

#include <algorithm>

namespace policy {
namespace {

// The policy's run from the probe's close to the exit.
int run(const Case& c, fake::System& s) {
    c.setUp(s);
    const platform::Runner runner{.keepsRootRights = c.root};
    try {
        platform::File probe(fake::kProbe);
        platform::closeOrFail(probe, platform::Check::probeClose);
        platform::ReportFile report(runner, "QX-HIST.ANS", platform::FileId{3});
        // The screen as one block, and, oversized, a last block past the
        // buffer's end.
        const std::size_t size = sizeof kScreen - 1;
        std::copy_n(kScreen, size, report.screen().begin());
        report.writeBlocks(size);
        report.finish(c.oversized ? size + platform::kScreenCapacity : size);
        platform::endRun();
    } catch (const fake::Ended& ended) {
        return ended.status;
    }
}

}  // namespace

TEST_P(ReplacementPolicy, Route) {
    const Case& c = GetParam();
    fake::System& s = fake::system();
    s = fake::System();
    EXPECT_EQ(run(c, s), c.status);
    EXPECT_EQ(joined(s.calls), c.calls);
    EXPECT_EQ(s.out, c.message);
    EXPECT_EQ(s.err, s.breakNoted ? "^C\r\n" : "");
    EXPECT_EQ(s.report, c.report);
    EXPECT_FALSE(s.tempNamed) << "a named temporary file was left behind";
}

}  // namespace policy

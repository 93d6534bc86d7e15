// Which board accounts a root run takes on: as root's su would, an expired
// account is refused, while a locked password or a nologin shell, which
// system accounts have, does not matter. The run sees the case's own
// /etc/passwd, /etc/group and /etc/shadow.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "boards.h"
#include "support.h"

namespace fs = std::filesystem;
using qxtest::boardOwnedBy;
using qxtest::kBoth;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::RunOptions;
using qxtest::Scratch;
using qxtest::statOf;

namespace {

long today() {
    return static_cast<long>(std::time(nullptr) / (24 * 60 * 60));
}

struct AccountCase {
    const char* name;
    std::string shell;
    // The board user's /etc/shadow line, after "board:"; none when empty.
    std::string shadow;
    bool takenOn;
};

// The fields after the name: password, last change, min, max, warn,
// inactive, expiry (days since 1970), reserved.
std::string shadowFields(const std::string& password, const std::string& expiry) {
    return password + ":19000:0:99999:7::" + expiry + ":";
}

class BoardAccounts : public ::testing::TestWithParam<AccountCase> {};

}  // namespace

TEST_P(BoardAccounts, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    if (!fs::exists("/etc/shadow")) {
        GTEST_SKIP() << "no /etc/shadow here to bind the case's own over";
    }
    const AccountCase& c = GetParam();
    Scratch scratch;
    boardOwnedBy(scratch, 1000, 1000, 0640);
    RunOptions::Accounts accounts{
        "root:x:0:0:root:/root:/bin/sh\nboard:x:1000:1000::/srv/bbs:" + c.shell + "\n",
        "root:x:0:\nboard:x:1000:\n", "root:*:19000:0:99999:7:::\n"};
    if (!c.shadow.empty()) {
        *accounts.shadow += "board:" + c.shadow + "\n";
    }
    const auto result = qxtest::run(scratch, RunOptions().withAccounts(accounts));

    if (c.takenOn) {
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    } else {
        EXPECT_EQ(result.status, 5);
        EXPECT_EQ(result.out, "Runtime error 005 at 0000:0022.\r\n");
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
    }
    const struct stat report = statOf(scratch.path(kReport));
    EXPECT_EQ(report.st_uid, 1000u);
    EXPECT_EQ(report.st_gid, 1000u);
    EXPECT_EQ(report.st_mode & 07777, 0640u);
    EXPECT_EQ(scratch.entries(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    Root, BoardAccounts,
    ::testing::Values(
        // As adduser --system makes them.
        AccountCase{.name = "locked with a nologin shell",
                    .shell = "/usr/sbin/nologin",
                    .shadow = shadowFields("!", ""),
                    .takenOn = true},
        AccountCase{.name = "no password at all, shell false",
                    .shell = "/bin/false",
                    .shadow = shadowFields("*", ""),
                    .takenOn = true},
        AccountCase{.name = "expires tomorrow",
                    .shell = "/bin/sh",
                    .shadow = shadowFields("!", std::to_string(today() + 1)),
                    .takenOn = true},
        AccountCase{.name = "no shadow entry", .shell = "/bin/sh", .shadow = "", .takenOn = true},
        AccountCase{.name = "expired yesterday",
                    .shell = "/bin/sh",
                    .shadow = shadowFields("!", std::to_string(today() - 1)),
                    .takenOn = false},
        // su's day: the account is unusable from the expiry day on.
        AccountCase{.name = "expires today",
                    .shell = "/bin/sh",
                    .shadow = shadowFields("!", std::to_string(today())),
                    .takenOn = false},
        // usermod --expiredate 1, the usual way to shut an account.
        AccountCase{.name = "expired in 1970, locked, nologin",
                    .shell = "/usr/sbin/nologin",
                    .shadow = shadowFields("!", "1"),
                    .takenOn = false},
        // Password aging (chage -M, -I): su calls an account expired once its
        // password has been out of date for longer than its inactive days. A
        // password that is merely out of date, or to be changed at the next
        // login, is a matter of the password, which a run asks for no more
        // than it asks for a locked one.
        AccountCase{.name = "password out of date past its inactive days",
                    .shell = "/bin/sh",
                    .shadow = "x:" + std::to_string(today() - 30) + ":0:10:7:5::",
                    .takenOn = false},
        AccountCase{.name = "password out of date within its inactive days",
                    .shell = "/bin/sh",
                    .shadow = "x:" + std::to_string(today() - 30) + ":0:10:7:40::",
                    .takenOn = true},
        AccountCase{.name = "password out of date, no inactive days",
                    .shell = "/bin/sh",
                    .shadow = "x:" + std::to_string(today() - 30) + ":0:10:7:::",
                    .takenOn = true},
        AccountCase{.name = "password to be changed at once, inactive days",
                    .shell = "/bin/sh",
                    .shadow = "x:0:0:10:7:5::",
                    .takenOn = true}),
    qxtest::CaseName());

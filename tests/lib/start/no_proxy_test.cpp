// The proxy-exclusion rewrite at start-up.

#include <gtest/gtest.h>

#include "lib/start/no_proxy.h"

namespace tolmare::lib {
namespace {

using Value = std::optional<std::string>;

TEST(NoProxy, RewriteKeepsEntriesAndAddsTheLoopbackNames) {
    struct Case {
        Value upper, lower;
        std::string expected;
    };
    // The first value wins whenever it is present, even when empty: "" beside "zolk.intern" yields
    // just the loopback names. A loopback name is added unless a whole entry equals it, ignoring
    // case, so "LOCALHOST" suppresses localhost but "localhost.nl" does not.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "127.0.0.1,localhost,::1"},
        {"zolk.intern, ,  LOCALHOST ", std::nullopt, "zolk.intern,LOCALHOST,127.0.0.1,::1"},
        {"", "zolk.intern", "127.0.0.1,localhost,::1"},
        {std::nullopt, "zolk.intern", "zolk.intern,127.0.0.1,localhost,::1"},
        {"a.nl,a.nl", std::nullopt, "a.nl,a.nl,127.0.0.1,localhost,::1"},
        {"::1,127.0.0.1,LocalHost", std::nullopt, "::1,127.0.0.1,LocalHost"},
        {"\u00a0a.nl\u3000,\t,\n", std::nullopt, "a.nl,127.0.0.1,localhost,::1"},
        {"localhost.nl,127.0.0.10", std::nullopt, "localhost.nl,127.0.0.10,127.0.0.1,localhost,::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upper.value_or("(geen)") + " / " + c.lower.value_or("(geen)"));
        EXPECT_EQ(no_proxy_list(c.upper, c.lower), c.expected);
    }
}

TEST(NoProxy, SplitYieldsOneTrimmedEntryPerCall) {
    // Each call moves this view past what it consumed, so the order of the calls matters; the
    // blank entry between the commas is skipped, not returned.
    std::string_view rest = " a ,,b,";
    EXPECT_EQ(split_no_proxy_list(rest), "a");
    EXPECT_EQ(split_no_proxy_list(rest), "b");
    EXPECT_EQ(split_no_proxy_list(rest), std::nullopt);
    EXPECT_EQ(split_no_proxy_list(rest), std::nullopt);
}

TEST(NoProxy, EnvironmentVariableThatIsNotUtf8CountsAsAbsent) {
    // These bytes can't occur in UTF-8. Treated as empty instead of absent, they would hide the
    // lowercase value.
    setenv("NO_PROXY", "\xff\xfe", 1);
    setenv("no_proxy", "zolk.intern", 1);
    rewrite_no_proxy_environment();
    EXPECT_STREQ(std::getenv("NO_PROXY"), "zolk.intern,127.0.0.1,localhost,::1");
    EXPECT_STREQ(std::getenv("no_proxy"), "zolk.intern,127.0.0.1,localhost,::1");
    // The environment is process-wide; EXPECT rather than ASSERT above lets a failure still reach
    // this cleanup.
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
}

}  // namespace
}  // namespace tolmare::lib

// Reading a shortcut's text, and the filter that makes a held key one press.

#include <gtest/gtest.h>

#include "platform/shell/global_shortcut.h"

namespace tolmare::platform {
namespace {

TEST(GlobalShortcut, ReadsModifiersAndOneKey) {
    // The masks are single bits that combine with a bitwise or, so the first case expects 4 + 8 +
    // 1 = 13 with key 'r'. Letter keys are expected in lower case however they were typed.
    constexpr std::uint16_t shift = 1, ctrl = 4, alt = 8, super = 64;
    struct Case {
        std::string text;
        std::optional<Accelerator> expected;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Alt+Shift+R", Accelerator{ctrl | alt | shift, 'r'}},
        {"control + alt + r", Accelerator{ctrl | alt, 'r'}},
        {"Super+7", Accelerator{super, '7'}},
        {"Q", Accelerator{0, 'q'}},
        {"Ctrl+Alt+Shift+", std::nullopt},
        {"Ctrl+Hyper+R", std::nullopt},
        {"Ctrl+F1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_accelerator(c.text);
        // The error text is built only when there is an error, since a parse that succeeded has
        // none to ask for. A refused text then ends its round, as neither side holds a value to
        // compare.
        ASSERT_EQ(parsed.ok(), c.expected.has_value()) << (parsed ? "" : parsed.error().full());
        if (!parsed) continue;
        EXPECT_EQ(parsed->modifiers, c.expected->modifiers);
        EXPECT_EQ(parsed->keysym, c.expected->keysym);
    }
}

TEST(GlobalShortcut, HeldKeyIsOnePressAndOneRelease) {
    using K = KeyState;
    // The server's autorepeat: presses without releases while the key is held.
    const std::vector<K> events = {K::pressed, K::pressed, K::pressed, K::released, K::released, K::pressed, K::released};
    // One entry for each event above: true where the state changes. The repeated presses at 1 and
    // 2 and the second release at 4 give false; the press at 5 counts again because a release came
    // between.
    const std::vector<bool> counted = {true, false, false, true, false, true, true};
    KeyRepeatFilter filter;
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(filter.accept(events[i]), counted[i]);
    }
}

}  // namespace
}  // namespace tolmare::platform

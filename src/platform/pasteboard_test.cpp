/*
 * Checks the arming rules without waiting: the window test passes t0 plus an offset as the current
 * time, so the edge of the window can be hit to the nanosecond. The Pasteboard fixture registers a
 * clipboard whose text a test can change, and its reads go through the process-wide arming. The
 * poison test uses an Arming of its own, which keeps the shared one usable.
 */
#include "platform/pasteboard.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "commands/test_host.hpp"

namespace nuvel::pasteboard {
namespace {

using namespace std::chrono_literals;

class FixedClipboard : public Clipboard {
 public:
  std::optional<std::string> text;
  std::optional<std::string> plain_text() override { return text; }
};

class Pasteboard : public ::testing::Test {
 protected:
  // ARMED outlives a test, so it is emptied before and after; an arming left over could let a read
  // succeed that should find none.
  void SetUp() override {
    *ARMED().slot.lock_ignoring_poison() = std::nullopt;
    clipboard->text = "plain";
    app.states().manage<Clipboard>(clipboard);
  }
  void TearDown() override { *ARMED().slot.lock_ignoring_poison() = std::nullopt; }
  commands::TestApp app;
  std::shared_ptr<FixedClipboard> clipboard = std::make_shared<FixedClipboard>();
  Clock::time_point t0 = Clock::now();
};

TEST_F(Pasteboard, OneArmingServesOneReadWithinTwoSecondsInclusive) {
  EXPECT_EQ(clipboard_text(app, t0), std::nullopt);  // never armed
  ARMED().arm(t0);
  EXPECT_EQ(clipboard_text(app, t0 + 1s), "plain");
  EXPECT_EQ(clipboard_text(app, t0 + 1s), std::nullopt);  // used up
  ARMED().arm(t0);
  EXPECT_EQ(clipboard_text(app, t0 + 2s), "plain");  // exactly 2.000000000 s
  ARMED().arm(t0);
  EXPECT_EQ(clipboard_text(app, t0 + 2s + 1ns), std::nullopt);
  EXPECT_EQ(clipboard_text(app, t0), std::nullopt);  // the late read consumed the arming
  ARMED().arm(t0 + 5s);
  EXPECT_EQ(clipboard_text(app, t0), "plain");  // an arming in the future counts as now
}

TEST_F(Pasteboard, NoPlainTextStillUsesUpTheArming) {
  clipboard->text.reset();
  ARMED().arm(t0);
  EXPECT_EQ(clipboard_text(app, t0), std::nullopt);
  // Text is back and the time is still inside the window, so only the spent arming can explain the
  // empty answer.
  clipboard->text = "later";
  EXPECT_EQ(clipboard_text(app, t0), std::nullopt);
}

TEST_F(Pasteboard, CommandAnswersTextOrNull) {
  // Uses the real clock, as the command does, so the first call has to come within two seconds.
  arm();
  EXPECT_EQ(commands::call(app, "clipboard_text").answer.text, "\"plain\"");
  EXPECT_EQ(commands::call(app, "clipboard_text").answer.text, "null");
}

TEST(PasteArming, PoisonedArmingRecordsNothingAndAnswersNothing) {
  Arming arming;
  auto t0 = Clock::now();
  arming.arm(t0);
  arming.slot.lock_ignoring_poison().poison();
  EXPECT_FALSE(arming.take(t0));
  // A different time, so that an overwrite would show in the check below.
  arming.arm(t0 + 1s);
  EXPECT_EQ(*arming.slot.lock_ignoring_poison(), t0);  // left in place, not overwritten
}

TEST(PasteKey, WhichKeysArm) {
  auto key = [](bool shift, bool control, bool alt, bool super, char32_t c, unsigned code) {
    return KeyPress{shift, control, alt, super, c, code};
  };
  // Not V_KEYCODE (55), so in these cases the character alone decides.
  const unsigned other = 40;
  EXPECT_TRUE(arms(key(true, true, false, false, U'v', V_KEYCODE)));
  EXPECT_TRUE(arms(key(true, true, true, false, U'V', V_KEYCODE)));        // Alt may be down
  EXPECT_TRUE(arms(key(true, true, false, false, U'\u0631', V_KEYCODE)));  // a layout with another letter there
  EXPECT_TRUE(arms(key(true, true, false, false, U'v', other)));           // a layout that moves v elsewhere
  EXPECT_FALSE(arms(key(true, true, false, true, U'v', V_KEYCODE)));       // Super too
  EXPECT_FALSE(arms(key(false, true, false, false, U'v', V_KEYCODE)));     // Ctrl+V
  EXPECT_FALSE(arms(key(true, false, true, false, U'v', V_KEYCODE)));      // Alt+Shift+V
  EXPECT_FALSE(arms(key(true, true, false, false, U'c', other)));
}

}  // namespace
}  // namespace nuvel::pasteboard

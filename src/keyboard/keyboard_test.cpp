/*
 * Tests the classification of tags through its text form, then refresh and the command together on
 * a test app. The app starts without the managed state, so the tests register it themselves and
 * use the recorded events to see which refreshes announced something.
 */
#include "keyboard/keyboard.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "commands/test_host.hpp"

namespace nuvel::keyboard {
namespace {

TEST(KeyboardDirection, ClassifiesTheFirstLanguageTag) {
  using V = std::vector<std::string>;
  // Among the rows, "AR-sa" needs the lower-casing, "sd-IN-Deva" has a script that overrules a
  // listed language, and "en-Arab1" has a five-character piece that is no script.
  const struct {
    V tags;
    const char* want;
  } cases[] = {
      {{"fa"}, "rtl"},         {{"ar"}, "rtl"},          {{"he"}, "rtl"},       {{"iw"}, "rtl"},
      {{"ur"}, "rtl"},         {{"ckb"}, "rtl"},         {{"mzn"}, "rtl"},      {{"AR-sa"}, "rtl"},
      {{"en-US"}, "ltr"},      {{"de"}, "ltr"},          {{"fr-CA"}, "ltr"},    {{"zh-Hans"}, "ltr"},
      {{"pa-Arab-PK"}, "rtl"}, {{"az-Arab"}, "rtl"},     {{"ar-Latn"}, "ltr"},  {{"uz_Cyrl"}, "ltr"},
      {{"sd-IN-Deva"}, "ltr"}, {{"en-Arab1"}, "ltr"},    {{"x1"}, "unknown"},   {{"-fa"}, "unknown"},
      {{}, "unknown"},         {{""}, "unknown"},        {{"en", "fa"}, "ltr"}, {{"fa", "en"}, "rtl"},
      {{"ks-12ab-Hebr"}, "rtl"},  // only a four-letter subtag of letters counts as a script
  };
  for (const auto& c : cases) {
    // An empty list has no front() to read, so its failure message needs a name of its own.
    std::string name = c.tags.empty() ? "(none)" : c.tags.front();
    EXPECT_STREQ(direction_text(direction_of_languages(c.tags)), c.want) << name;
  }
}

TEST(KeyboardDirection, EmitsOnlyOnChangeAndTheCommandAnswersTheStoredValue) {
  commands::TestApp app;
  // Called before the state is registered, when the command has nothing to read and must answer an
  // error.
  EXPECT_EQ(commands::call(app, "keyboard_direction").answer.kind, commands::Answer::Kind::Error);
  app.states().manage(std::make_shared<KeyboardDirectionState>());
  EXPECT_EQ(commands::call(app, "keyboard_direction").answer.text, "\"unknown\"");

  EXPECT_FALSE(refresh(KeyboardDirection::Unknown, app));  // the first refresh of an unknown keyboard is silent
  EXPECT_TRUE(refresh(KeyboardDirection::Rtl, app));
  EXPECT_FALSE(refresh(KeyboardDirection::Rtl, app));  // one right-to-left keyboard to another
  EXPECT_TRUE(refresh(KeyboardDirection::Ltr, app));
  // Of the four refreshes only two changed the stored value: Unknown to Rtl, and Rtl to Ltr.
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events()[0], (std::pair<std::string, nlohmann::json>{"keyboard-direction", "rtl"}));
  EXPECT_EQ(app.events()[1], (std::pair<std::string, nlohmann::json>{"keyboard-direction", "ltr"}));
  EXPECT_EQ(commands::call(app, "keyboard_direction").answer.text, "\"ltr\"");
}

TEST(KeyboardDirection, PoisonedStateStopsRefreshAndAnswersUnknown) {
  commands::TestApp app;
  auto state = std::make_shared<KeyboardDirectionState>();
  app.states().manage(state);
  // Stores Rtl first, so that the "unknown" answered further down comes from the poisoning and not
  // from the initial value.
  refresh(KeyboardDirection::Rtl, app);
  state->direction.lock_ignoring_poison().poison();
  EXPECT_FALSE(refresh(KeyboardDirection::Ltr, app));
  EXPECT_EQ(commands::call(app, "keyboard_direction").answer.text, "\"unknown\"");
  // The one event belongs to the refresh made before the poisoning.
  EXPECT_EQ(app.events().size(), 1u);
}

}  // namespace
}  // namespace nuvel::keyboard

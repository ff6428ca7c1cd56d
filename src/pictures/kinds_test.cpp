/*
 * Runs a JSON table of byte samples through the three recognisers and compares their answers with
 * the table's. bytes_of builds each sample from its parts and kind_of turns a JSON null into an
 * empty optional. The combined answer is worked out from the two expected columns, so the table
 * does not list it.
 */
#include "pictures/kinds.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace nuvel::pictures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each case's bytes are its parts in order: hex digits, UTF-8 text, or one character repeated.
Bytes bytes_of(const nlohmann::json& parts) {
  Bytes out;
  for (const auto& part : parts) {
    if (part.contains("hex")) {
      std::string hex = part["hex"];
      // Digits are taken in pairs, so an odd last digit is dropped.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    } else if (part.contains("text")) {
      std::string text = part["text"];
      out.insert(out.end(), text.begin(), text.end());
    } else {
      std::string fill = part["fill"];
      // The whole fill string is repeated: a two-byte character with count 3 adds six bytes.
      for (int i = 0; i < part["count"].get<int>(); ++i) out.insert(out.end(), fill.begin(), fill.end());
    }
  }
  return out;
}

std::optional<std::string> kind_of(const nlohmann::json& value) {
  return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

// The page's recognisers run the same table.
TEST(PictureKinds, SharedTableOfLeadingBytes) {
  std::ifstream file(NUVEL_SOURCE_DIR "/web/src/pictures/kindCases.json");
  ASSERT_TRUE(file) << "the shared table of picture kinds is missing";
  auto table = nlohmann::json::parse(file);
  // An empty table would pass without checking anything.
  ASSERT_GT(table["cases"].size(), 0u);
  for (const auto& c : table["cases"]) {
    std::string what = c["what"];
    Bytes bytes = bytes_of(c["parts"]);
    auto stored = kind_of(c["stored"]), convertible = kind_of(c["convertible"]);
    EXPECT_EQ(sniff_image_kind(bytes), stored) << what;
    EXPECT_EQ(sniff_convertible_kind(bytes), convertible) << what;
    EXPECT_EQ(picture_kind(bytes), stored ? stored : convertible) << what;
  }
}

}  // namespace
}  // namespace nuvel::pictures

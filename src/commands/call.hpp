#pragma once
// One command call as the shell hands it to the dispatcher, and the one-shot channel that answers it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace nuvel {
class AppHandle;
class WindowHandle;
}  // namespace nuvel

namespace nuvel::commands {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

// What a command answers: JSON text, raw bytes, or an error text (sent to the page as a JSON string).
struct Answer {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string text = "null";  // serialized JSON for Json, the plain error text for Error
  Bytes bytes;

  Answer() = default;
  Answer(Kind k, std::string t, Bytes b) : kind(k), text(std::move(t)), bytes(std::move(b)) {}
  // An expected failure becomes the error answer (lets NUVEL_TRY work inside handlers).
  Answer(Error e) : kind(Kind::Error), text(std::move(e.text)) {}

  // Serializes once; invalid UTF-8 in strings becomes U+FFFD instead of failing.
  static Answer json(const Json& value);
  // The same for records whose keys keep their declared order.
  static Answer ordered(const nlohmann::ordered_json& value);
  static Answer null() { return Answer(); }
  static Answer raw(Bytes b) { return Answer(Kind::Bytes, {}, std::move(b)); }
  static Answer fail(std::string message) { return Answer(Kind::Error, std::move(message), {}); }
  bool is_error() const { return kind == Kind::Error; }
};

// Answers the page's pending call. respond() may be called from any thread; only the first call counts.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(Answer answer) = 0;
};

// Request headers; names compare without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  // The raw value of the first header with this name, or nothing.
  std::optional<std::string_view> find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct Call {
  std::string name;
  std::variant<Json, Bytes> payload;  // JSON arguments, or the byte body of a raw-body call
  Headers headers;
  std::shared_ptr<Responder> responder;
  AppHandle* app = nullptr;        // lives as long as the process
  WindowHandle* window = nullptr;  // the calling window; may be null in the test host
};

}  // namespace nuvel::commands

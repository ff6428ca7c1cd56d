#pragma once
// The adapter's view of one call: each parameter is produced in the command's order, and the first
// failure is answered and ends the call. A handler reads its parameters through an Invocation:
//
//   Answer docs_list(Invocation& in) {
//     NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
//     NUVEL_TRY(auto workspace_id, in.arg<std::string>("workspaceId"));
//     ...
//     return Answer::json(rows);
//   }
//
// (NUVEL_TRY returns the Error; the Answer constructor from Error makes it the error answer.)
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/call.hpp"
#include "core/result.hpp"

namespace nuvel::commands {

// Decoding of one JSON argument value by the legend: text, boolean, integer (no fraction, signed
// 64-bit), float (any number), list, optional, and records (types with a static
// `Result<T> from_json(const Json&)`). The error text is the reason only; the caller names the key.
template <class T, class = void>
struct Decode;

template <>
struct Decode<std::string> {
  static Result<std::string> run(const Json& v) {
    if (!v.is_string()) return error("expected a string");
    return v.get<std::string>();
  }
};
template <>
struct Decode<bool> {
  static Result<bool> run(const Json& v) {
    if (!v.is_boolean()) return error("expected a boolean");
    return v.get<bool>();
  }
};
template <>
struct Decode<std::int64_t> {
  static Result<std::int64_t> run(const Json& v) {
    if (v.is_number_integer()) {
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return error("integer out of range");
      return v.get<std::int64_t>();
    }
    if (v.is_number_float()) return error("expected an integer, found a number with a fraction");
    return error("expected an integer");
  }
};
template <>
struct Decode<double> {
  static Result<double> run(const Json& v) {
    if (!v.is_number()) return error("expected a number");
    return v.get<double>();
  }
};
template <class T>
struct Decode<std::vector<T>> {
  static Result<std::vector<T>> run(const Json& v) {
    if (!v.is_array()) return error("expected an array");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Decode<T>::run(e);
      if (!r) return error("in an element: " + r.error_text());
      out.push_back(std::move(r).value());
    }
    return out;
  }
};
template <class T>
struct Decode<std::optional<T>> {
  static Result<std::optional<T>> run(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Decode<T>::run(v);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(r).value());
  }
};
template <class T>
struct Decode<T, std::void_t<decltype(T::from_json(std::declval<const Json&>()))>> {
  static Result<T> run(const Json& v) {
    if (!v.is_object()) return error("expected an object");
    return T::from_json(v);
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

class Invocation {
 public:
  explicit Invocation(Call& call) : call_(call) {}

  const std::string& command() const { return call_.name; }
  AppHandle& app() const { return *call_.app; }
  WindowHandle* window() const { return call_.window; }
  const Headers& headers() const { return call_.headers; }

  // A managed state, or the state-not-managed error naming its key and the command.
  template <class T>
  Result<std::shared_ptr<T>> state(const char* key) const {
    std::shared_ptr<T> s = call_.app ? call_.app->states().template get<T>() : nullptr;
    if (!s) return error(state_missing(key));
    return s;
  }

  // A JSON argument by its camelCase key. std::optional<T> is absent when the key is missing or null.
  template <class T>
  Result<T> arg(const char* key) const {
    const Json* args = std::get_if<Json>(&call_.payload);
    if (!args) return error(decode_error(key, "the call carried bytes where a JSON value was expected"));
    const Json* v = nullptr;
    if (args->is_object()) {
      auto it = args->find(key);
      if (it != args->end()) v = &*it;
    }
    if (!v) {
      if constexpr (IsOptional<T>::value) return T{};
      else return error(decode_error(key, "missing required key"));
    }
    if constexpr (!IsOptional<T>::value) {
      if (v->is_null()) return error(decode_error(key, "null where a value is required"));
    }
    auto r = Decode<T>::run(*v);
    if (!r) return error(decode_error(key, r.error_text()));
    return r;
  }

  // The byte body of a raw-body command: bytes as sent, or a JSON array of integers 0..255.
  Result<Bytes> body() const;

  // Request headers by the transport rules. A header is usable only when every byte is a tab or
  // printable ASCII; an unusable header counts as absent.
  std::optional<std::string> text_header(std::string_view name) const;  // empty value: absent
  bool bool_header(std::string_view name) const;                         // true only for "1"
  std::optional<std::int64_t> int_header(std::string_view name) const;  // [+-]digits, signed 64-bit
  std::optional<std::string> path_header(std::string_view name) const;  // percent-decoded, U+FFFD for bad UTF-8

  std::string state_missing(const char* key) const;
  std::string decode_error(const char* key, const std::string& reason) const;

 private:
  Call& call_;
};

using Handler = Answer (*)(Invocation&);

// Answer from an Error, so that NUVEL_TRY can be used inside handlers.
}  // namespace nuvel::commands

#pragma once
// Expected failures travel as values: a Result holds either the value or the error text that the
// command channel answers as it stands. Exceptions are reserved for bugs.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace nuvel {

struct Error {
  std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error_text() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error_text() const { return err_.text; }
  Error take_error() && { return std::move(err_); }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace nuvel

// Unwraps a Result into `var`, or returns its error from the enclosing function.
#define NUVEL_CONCAT_INNER(a, b) a##b
#define NUVEL_CONCAT(a, b) NUVEL_CONCAT_INNER(a, b)
#define NUVEL_TRY_IMPL(tmp, var, expr)        \
  auto tmp = (expr);                          \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  var = std::move(tmp).value()
#define NUVEL_TRY(var, expr) NUVEL_TRY_IMPL(NUVEL_CONCAT(nuvel_try_, __LINE__), var, expr)
// For Status-returning expressions.
#define NUVEL_CHECK(expr)                                      \
  do {                                                         \
    auto nuvel_check_ = (expr);                                \
    if (!nuvel_check_.ok()) return std::move(nuvel_check_).take_error(); \
  } while (0)

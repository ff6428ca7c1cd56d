#pragma once
// Reads a record argument either by key (a JSON object; unknown keys are ignored) or by position
// (a JSON array of exactly all its values, in key order). Members decode by the command legend;
// an optional member may be missing from an object.
//
//   RecordFields f(v, 3);
//   NUVEL_CHECK(f.shape());
//   NUVEL_TRY(row.id, f.get<std::string>("id", 0));
//
// A record type that reads itself this way declares a Decode specialization calling its
// from_json, so that the table's decoder does not insist on an object.
#include <cstddef>
#include <string>

#include "commands/invocation.hpp"

namespace nuvel::commands {

class RecordFields {
 public:
  RecordFields(const Json& v, std::size_t count) : v_(v), count_(count) {}

  Status shape() const {
    if (v_.is_object()) return {};
    if (v_.is_array()) {
      if (v_.size() == count_) return {};
      return error("expected an array of " + std::to_string(count_) + " values, found " + std::to_string(v_.size()));
    }
    return error("expected an object or an array");
  }

  template <class T>
  Result<T> get(const char* key, std::size_t position) const {
    const Json* member = nullptr;
    if (v_.is_array()) {
      member = &v_[position];
    } else {
      auto it = v_.find(key);
      if (it != v_.end()) member = &*it;
    }
    if (!member) {
      if constexpr (IsOptional<T>::value)
        return T{};
      else
        return error(std::string("missing field `") + key + "`");
    }
    auto r = Decode<T>::run(*member);
    if (!r) return error(std::string("field `") + key + "`: " + r.error_text());
    return r;
  }

 private:
  const Json& v_;
  std::size_t count_;
};

}  // namespace nuvel::commands

/*
 * Reads and writes the keystore sidecar, a JSON file in the database's folder that holds a
 * version, an aead name and a list of key slots. Reading goes from raw bytes through a UTF-8 check
 * to parse_sidecar, which refuses wrong types, duplicate names and deep nesting but ignores
 * unknown names. Writing turns the sidecar into text first, so a failure there touches no file,
 * and then replaces the old file by a rename. The parsing helpers return plain errors, and the
 * functions that touch the disk turn them into key errors.
 */
#include "store/sidecar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

namespace nuvel::store {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

// Objects and arrays open at once: 128 are accepted, the 129th is a fault.
constexpr int MAX_NESTING = 128;

Result<std::string> text_field(const OJson& v, const char* key) {
  if (!v.is_string()) return error(std::string("invalid type for \"") + key + "\": expected a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> optional_text(const OJson& v, const char* key) {
  if (v.is_null()) return std::optional<std::string>{};
  NUVEL_TRY(auto s, text_field(v, key));
  return std::optional<std::string>(std::move(s));
}

Result<std::uint32_t> version_field(const OJson& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull) return std::uint32_t(v.get<std::uint64_t>());
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() == 0) return std::uint32_t(0);
  return error("invalid value for \"version\": expected an integer from 0 to 4294967295");
}

// Fields of an object by name, or of an array by position; unknown names are skipped.
struct Fields {
  // Points into the parsed document, which must outlive this. A null pointer means that the field
  // was absent, which is not the same as a JSON null.
  std::vector<const OJson*> values;
};

// The first `required` names are mandatory, so optional ones must come last in `names`. A slot
// given as an array may have 6 to 8 values: 5 or 9 are refused, and with 6 the last two pointers
// stay null.
Result<Fields> fields_of(const OJson& v, const std::vector<const char*>& names, std::size_t required,
                         const char* what) {
  Fields f;
  f.values.assign(names.size(), nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto it = v.find(names[i]);
      if (it != v.end()) f.values[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() < required || v.size() > names.size())
      return error(std::string("invalid length ") + std::to_string(v.size()) + " for " + what);
    for (std::size_t i = 0; i < v.size(); ++i) f.values[i] = &v[i];
  } else {
    return error(std::string("invalid type: expected ") + what);
  }
  for (std::size_t i = 0; i < required; ++i)
    if (!f.values[i]) return error(std::string("missing field \"") + names[i] + "\"");
  return f;
}

Result<Slot> slot_from(const OJson& v) {
  // The order is fixed twice over: it gives the positions in the array form, and the numbers used
  // below index into it.
  static const std::vector<const char*> NAMES = {"id",          "type",   "kdf",    "salt", "nonce",
                                                 "wrapped_dek", "params", "service"};
  NUVEL_TRY(Fields f, fields_of(v, NAMES, 6, "a keystore slot"));
  Slot s;
  NUVEL_TRY(s.id, text_field(*f.values[0], "id"));
  NUVEL_TRY(s.type, text_field(*f.values[1], "type"));
  NUVEL_TRY(s.kdf, text_field(*f.values[2], "kdf"));
  NUVEL_TRY(s.salt, text_field(*f.values[3], "salt"));
  NUVEL_TRY(s.nonce, text_field(*f.values[4], "nonce"));
  NUVEL_TRY(s.wrapped_dek, text_field(*f.values[5], "wrapped_dek"));
  // Kept as raw JSON. A null counts as absent, so it is left out when the slot is written again.
  if (f.values[6] && !f.values[6]->is_null()) s.params = *f.values[6];
  if (f.values[7]) {
    NUVEL_TRY(s.service, optional_text(*f.values[7], "service"));
  }
  return s;
}

// ordered_json keeps the order of insertion, so the fields are written in the order set here.
OJson slot_json(const Slot& s) {
  OJson o = OJson::object();
  o["id"] = s.id;
  o["type"] = s.type;
  o["kdf"] = s.kdf;
  o["salt"] = s.salt;
  o["nonce"] = s.nonce;
  o["wrapped_dek"] = s.wrapped_dek;
  if (s.params) o["params"] = *s.params;
  if (s.service) o["service"] = *s.service;
  return o;
}

}  // namespace

fs::path sidecar_path_for(const fs::path& db_path) { return db_path.parent_path() / SIDECAR_NAME; }

// The callback looks for faults that the library lets pass, such as a repeated name. Returning
// false from it would drop a value without stopping the parse, so it notes the first fault and
// returns true, and the fault is checked once parsing ends.
Result<Sidecar> parse_sidecar(const std::string& text) {
  std::string fault;
  int nesting = 0;
  std::vector<std::set<std::string>> keys;  // one set per open object
  auto check = [&](int, OJson::parse_event_t event, OJson& parsed) {
    using E = OJson::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        if (++nesting > MAX_NESTING && fault.empty()) fault = "nested too deeply";
        // Arrays get no set, as they have no names; a key belongs to the innermost open object.
        // The same name in two slots is therefore no duplicate.
        if (event == E::object_start) keys.emplace_back();
        break;
      case E::object_end:
        --nesting;
        if (!keys.empty()) keys.pop_back();
        break;
      case E::array_end: --nesting; break;
      case E::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && fault.empty())
          fault = "duplicate field \"" + parsed.get<std::string>() + "\"";
        break;
      case E::value: break;
    }
    return true;
  };
  OJson doc;
  try {
    doc = OJson::parse(text, check, true);
  } catch (const OJson::exception& e) {
    return error(e.what());
  }
  if (!fault.empty()) return error(fault);
  NUVEL_TRY(Fields f, fields_of(doc, {"version", "aead", "slots"}, 3, "a keystore sidecar"));
  Sidecar out;
  NUVEL_TRY(out.version, version_field(*f.values[0]));
  NUVEL_TRY(out.aead, text_field(*f.values[1], "aead"));
  if (!f.values[2]->is_array()) return error("invalid type for \"slots\": expected an array");
  for (const auto& s : *f.values[2]) {
    NUVEL_TRY(Slot slot, slot_from(s));
    out.slots.push_back(std::move(slot));
  }
  return out;
}

KeyResult<Sidecar> read_sidecar(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return classify_io_error(errno, "read keystore sidecar");
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return classify_io_error(err, "read keystore sidecar");
    }
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  ::close(fd);
  // Bytes that are not UTF-8 count as unavailable, while text that does not parse as a sidecar
  // counts as locked.
  if (!valid_utf8(text))
    return key_error(KeyErrorKind::Unavailable, "read keystore sidecar: stream did not contain valid UTF-8");
  auto parsed = parse_sidecar(text);
  if (!parsed) return key_error(KeyErrorKind::Locked, "keystore sidecar is unreadable: " + parsed.error_text());
  return std::move(parsed).value();
}

Result<std::string> serialize_sidecar(const Sidecar& sidecar) {
  OJson doc = OJson::object();
  doc["version"] = sidecar.version;
  doc["aead"] = sidecar.aead;
  doc["slots"] = OJson::array();
  for (const auto& s : sidecar.slots) doc["slots"].push_back(slot_json(s));
  // dump throws when a string is not valid UTF-8.
  try {
    return doc.dump(2);
  } catch (const OJson::exception& e) {
    return error(e.what());
  }
}

void sync_folder(const fs::path& dir) {
  // A path without a folder has an empty parent, which stands for the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // best effort: the rename already happened
  ::close(fd);
}

// The temporary file lies in the same folder, so the rename stays within one file system and
// replaces the old file in one step. On an earlier failure the old sidecar is untouched; a
// leftover temporary file is truncated by the next write.
KeyStatus write_sidecar_atomic(const fs::path& path, const Sidecar& sidecar) {
  auto text = serialize_sidecar(sidecar);
  if (!text) return key_error(KeyErrorKind::Unavailable, text.error_text());
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return classify_io_error(errno, "create keystore tmp");
  const char* p = text->data();
  std::size_t left = text->size();
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return classify_io_error(err, "write keystore tmp");
    }
    p += n;
    left -= std::size_t(n);
  }
  // Must come before the rename; otherwise a crash could leave the final name on a file whose
  // content never reached the disk.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return classify_io_error(err, "fsync keystore tmp");
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return classify_io_error(errno, "rename keystore");
  // The rename is durable only once the folder's entry is on disk.
  sync_folder(path.parent_path());
  return key_ok();
}

}  // namespace nuvel::store

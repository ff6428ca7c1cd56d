// Builds the embedded asset table (format: src/assets/asset_table.hpp) from a distribution folder and
// writes it as one C++ source of constant data.
//
//   nuvel_asset_table --dist DIR --output FILE.cpp --function ns::name [--script FILE]... [--quality 0-11]
//
// --function names the `const AssetTable& ns::name()` the output defines; each --script adds the hash of a
// script the shell places into every page. The output is deterministic for the same input.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace fs = std::filesystem;
using nuvel::assets::Displacement;
using nuvel::assets::KeyHashes;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "asset table: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string compress(const std::string& data, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("Brotli compression failed");
  }
  out.resize(size);
  // The runtime trusts the table; check the round trip here, once, instead.
  std::string back(data.size(), '\0');
  char spare = 0;
  std::size_t decoded = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &decoded,
                              reinterpret_cast<uint8_t*>(back.empty() ? &spare : back.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      back != data) {
    fail("Brotli round trip failed");
  }
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) fail("SHA-256 failed");
  unsigned char base64[64];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ci(const std::string& haystack, std::string_view needle, std::size_t from) {
  auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(std::min(from, haystack.size())), haystack.end(),
                        needle.begin(), needle.end(), [](char a, char b) { return lower(a) == lower(b); });
  return it == haystack.end() ? std::string::npos : static_cast<std::size_t>(it - haystack.begin());
}

// Policy sources of a page's inline scripts (<script> elements without src), in document order.
std::vector<std::string> inline_script_sources(const std::string& html) {
  std::vector<std::string> sources;
  std::size_t at = 0;
  while ((at = find_ci(html, "<script", at)) != std::string::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = html.substr(at, tag_end - at);
    const std::size_t close = find_ci(html, "</script", tag_end + 1);
    if (close == std::string::npos) break;
    const bool external = find_ci(tag, " src=", 0) != std::string::npos ||
                          find_ci(tag, "\tsrc=", 0) != std::string::npos ||
                          find_ci(tag, "\nsrc=", 0) != std::string::npos;
    if (!external) {
      std::string source = sha256_source(html.substr(tag_end + 1, close - tag_end - 1));
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
    }
    at = close + 1;
  }
  return sources;
}

// Places every key on its own slot; answers the displacement per bucket, or nothing when this hash key
// leaves some bucket without a free pair.
std::optional<std::vector<Displacement>> place(std::uint64_t hash_key, const std::vector<std::string>& keys,
                                               std::vector<std::size_t>& slot_of_key) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t bucket_count = (n + 4) / 5;
  std::vector<KeyHashes> hashes;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    hashes.push_back(nuvel::assets::key_hashes(hash_key, keys[i]));
    buckets[hashes.back().g % bucket_count].push_back(i);
  }
  std::vector<std::uint32_t> order(bucket_count);
  for (std::uint32_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<Displacement> displacements(bucket_count, Displacement{0, 0});
  std::vector<bool> taken(n, false);
  std::vector<std::uint64_t> tried(n, 0);
  std::uint64_t generation = 0;
  slot_of_key.assign(keys.size(), 0);
  for (std::uint32_t b : order) {
    if (buckets[b].empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        bool fits = true;
        for (std::size_t key : buckets[b]) {
          const std::uint32_t slot = nuvel::assets::displaced_index(hashes[key], {d1, d2}, n);
          if (taken[slot] || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
        }
        if (!fits) continue;
        for (std::size_t key : buckets[b]) {
          const std::uint32_t slot = nuvel::assets::displaced_index(hashes[key], {d1, d2}, n);
          taken[slot] = true;
          slot_of_key[key] = slot;
        }
        displacements[b] = Displacement{d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return displacements;
}

// C++ string literal of arbitrary bytes; octal escapes are always three digits, so no digit that
// follows can extend them.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 120) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      line += 4;
    }
  }
  return out + "\"";
}

std::string view_of(std::string_view bytes) {
  return "std::string_view(" + literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

std::string hash_list(const std::string& name, const std::vector<std::string>& sources, std::ostringstream& out) {
  if (sources.empty()) return "std::span<const std::string_view>{}";
  out << "constexpr std::string_view " << name << "[] = {";
  for (const std::string& s : sources) out << view_of(s) << ", ";
  out << "};\n";
  return "std::span<const std::string_view>(" + name + ")";
}

std::string displacement_array(const std::string& name, const std::vector<Displacement>& d, std::ostringstream& out) {
  out << "constexpr Displacement " << name << "[] = {";
  for (std::size_t i = 0; i < d.size(); ++i)
    out << (i % 8 == 0 ? "\n    " : " ") << "{" << d[i].d1 << "u, " << d[i].d2 << "u},";
  out << "\n};\n";
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dist, output, function;
  std::vector<std::string> scripts;
  int quality = BROTLI_MAX_QUALITY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--dist")
      dist = value;
    else if (arg == "--output")
      output = value;
    else if (arg == "--function")
      function = value;
    else if (arg == "--script")
      scripts.push_back(value);
    else if (arg == "--quality")
      quality = std::stoi(value);
    else
      fail("unknown option " + arg);
  }
  if (dist.empty() || output.empty() || function.empty()) fail("--dist, --output and --function are required");
  const std::size_t split = function.rfind("::");
  if (split == std::string::npos) fail("--function must be qualified (ns::name)");

  if (!fs::is_regular_file(fs::path(dist) / "index.html")) {
    fail(dist + "/index.html not found: the web UI is not built. Run `make web` (or `npm run build` in web/) first.");
  }

  // Keys in byte order, so the same folder always gives the same table.
  std::map<std::string, fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    files.emplace("/" + fs::relative(item.path(), dist).generic_string(), item.path());
  }
  std::vector<std::string> keys;
  for (const auto& [key, path] : files) keys.push_back(key);

  std::vector<std::string> script_hashes;
  for (const std::string& script : scripts) script_hashes.push_back(sha256_source(read_file(script)));
  std::sort(script_hashes.begin(), script_hashes.end());
  script_hashes.erase(std::unique(script_hashes.begin(), script_hashes.end()), script_hashes.end());

  std::vector<std::string> pages;
  std::vector<std::vector<std::string>> page_sources;
  for (const auto& [key, path] : files) {
    if (!key.ends_with(".html")) continue;
    pages.push_back(key);
    page_sources.push_back(inline_script_sources(read_file(path)));
  }

  // One hash key must place both maps; a fixed seed sequence keeps the choice reproducible.
  std::uint64_t seed = 0x6e7576656c617373ULL;
  std::uint64_t hash_key = 0;
  std::vector<std::size_t> entry_slots, page_slots;
  std::optional<std::vector<Displacement>> displacements, page_displacements;
  for (int attempt = 0; attempt < 64 && !(displacements && page_displacements); ++attempt) {
    seed += 0x9e3779b97f4a7c15ULL;  // splitmix64
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    hash_key = z ^ (z >> 31);
    displacements = place(hash_key, keys, entry_slots);
    page_displacements = displacements ? place(hash_key, pages, page_slots) : std::nullopt;
  }
  if (!displacements || !page_displacements) fail("no hash key places every key");

  std::ostringstream body;
  body << "// Generated by nuvel_asset_table from the distribution folder. Do not edit.\n"
       << "#include \"assets/asset_table.hpp\"\n\n"
       << "namespace {\n\nusing nuvel::assets::AssetEntry;\nusing nuvel::assets::Displacement;\n"
       << "using nuvel::assets::PageHashes;\n\n";
  const std::string disp = displacement_array("DISPLACEMENTS", *displacements, body);
  const std::string page_disp = displacement_array("PAGE_DISPLACEMENTS", *page_displacements, body);

  std::vector<std::string> entry_by_slot(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string data = read_file(files.at(keys[i]));
    if (data.size() > 0xffffffffu) fail(keys[i] + " is larger than 4 GiB");
    entry_by_slot[entry_slots[i]] = "    {" + view_of(keys[i]) + ",\n     " + view_of(compress(data, quality)) +
                                    ",\n     " + std::to_string(data.size()) + "u},\n";
  }
  body << "constexpr AssetEntry ENTRIES[] = {\n";
  for (const std::string& entry : entry_by_slot) body << entry;
  body << "};\n";

  const std::string scripts_list = hash_list("SCRIPT_HASHES", script_hashes, body);
  std::vector<std::string> page_by_slot(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string list = hash_list("PAGE_HASHES_" + std::to_string(i), page_sources[i], body);
    page_by_slot[page_slots[i]] = "    {" + view_of(pages[i]) + ", " + list + "},\n";
  }
  body << "constexpr PageHashes PAGES[] = {\n";
  for (const std::string& page : page_by_slot) body << page;
  body << "};\n\n";

  char key_text[32];
  std::snprintf(key_text, sizeof key_text, "0x%016llxULL", static_cast<unsigned long long>(hash_key));
  body << "constinit const nuvel::assets::AssetTable TABLE(" << key_text << ", " << disp << ", ENTRIES, "
       << scripts_list << ", " << page_disp << ", PAGES);\n\n}  // namespace\n\n"
       << "namespace " << function.substr(0, split) << " {\nconst nuvel::assets::AssetTable& "
       << function.substr(split + 2) << "();\n}\n\n"
       << "const nuvel::assets::AssetTable& " << function << "() { return TABLE; }\n";

  const fs::path temporary = output + ".tmp";
  fs::create_directories(fs::path(output).parent_path());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << body.str();
    if (!out.flush()) fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, output);
  return 0;
}

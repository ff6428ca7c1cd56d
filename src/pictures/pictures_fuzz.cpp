// Fuzz target for everything that parses outside bytes before a picture is trusted: the kind
// recognisers, the decoders' headers (through metadata and conversion), the "natt" address decoding and the
// download's address parsing. With libFuzzer (NUVEL_LIBFUZZER) the engine drives it; otherwise it
// builds as a replay driver: the files or folders named on the command line, else built-in seeds,
// each followed by a fixed number of seeded mutations, so a CI run is short and repeatable.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "pictures/convert.hpp"
#include "pictures/kinds.hpp"
#include "pictures/metadata.hpp"
#include "pictures/natt.hpp"
#include "remote_image/remote_image.hpp"

// The HEVC encoder that makes the HEIC fixtures keeps a few blocks for the life of the process, and
// the AV1 decoder drops a few small ones when a damaged picture stops it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\nleak:libdav1d\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto kind = nuvel::pictures::picture_kind(bytes);
  auto stored = nuvel::pictures::sniff_image_kind(bytes);
  if (stored && kind != stored) std::abort();  // the stored kind always wins
  (void)nuvel::pictures::image_meta_for_bytes(bytes);
  (void)nuvel::pictures::convert_picture(bytes, {64, 80});
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto path = nuvel::pictures::natt_path_of("natt://localhost/" + text)) {
    if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) std::abort();
    (void)nuvel::pictures::natt_content_type(*path);
  }
  (void)nuvel::remote_image::parse_ip(text);
  (void)nuvel::remote_image::web_address_for(text, [](const nuvel::remote_image::IpAddress&) { return false; });
  return 0;
}

#ifndef NUVEL_LIBFUZZER
#include "pictures/test_convertible.hpp"
#include "pictures/test_pictures.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> builtin_seeds() {
  using namespace nuvel::pictures::testing;
  auto px = [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 3> {
    return {std::uint8_t(x * 40), std::uint8_t(y * 40), 7};
  };
  auto see_through = [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    return {std::uint8_t(x * 40), std::uint8_t(y * 40), 7, std::uint8_t(x * 60)};
  };
  return {
      png_of(5, 3, px),
      jpeg_of(9, 7, px),
      gif_of(
          4, 4, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 == 0; }, 6, 6, 1, 1),
      webp_of(6, 5, px),
      text_bytes("<svg xmlns='http://www.w3.org/2000/svg'><rect/></svg>"),
      text_bytes(std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\0\0\0", 18)),
      text_bytes(std::string("\0\0\0\x18"
                             "ftypmif1\0\0\0\0avifheic",
                             24)),
      text_bytes("%2Fhome%2Fa%20b%2Fimg.PNG?x=1"),
      text_bytes("http://[::ffff:10.0.0.1]:80/a.png"),
      tiff_of(5, 4, see_through, true, COMPRESSION_LZW),
      bmp_file([] {
        BmpLayout s = bmp_layout(3, 2, 8, 1);
        s.between = {0, 0, 255, 0, 255, 0, 0, 0};
        s.pixels = {3, 1, 0, 0, 0, 2, 1, 1, 2, 0, 1};
        return s;
      }()),
      heif_of(16, 8, see_through, true, heif_compression_HEVC),
  };
}

Bytes mutate(Bytes b, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 3), byte(0, 255);
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    switch (op(rng)) {
      case 0:
        if (!b.empty()) b[rng() % b.size()] = std::uint8_t(byte(rng));
        break;
      case 1:
        if (!b.empty()) b.resize(rng() % b.size());
        break;
      case 2:
        b.insert(b.begin() + std::ptrdiff_t(b.empty() ? 0 : rng() % b.size()), std::uint8_t(byte(rng)));
        break;
      default:
        if (b.size() > 4) {
          std::size_t at = rng() % (b.size() - 4);
          for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = 0xFF;  // large sizes in headers
        }
    }
  }
  return b;
}

}  // namespace

// Usage: pictures_fuzz [--runs=N] [file or folder ...]
int main(int argc, char** argv) {
  int runs = 200;
  std::vector<Bytes> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::atoi(arg.c_str() + 7);
      continue;
    }
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(arg);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (inputs.empty()) inputs = builtin_seeds();
  std::mt19937 rng(20261216);
  std::size_t count = 0;
  for (const auto& seed : inputs) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    ++count;
    for (int r = 0; r < runs; ++r) {
      Bytes m = mutate(seed, rng);
      LLVMFuzzerTestOneInput(m.data(), m.size());
      ++count;
    }
  }
  std::cout << "pictures_fuzz: " << count << " inputs, no fault\n";
  return 0;
}
#endif

#pragma once
// The `main` of a fuzz target when libFuzzer is not driving it: every file named on the command line
// (folders are read file by file, in name order) is run as it is, then `--runs=N` seeded mutations of
// each, so a run is short and the same every time. Include it at the end of a target after its
// LLVMFuzzerTestOneInput.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace nuvel::fuzz_replay {

using Bytes = std::vector<std::uint8_t>;

inline Bytes mutate(Bytes b, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 4), byte(0, 255);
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
      case 3:
        if (b.size() > 4) {
          std::size_t at = rng() % (b.size() - 4);
          for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = 0xFF;  // sizes and counts at their largest
        }
        break;
      default:
        if (b.size() > 1) {
          std::size_t at = rng() % b.size(), len = 1 + rng() % std::min<std::size_t>(16, b.size() - at);
          b.insert(b.begin() + std::ptrdiff_t(rng() % b.size()), b.begin() + std::ptrdiff_t(at),
                   b.begin() + std::ptrdiff_t(at + len));
        }
    }
  }
  return b;
}

inline int replay_main(const char* name, int argc, char** argv) {
  int runs = 100;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::atoi(arg.c_str() + 7);
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> found;
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) found.push_back(e.path());
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << name << ": no corpus given\n";
    return 2;
  }
  std::mt19937 rng(20261216);
  std::size_t count = 0;
  // NUVEL_FUZZ_LAST names a file that holds each input before it runs, so a crash or a hang can be kept.
  const char* last = std::getenv("NUVEL_FUZZ_LAST");
  auto keep = [last](const Bytes& b) {
    if (!last) return;
    std::ofstream out(last, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    Bytes seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    keep(seed);
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    ++count;
    for (int r = 0; r < runs; ++r) {
      Bytes m = mutate(seed, rng);
      keep(m);
      LLVMFuzzerTestOneInput(m.data(), m.size());
      ++count;
    }
  }
  std::cout << name << ": " << files.size() << " corpus files, " << count << " inputs, no fault\n";
  return 0;
}

}  // namespace nuvel::fuzz_replay

#define NUVEL_FUZZ_REPLAY_MAIN(name) \
  int main(int argc, char** argv) { return nuvel::fuzz_replay::replay_main(name, argc, argv); }

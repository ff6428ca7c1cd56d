// Pictures: the "natt" answer for a 2 MB picture served from the decrypted-picture cache and from
// disk (read, open, cache), against a bare copy of 2 MB and a bare read of the sealed file; and the
// metadata of a 12-megapixel JPEG, against hashing the same bytes (the part every answer pays).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "attachcrypt/plaintext_cache.hpp"
#include "attachments/sealed_file.hpp"
#include "path_guard/path_guard.hpp"
#include "pictures/metadata.hpp"
#include "pictures/natt.hpp"
#include "pictures/test_pictures.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Recorder : benchmark::ConsoleReporter {
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string encode(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += std::isalnum(c) ? std::string(1, char(c)) : std::string(buf);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = fs::temp_directory_path() / ("nuvel-pictures-bench-" + std::to_string(::getpid()));
  fs::path data = root / "data";
  fs::create_directories(data);
  data = fs::canonical(data);
  nuvel::store::KeyBytes key;
  key.fill(42);
  nuvel::path_guard::PathGuard guard(data);

  Bytes picture(2 * 1024 * 1024);
  std::mt19937 rng(7);
  for (auto& b : picture) b = std::uint8_t(rng());
  fs::path file = data / "ws" / "attachments" / "doc" / "big.png";
  if (!nuvel::attachments::encrypt_to_disk(file, picture, key).ok()) return 1;
  const std::string uri = "natt://localhost/" + encode(file.string());

  auto jpeg = nuvel::pictures::testing::jpeg_of(4000, 3000, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 3>{std::uint8_t(x * 7 / 100), std::uint8_t(y * 11 / 100),
                                       std::uint8_t((x ^ y) & 0xFF)};
  });

  benchmark::RegisterBenchmark("natt/cached", [&](benchmark::State& state) {
    (void)nuvel::pictures::serve_natt(uri, key, guard);
    for (auto _ : state) benchmark::DoNotOptimize(nuvel::pictures::serve_natt(uri, key, guard));
  });
  benchmark::RegisterBenchmark("copy/2MB", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Bytes(picture));
  });
  benchmark::RegisterBenchmark("natt/uncached", [&](benchmark::State& state) {
    for (auto _ : state) {
      nuvel::attachcrypt::clear_attach_cache();
      benchmark::DoNotOptimize(nuvel::pictures::serve_natt(uri, key, guard));
    }
  });
  benchmark::RegisterBenchmark("read/sealed", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nuvel::attachments::read_file_at(AT_FDCWD, file.string()));
  });
  benchmark::RegisterBenchmark("metadata/jpeg12mp", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nuvel::pictures::image_meta_for_bytes(jpeg));
  });
  benchmark::RegisterBenchmark("sha256/jpeg12mp", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nuvel::attachments::sha256_hex(jpeg));
  });

  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::printf("\nnatt, 2 MB picture; metadata, 4000 x 3000 JPEG of %zu bytes (ratio: lower is better):\n", jpeg.size());
  const std::pair<const char*, const char*> pairs[] = {
      {"natt/cached", "copy/2MB"}, {"natt/uncached", "read/sealed"}, {"metadata/jpeg12mp", "sha256/jpeg12mp"}};
  for (const auto& [subject, baseline] : pairs) {
    auto s = recorder.ns.find(subject), b = recorder.ns.find(baseline);
    if (s == recorder.ns.end() || b == recorder.ns.end() || b->second <= 0) continue;
    std::printf("  %-20s %12.1f us   %-16s %12.1f us   ratio %.1fx\n", subject, s->second / 1000, baseline,
                b->second / 1000, s->second / b->second);
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(root, ec);
}

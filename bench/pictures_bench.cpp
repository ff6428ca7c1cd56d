// Pictures: the "natt" answer for a 2 MB picture served from the decrypted-picture cache and from
// disk (read, open, cache), against a bare copy of 2 MB and a bare read of the sealed file; and the
// metadata of a 12-megapixel JPEG, against hashing the same bytes (the part every answer pays).
// Then the table's rows for big pictures: narrowing a 6000 x 4000 camera JPEG and 8000 x 8000 JPEG
// and PNG pictures to the policy width, against vipsthumbnail on the same file (when it is
// installed), and the peak memory a 64-megapixel picture adds while it is narrowed, against its
// narrowed bitmap. Every picture is made here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "attachcrypt/plaintext_cache.hpp"
#include "attachments/sealed_file.hpp"
#include "path_guard/path_guard.hpp"
#include "pictures/convert.hpp"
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

// Something like a photo: smooth light across the frame with fine grain, so the encoders work as
// they would on a camera's picture.
std::array<std::uint8_t, 3> photo(std::uint32_t x, std::uint32_t y) {
  std::uint32_t grain = (x * 2654435761u ^ y * 2246822519u) >> 27;
  return {std::uint8_t((x / 40 + y / 60) % 200 + grain), std::uint8_t((x / 25) % 180 + 40 + grain),
          std::uint8_t((y / 30) % 160 + 60 + grain)};
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of five runs.
template <typename F>
double median_ms(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

std::string on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "";
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

bool run_quietly(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double status_mb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;
  return 0;
}

// Run in a fresh process (this program again) so that nothing freed before lingers in its heap:
// how far narrowing the picture in `file` raises the peak resident memory above what it had.
int print_added_peak(const char* file) {
  std::ifstream in(file, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double before = status_mb("VmRSS");
  if (!nuvel::pictures::convert_picture(bytes, {2000, 90})) return 1;
  std::printf("%.2f\n", status_mb("VmHWM") - before);
  return 0;
}

// For a profiler: narrows the picture in `file` a few times and prints each time.
int print_narrow_times(const char* file) {
  std::ifstream in(file, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!nuvel::pictures::convert_picture(bytes, {2000, 90})) return 1;
    std::printf("%.0f ms\n", ms_since(start));
  }
  return 0;
}

double added_peak_mb(const fs::path& file) {
  std::error_code ec;
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return -1;
  std::string command = "'" + self + "' --added-peak '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  double mb = -1;
  if (std::fscanf(pipe, "%lf", &mb) != 1) mb = -1;
  ::pclose(pipe);
  return mb;
}

}  // namespace

// The big pictures of the rows below, written into a folder for the benchmark run in the program.
int write_big_pictures(const fs::path& folder) {
  const std::pair<const char*, Bytes> files[] = {
      {"camera-6000x4000.jpg", nuvel::pictures::testing::jpeg_of(6000, 4000, photo)},
      {"big-8000x8000.jpg", nuvel::pictures::testing::jpeg_of(8000, 8000, photo)},
      {"big-8000x8000.png", nuvel::pictures::testing::png_of(8000, 8000, photo)},
  };
  for (const auto& [name, bytes] : files) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--added-peak") return print_added_peak(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--narrow") return print_narrow_times(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--write-big-pictures") return write_big_pictures(argv[2]);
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

  // ---- Big pictures narrowed to the policy width.
  const nuvel::pictures::ConvertOptions policy{2000, 90};
  const std::string vips = on_path("vipsthumbnail");
  struct Big {
    const char* what;
    Bytes bytes;
    const char* ext;
  };
  std::vector<Big> bigs;
  bigs.push_back({"6000 x 4000 camera JPEG", nuvel::pictures::testing::jpeg_of(6000, 4000, photo), "jpg"});
  bigs.push_back({"8000 x 8000 JPEG", nuvel::pictures::testing::jpeg_of(8000, 8000, photo), "jpg"});
  bigs.push_back({"8000 x 8000 PNG", nuvel::pictures::testing::png_of(8000, 8000, photo), "png"});
  for (const auto& big : bigs) {
    double figure = median_ms([&] { return bool(nuvel::pictures::convert_picture(big.bytes, policy)); });
    fs::path in = root / (std::string("big.") + big.ext), out = root / "thumb.jpg";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(big.bytes.data()), std::streamsize(big.bytes.size()));
    double anchor = vips.empty() ? -1 : median_ms([&] {
      return run_quietly(vips, {in.string(), "-s", "2000x", "-o", out.string() + "[Q=90]"});
    });
    if (anchor > 0)
      std::printf(
          "row: narrow a %s (%.1f MB) to 2000 wide: figure %.0f ms, anchor %.0f ms (vipsthumbnail, same file), ratio "
          "%.2f\n",
          big.what, double(big.bytes.size()) / 1e6, figure, anchor, figure / anchor);
    else
      std::printf(
          "row: narrow a %s (%.1f MB) to 2000 wide: figure %.0f ms, anchor none (vipsthumbnail is not installed)\n",
          big.what, double(big.bytes.size()) / 1e6, figure);
  }
  // 8000 x 8000 is 64 megapixels; narrowed, 2000 x 2000 of 4 bytes each.
  const double scaled_mb = 2000.0 * 2000 * 4 / (1024 * 1024);
  for (std::size_t i = 1; i < bigs.size(); ++i) {
    fs::path in = root / (std::string("peak.") + bigs[i].ext);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(bigs[i].bytes.data()), std::streamsize(bigs[i].bytes.size()));
    double added = added_peak_mb(in);
    std::printf(
        "row: peak memory added narrowing a 64-megapixel %s: figure %.1f MB, anchor %.1f MB (its narrowed bitmap), "
        "ratio %.2f\n",
        i == 1 ? "JPEG" : "PNG", added, scaled_mb, added / scaled_mb);
  }

  std::error_code ec;
  fs::remove_all(root, ec);
}

// The updater's costs on a 64 MiB package, each against a baseline in the same run: verifying a
// prehashed signature against plainly reading the file, and a whole download (fetch over loopback,
// staged write, verification) against the same fetch into nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "store/test_support.hpp"
#include "updater/http.hpp"
#include "updater/test_server.hpp"
#include "updater/test_signing.hpp"
#include "updater/updater.hpp"

namespace {

using namespace nuvel::updater;

constexpr std::size_t PACKAGE_BYTES = std::size_t(64) << 20;

// timed stores the means and main reads them to print its rows. A benchmark left out by a filter
// leaves no entry, so main asks with count() before it uses one.
std::map<std::string, double> SECONDS;  // mean seconds per run, by name

struct Fixture {
  testing::SigningKey signer;
  testing::LoopbackServer server;
  std::string dir, package_path, package;

  Fixture() {
    dir = *nuvel::store::make_test_dir();
    package.resize(PACKAGE_BYTES);
    // Fills the package with a fixed pattern, the same in each run: byte 0 is 0, and byte 1 is
    // 2654435761 >> 13 = 324027, whose low eight bits are 187.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = char((i * 2654435761u) >> 13);
    package_path = dir + "/package";
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before anything reads it.
    std::ofstream(package_path, std::ios::binary) << package;
    std::ofstream(dir + "/nuvel", std::ios::binary) << "old program";
    server.serve("/package", package);
    // Describes the package the way the updater expects to find it: under this machine's platform
    // name, with the address on the loopback server and a signature over the same bytes that are
    // served. Version 9.0.0 is above the 1.0.0 in options(), so a check has something newer to
    // offer.
    nlohmann::json manifest = {
        {"version", "9.0.0"},
        {"platforms",
         {{std::string(this_platform()),
           {{"url", server.url("/package")}, {"signature", signer.signature_setting(testing::bytes_of(package))}}}}},
        {"size", package.size()}};
    server.serve("/latest.json", manifest.dump());
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  Options options() const {
    Options o;
    o.endpoint = server.url("/latest.json");
    o.public_key = signer.public_key_setting();
    o.current_version = "1.0.0";
    o.target = dir + "/nuvel";
    // The test server speaks plain HTTP on the loopback interface, which the updater has to be
    // told to accept.
    o.allow_loopback_http = true;
    return o;
  }
};

// Built on first use and shared by the benchmarks. Each of them calls it before its timed loop, so
// making and signing 64 MiB is in no figure. The directory is removed when the static is destroyed
// at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Times each run itself, beside the library's own clock, because main needs the means after the
// benchmarks have finished. `run` returns false on failure, which marks the benchmark as skipped
// with an error.
template <class Run>
void timed(benchmark::State& state, const char* name, Run run) {
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!run()) state.SkipWithError("the run failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(PACKAGE_BYTES));
  // With no completed run there is no entry, which avoids a division by zero and makes main leave
  // the row out.
  if (runs) SECONDS[name] = total / runs;
}

void BM_ReadFile(benchmark::State& state) {
  auto& f = fixture();
  std::vector<char> buffer(1 << 20);
  timed(state, "read", [&] {
    int fd = ::open(f.package_path.c_str(), O_RDONLY | O_CLOEXEC);
    // Reads in pieces of 1 MiB until read returns 0 at the end of the file or a negative number on
    // an error. If the open failed, the first read fails too, the loop ends at once and the run
    // reports false.
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    return fd >= 0;
  });
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_VerifyPrehashed(benchmark::State& state) {
  auto& f = fixture();
  // The key and the signature are parsed before the timed runs, so the figure is verify_file
  // alone.
  auto key = *parse_public_key(f.signer.public_key_file());
  auto signature = *parse_signature(f.signer.signature_file(testing::bytes_of(f.package)));
  timed(state, "verify", [&] { return verify_file(key, signature, f.package_path).ok(); });
}
BENCHMARK(BM_VerifyPrehashed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FetchIntoNothing(benchmark::State& state) {
  auto& f = fixture();
  FetchOptions options{.max_bytes = 0, .timeout_seconds = 0, .allow_loopback_http = true, .user_agent = ""};
  timed(state, "fetch", [&] {
    // The receiver drops each piece and returns a good status, so the transfer goes on to the end
    // and costs only the fetch.
    return fetch(f.server.url("/package"), options,
                 [](std::span<const std::uint8_t>, std::optional<std::uint64_t>) { return nuvel::Status{}; })
        .ok();
  });
}
BENCHMARK(BM_FetchIntoNothing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Download(benchmark::State& state) {
  auto& f = fixture();
  Updater updater(f.options());
  // The check fetches the manifest before the clock starts, so only the download is timed. If it
  // fails, the skipped state keeps the loop from running, and no "download" mean is stored.
  if (!updater.check()) state.SkipWithError("the check failed");
  timed(state, "download", [&] { return updater.download([](std::uint64_t, std::optional<std::uint64_t>) {}).ok(); });
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Goals: verifying a package within a second (hashing is the work), and a download little more
  // than its fetch (the staged write and one hash).
  auto row = [](const char* what, const char* a, const char* b, const char* anchor, const char* goal, bool met) {
    std::printf("row: updater, %s of 64 MiB: figure %.1f ms, anchor %.1f ms (%s), ratio %.2f; goal %s: %s\n", what,
                SECONDS[a] * 1e3, SECONDS[b] * 1e3, anchor, SECONDS[a] / SECONDS[b], goal, met ? "met" : "MISSED");
  };
  if (SECONDS.count("verify") && SECONDS.count("read"))
    row("verify", "verify", "read", "a plain read", "\u2264 1 s", SECONDS["verify"] <= 1.0);
  // This goal is relative, unlike the fixed second for verifying: a fetch of 100 ms allows a
  // download of 150 ms.
  if (SECONDS.count("download") && SECONDS.count("fetch"))
    row("download (fetch, stage, verify)", "download", "fetch", "the fetch alone", "\u2264 1.5\u00D7",
        SECONDS["download"] <= 1.5 * SECONDS["fetch"]);
  return 0;
}

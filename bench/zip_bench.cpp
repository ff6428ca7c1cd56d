// Zip extraction throughput (unpacked MB/s) of extract_zip_in against `bsdtar -x` on the same
// archive in the same run: deflate entries (libarchive inside both) and deflate64 entries (our own
// decoder; bsdtar cannot read those and is skipped for them). Without bsdtar installed only our
// figures are printed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "path_guard/path_guard.hpp"
#include "zip/extract.hpp"
#include "zip/test_zip_writer.hpp"

namespace fs = std::filesystem;
using nuvel::zip::testing::TestEntry;

// POSIX leaves it to the program to declare this variable; run_bsdtar hands it on so that the
// child gets the same environment.
extern char** environ;

namespace {

// 64 files of 1 MiB make 64 MiB unpacked per archive. Of the five rounds only the fastest counts,
// which keeps a round slowed by other work on the machine out of the result.
constexpr int FILES = 64;
constexpr std::size_t FILE_BYTES = 1 << 20;
constexpr int ROUNDS = 5;

// The same seed gives the same text in each run, so the archives stay comparable. Words are added
// until the length is reached, and the last one is cut to fit exactly n bytes.
std::string note_text(std::size_t n, unsigned seed) {
  static const char* words[] = {"page", "note", "the", "garden", "of", "nested", "markdown", "list", "and", "link"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 10];
    s += (rng() % 12 == 0) ? '\n' : ' ';
  }
  s.resize(n);
  return s;
}

// Deflate64 made of stored blocks and long matches, so our decoder's both paths are measured.
std::string deflate64_of(const std::string& text, std::string& expected) {
  nuvel::zip::testing::Deflate64Writer w;
  std::size_t at = 0;
  while (at < text.size()) {
    // Each turn stores up to 32 KiB of the text and then covers the next 32 KiB with one match
    // reaching back 32768 bytes, so that part repeats the stored one. A 1 MiB text becomes 16
    // stored pieces and 16 matches. The unpacked result has the text's length but not its content,
    // which is why the writer's `expected` is handed back.
    std::size_t n = std::min<std::size_t>(32768, text.size() - at);
    w.stored(false, text.substr(at, n));
    at += n;
    if (at < text.size()) {
      w.block_header(false, 1);
      std::uint32_t len = std::uint32_t(std::min<std::size_t>(32768, text.size() - at));
      w.fixed_match(len, 32768);
      w.end_fixed();
      at += len;
    }
  }
  // The blocks above are all marked as not final, so an empty final block ends the stream.
  w.block_header(true, 1);
  w.end_fixed();
  expected = w.expected;
  return w.done();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Looks only in these three directories, not along PATH, and returns an empty string when none
// holds an executable bsdtar.
std::string find_bsdtar() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / "bsdtar";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

bool run_bsdtar(const std::string& bsdtar, const std::string& archive, const std::string& dest) {
  std::vector<std::string> args = {bsdtar, "-x", "-f", archive, "-C", dest};
  std::vector<char*> argv;
  // The pointers lead into the strings in `args`, so that vector must stay unchanged and alive
  // until the spawn. The list ends with a null pointer, as the call requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, bsdtar.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waits for the child to end, so the caller's time covers starting the process and the whole
  // extraction. A child ended by a signal counts as a failure, just like a nonzero exit status.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Timing {
  // Starts higher than a real round could take, so the first measurement replaces it.
  double best = 1e9;
};

}  // namespace

int main() {
  const char* base = std::getenv("NUVEL_TEST_TMP");
  fs::path root =
      fs::path(base && *base ? base : fs::temp_directory_path().string()) / ("zip-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  // canonical needs an existing path, so the directory is created first. The guard and the paths
  // below then use the same root with symbolic links resolved.
  root = fs::canonical(root);
  nuvel::path_guard::PathGuard guard(root);

  std::vector<TestEntry> deflate_entries, d64_entries;
  for (int i = 0; i < FILES; ++i) {
    std::string text = note_text(FILE_BYTES, unsigned(i));
    std::string expected;
    std::string packed64 = deflate64_of(text, expected);
    deflate_entries.emplace_back("notes/" + std::to_string(i) + ".md", text, nuvel::zip::DEFLATE);
    d64_entries.emplace_back("notes/" + std::to_string(i) + ".md", expected, nuvel::zip::DEFLATE64, packed64);
  }
  // Deflate has to come first: its best time is kept in deflate_seconds and serves as the anchor
  // for deflate64.
  const std::pair<const char*, std::vector<TestEntry>*> archives[] = {{"deflate", &deflate_entries},
                                                                      {"deflate64", &d64_entries}};
  std::string bsdtar = find_bsdtar();
  if (bsdtar.empty()) std::printf("bsdtar is not installed: its baseline is skipped\n");

  double deflate_seconds = 0;
  for (const auto& [label, entries] : archives) {
    fs::path archive = root / (std::string(label) + ".zip");
    std::ofstream(archive, std::ios::binary) << nuvel::zip::testing::make_zip(*entries);
    std::uint64_t bytes = 0;
    for (auto& e : *entries) bytes += e.content.size();
    Timing ours, theirs;
    bool bsdtar_ok = !bsdtar.empty() && std::string(label) == "deflate";
    for (int round = 0; round < ROUNDS; ++round) {
      fs::path dest = root / "ours";
      // Last round's output is deleted before the clock starts, so a round neither pays for the
      // removal nor writes over old files.
      fs::remove_all(dest);
      auto t0 = std::chrono::steady_clock::now();
      auto done = nuvel::zip::extract_zip_in(guard, archive.string(), dest.string());
      ours.best = std::min(ours.best, seconds_since(t0));
      if (!done) {
        std::printf("extract_zip_in failed: %s\n", done.error_text().c_str());
        return 1;
      }
      if (bsdtar_ok) {
        fs::path theirs_dest = root / "bsdtar";
        fs::remove_all(theirs_dest);
        // bsdtar's -C needs a directory that exists, so it is made before the clock starts.
        fs::create_directories(theirs_dest);
        auto t1 = std::chrono::steady_clock::now();
        // One failure turns bsdtar off for the remaining rounds and for both printed comparisons.
        bsdtar_ok = run_bsdtar(bsdtar, archive.string(), theirs_dest.string());
        theirs.best = std::min(theirs.best, seconds_since(t1));
      }
    }
    double mb = double(bytes) / (1 << 20);
    std::printf("%-10s %3d entries, %6.1f MiB unpacked: extract_zip_in %7.1f MiB/s", label, FILES, mb, mb / ours.best);
    if (bsdtar_ok)
      std::printf(", bsdtar -x %7.1f MiB/s (ours at %.2fx its speed)", mb / theirs.best, theirs.best / ours.best);
    std::printf("\n");
    // Goal: at least as fast as bsdtar on what both read, within a fifth; deflate64, which only we
    // read, at least half the speed of our own deflate.
    if (bsdtar_ok) {
      // A ratio of times, so lower is better for us: 100 ms against 80 ms gives 1.25 and just
      // meets the goal.
      double ratio = ours.best / theirs.best;
      std::printf(
          "row: zip extraction, deflate, %.1f MiB: figure %.1f ms, anchor %.1f ms (bsdtar -x), ratio %.2f;"
          " goal \u2264 1.25\u00D7: %s\n",
          mb, ours.best * 1e3, theirs.best * 1e3, ratio, ratio <= 1.25 ? "met" : "MISSED");
    }
    if (std::string(label) == "deflate")
      deflate_seconds = ours.best;
    else if (deflate_seconds > 0) {
      double ratio = ours.best / deflate_seconds;
      std::printf(
          "row: zip extraction, deflate64, %.1f MiB: figure %.1f ms, anchor %.1f ms (our deflate), ratio %.2f;"
          " goal \u2264 2\u00D7: %s\n",
          mb, ours.best * 1e3, deflate_seconds * 1e3, ratio, ratio <= 2.0 ? "met" : "MISSED");
    }
  }
  fs::remove_all(root);
  return 0;
}

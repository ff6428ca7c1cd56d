// A child process appends in a loop and is killed at random moments; after each kill the store
// must open and hold every append that was answered, whole, with its outbox rows, and no torn row.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "store/schema.hpp"
#include "store/test_support.hpp"
#include "update_log/update_log.hpp"

namespace nuvel::update_log {
namespace {

using store::Db;

constexpr int ROUNDS = 12;

std::array<std::uint8_t, 32> test_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 7 + 1);
  return key;
}

// Batch n has n % 3 + 1 rows; row i is: n (8 bytes), i (1 byte), then a filler whose length and
// bytes both follow from n and i, so a torn or mixed-up row cannot pass the check.
std::size_t batch_rows(std::uint64_t n) { return std::size_t(n % 3 + 1); }
Bytes make_row(std::uint64_t n, std::uint8_t i) {
  Bytes b;
  for (int k = 0; k < 8; ++k) b.push_back(std::uint8_t(n >> (8 * k)));
  b.push_back(i);
  std::size_t filler = std::size_t(n % 200) + 1 + i * 50;
  for (std::size_t k = 0; k < filler; ++k) b.push_back(std::uint8_t(n * 31 + i + k));
  return b;
}
std::uint64_t row_counter(const Bytes& b) {
  std::uint64_t n = 0;
  for (int k = 0; k < 8 && k < int(b.size()); ++k) n |= std::uint64_t(b[k]) << (8 * k);
  return n;
}

[[noreturn]] void child(const std::string& path, int ack_fd) {
  auto key = test_key();
  auto db = Db::open(path, key);
  if (!db) _exit(2);
  std::uint64_t n = 0;
  {
    auto q = db->prepare("SELECT update_bytes FROM doc_updates ORDER BY seq DESC LIMIT 1");
    if (!q) _exit(3);
    auto row = q->step();
    if (!row) _exit(3);
    if (*row) n = row_counter(q->blob(0));
  }
  for (;;) {
    ++n;
    std::vector<Bytes> rows;
    for (std::uint8_t i = 0; i < batch_rows(n); ++i) rows.push_back(make_row(n, i));
    AppendRequest req;
    req.doc_id = "P";
    req.outbox = true;
    for (const auto& r : rows) req.rows.push_back(Row{r, ORIGIN_LOCAL});
    auto reply = append_with(*db, req);
    if (!reply || reply->at(0) != OUTCOME_APPENDED) _exit(4);
    // Answered: from here on the append must survive.
    if (::write(ack_fd, &n, sizeof n) != sizeof n) _exit(5);
  }
}

// Reads acknowledgements until the deadline (or end of stream); returns the highest.
std::uint64_t read_acks(int fd, std::chrono::steady_clock::time_point deadline, std::uint64_t acked, bool to_eof) {
  for (;;) {
    int wait_ms = -1;
    if (!to_eof) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return acked;
      wait_ms = int(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) continue;
    std::uint64_t n = 0;
    ssize_t got = ::read(fd, &n, sizeof n);
    if (got <= 0) return acked;
    if (got == sizeof n) acked = std::max(acked, n);
  }
}

TEST(UpdateLogCrash, KilledAppendsLoseNothingAnswered) {
  auto dir = store::make_test_dir();
  ASSERT_TRUE(dir) << dir.error_text();
  const std::string path = *dir + "/nuvel.db";
  auto key = test_key();
  {
    auto db = Db::open(path, key);
    ASSERT_TRUE(db) << db.error_text();
    ASSERT_TRUE(store::create_schema(*db));
    ASSERT_TRUE(
        db->exec("INSERT INTO documents (id, title, updated_at) VALUES ('P', 'p', 0);"
                 "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('P', x'00')"));
  }

  std::mt19937 rng(20240611);
  std::uint64_t acked = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child(path, fds[1]);
    }
    ::close(fds[1]);
    // Let the child answer at least one append this round (a slow disk may take a while), then
    // kill it a random moment later, most often in the middle of another append.
    const std::uint64_t before = acked;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (acked == before && std::chrono::steady_clock::now() < give_up) {
      acked = read_acks(fds[0], std::chrono::steady_clock::now() + std::chrono::milliseconds(5), acked, false);
    }
    ASSERT_GT(acked, before) << "the child answered no append within 10 s";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 30000);
    acked = read_acks(fds[0], deadline, acked, false);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
    acked = read_acks(fds[0], deadline, acked, true);
    ::close(fds[0]);

    auto db = Db::open(path, key);
    ASSERT_TRUE(db) << db.error_text();
    ASSERT_TRUE(store::create_schema(*db));  // the open's schema step, launch pass included
    {
      auto q = db->prepare("PRAGMA integrity_check");
      ASSERT_TRUE(q && *q->step());
      EXPECT_EQ(q->text(0), "ok");
    }
    std::map<std::uint64_t, std::size_t> per_batch;
    std::vector<Bytes> log_rows;
    {
      auto q = db->prepare("SELECT update_bytes FROM doc_updates WHERE doc_id = 'P' ORDER BY seq");
      ASSERT_TRUE(q);
      while (*q->step()) {
        Bytes b = q->blob(0);
        ASSERT_GE(b.size(), 9u);
        std::uint64_t n = row_counter(b);
        EXPECT_EQ(b, make_row(n, b[8])) << "torn row of batch " << n;
        EXPECT_EQ(b[8], per_batch[n]) << "rows of batch " << n << " out of order";
        ++per_batch[n];
        log_rows.push_back(std::move(b));
      }
    }
    std::uint64_t last = per_batch.empty() ? 0 : per_batch.rbegin()->first;
    EXPECT_GE(last, acked) << "an answered append was lost in round " << round;
    EXPECT_LE(last, acked + 1) << "more than the one unanswered batch committed";
    EXPECT_EQ(per_batch.size(), last) << "a batch is missing";
    for (auto [n, count] : per_batch) EXPECT_EQ(count, batch_rows(n)) << "batch " << n << " is partial";

    // The outbox committed with the rows: the same updates, in the same order.
    std::vector<Bytes> outbox;
    {
      auto q = db->prepare("SELECT update_bytes FROM cloud_outbox WHERE doc_id = 'P' ORDER BY id");
      ASSERT_TRUE(q);
      while (*q->step()) outbox.push_back(q->blob(0));
    }
    EXPECT_EQ(outbox, log_rows);
    if (::testing::Test::HasFailure()) break;
  }
  ::testing::Test::RecordProperty("answered_appends", std::to_string(acked));
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
}

}  // namespace
}  // namespace nuvel::update_log

/*
 * Runs a command through dispatch() and turns its reply, which may come from another thread, into
 * a plain return value. The two entry points differ only in the payload type they pass on; run()
 * builds the Call, gives it a responder and blocks on that responder. Emitted events are collected
 * under a mutex, and events() returns a copy.
 */
#include "commands/test_host.hpp"

#include "commands/dispatcher.hpp"

namespace nuvel::commands {

void TestApp::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, nlohmann::json>> TestApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

namespace {

class WaitingResponder : public Responder {
 public:
  void respond(Answer a) override {
    std::lock_guard lock(mutex_);
    // Only the first answer is kept, but the count goes on rising, so a second respond() before
    // wait() returns shows up as answers == 2.
    if (count_++ == 0) answer_ = std::move(a);
    done_.notify_all();
  }
  TestAnswer wait(bool handled) {
    std::unique_lock lock(mutex_);
    // The predicate also covers an answer given before this point, as Sync commands do. After 30
    // seconds without one, answers stays 0.
    if (handled) done_.wait_for(lock, std::chrono::seconds(30), [this] { return count_ > 0; });
    TestAnswer out;
    out.handled = handled;
    out.answers = count_;
    if (answer_) out.answer = *answer_;
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int count_ = 0;                 // guarded by mutex_
  std::optional<Answer> answer_;  // guarded by mutex_
};

TestAnswer run(TestApp& app, std::string name, std::variant<Json, Bytes> payload, Headers headers) {
  auto responder = std::make_shared<WaitingResponder>();
  Call c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  c.headers = std::move(headers);
  c.responder = responder;
  c.app = &app;
  bool handled = dispatch(std::move(c));
  return responder->wait(handled);
}

}  // namespace

TestAnswer call(TestApp& app, std::string name, Json args, Headers headers) {
  return run(app, std::move(name), std::move(args), std::move(headers));
}

TestAnswer call_raw(TestApp& app, std::string name, Bytes body, Headers headers) {
  return run(app, std::move(name), std::move(body), std::move(headers));
}

}  // namespace nuvel::commands

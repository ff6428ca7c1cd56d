/*
 * Serves canned replies over a real socket. The constructor binds a listener and starts a thread
 * that accepts a connection, looks its path up in a table, writes the reply and closes. Tests fill
 * that table and read the request counts from their own threads, so both maps sit behind one mutex
 * and can change while the server runs.
 */
#pragma once
// Tests only: a plain HTTP/1.1 server on 127.0.0.1 (a free port) answering GET requests from a table
// of paths, one connection at a time, each closed after its answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace nuvel::updater::testing {

class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed port in address asks the kernel for a free one, and getsockname writes the chosen
    // port back for url() to use.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    // The flag comes first because run() ends only on seeing it, within about 20 ms when idle.
    // Closing the listener after the join keeps the thread from polling a closed descriptor.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  // send_length false: the body ends when the connection closes.
  void serve(const std::string& path, std::string body, bool send_length = true) {
    put(path, Reply{200, std::move(body), send_length, ""});
  }
  void redirect(const std::string& path, std::string location) { put(path, Reply{302, "", true, std::move(location)}); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Paths answered with 404 are counted too. The count rises before the reply is sent, so a client
  // that has its answer is already included.
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  struct Reply {
    int status;
    std::string body;
    bool send_length;
    std::string location;
  };

  void put(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }

  void run() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, std::size_t(n));
    }
    auto start = request.find(' ') + 1;
    // For "GET /a HTTP/1.1" start is 4 and the next space is at 6, which gives "/a"; a query
    // string would stay part of the path.
    std::string path = request.substr(start, request.find(' ', start) - start);
    Reply reply{404, "not here", true, ""};
    {
      std::lock_guard lock(mutex_);
      ++counts_[path];
      // Copied under the lock, so a slow send does not hold up serve() or requests().
      if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
    if (reply.send_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    std::string out = head + "\r\n" + reply.body;
    for (std::size_t sent = 0; sent < out.size();) {
      // MSG_NOSIGNAL turns a closed connection into an error; a SIGPIPE would end the test
      // process.
      ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client gave up (a refused download)
      sent += std::size_t(n);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;  // guarded by mutex_
  std::map<std::string, int> counts_;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace nuvel::updater::testing

// A loopback relay that puts a network between a station and the tests'
// PostgreSQL server, which listens on a Unix socket only: it listens on
// 127.0.0.1 (a free port), and relays each connection it accepts to the
// server's socket. Bytes going either way are held for half the chosen round
// trip before they are passed on, in the order they came, so that every
// exchange the station waits for costs the round trip a school's LAN or
// Wi-Fi would add.
//
// It counts round trips: each turn of a conversation the station starts,
// that is, each time a connection's bytes go towards the server when the
// last bytes it passed on there went towards the station (or nothing was
// passed on yet). A station that sends several statements before it reads
// any answer pays one round trip for them; one that waits for each answer
// pays one for each. A connection's start-up (its requests and the
// authentication) counts like any exchange, and so does the farewell a
// station sends as it closes a connection.
//
// One thread per direction of each connection: it reads what comes, keeps
// it with the time it is due, and passes it on when that time comes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kamo::bench {

class DelayProxy {
 public:
  // Relays to the Unix socket at `socketPath`. Check listening().
  explicit DelayProxy(std::string socketPath);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  bool listening() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // The round trip added from now on: each direction holds bytes for half
  // of it (bytes already held keep the time they were given).
  void setRoundTrip(std::chrono::microseconds rtt);

  struct Counts {
    std::int64_t roundTrips = 0;
    std::int64_t connections = 0;    // accepted
    std::int64_t bytesToServer = 0;  // passed on
    std::int64_t bytesToStation = 0;
  };
  Counts counts() const;
  // Every count back to zero.
  void reset();

  // Connections not yet over: a connection is over once both sides have
  // closed it and everything they sent has been passed on.
  int openConnections() const;
  // Waits until at most `n` connections are open; false if `timeout` passes first.
  bool waitForOpenConnections(int n, std::chrono::milliseconds timeout) const;

 private:
  struct Link;
  void acceptLoop();
  void relay(Link& link, bool towardsServer);
  void reapFinished();

  std::string socketPath_;
  std::string error_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};  // a pipe that ends the accept loop
  int port_ = 0;
  std::atomic<std::int64_t> halfTripMicros_{0};
  std::atomic<std::int64_t> roundTrips_{0}, connections_{0}, bytesToServer_{0}, bytesToStation_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::list<std::unique_ptr<Link>> links_;
  int open_ = 0;
  std::thread acceptor_;
};

}  // namespace kamo::bench

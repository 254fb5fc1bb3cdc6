/*
 * Relays TCP connections from the loopback address to a server's Unix socket, holds each chunk for
 * half the set round trip, and counts connections, bytes and changes of direction. One thread
 * accepts; each connection gets a Link and two relay threads, one a direction. The mutex guards
 * the list of links, the number open and each link's directionsLeft, while the counters and the
 * delay are atomic. A relay that ends only marks its link; the acceptor or the destructor joins
 * the threads and frees it.
 */
#include "delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace kamo::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Which way a connection last passed bytes on.
enum Way : int { kNoneYet = 0, kTowardsServer = 1, kTowardsStation = 2 };

// send() may take only part: if 4 of 10 bytes go, the next call starts at offset 4 with 6 left.
// MSG_NOSIGNAL turns a vanished receiver into a false result instead of a SIGPIPE that would end
// the process.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Call it right after the failing call, before anything else can change errno.
std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Owns both sockets and both threads. The threads must be joined before it is destroyed, since
// destroying a joinable std::thread ends the program. The sockets stay open until then, so a relay
// cannot act on a descriptor number already reused.
struct DelayProxy::Link {
  int station = -1;
  int server = -1;
  std::atomic<int> lastWay{kNoneYet};
  int directionsLeft = 2;  // under the proxy's mutex
  std::thread toServer, toStation;
  ~Link() {
    if (station >= 0) ::close(station);
    if (server >= 0) ::close(server);
  }
};

DelayProxy::DelayProxy(std::string socketPath) : socketPath_(std::move(socketPath)) {
  // The terminating zero needs a byte too: with Linux's 108-byte sun_path, the longest path
  // accepted is 107.
  if (socketPath_.size() >= sizeof(sockaddr_un::sun_path)) {
    error_ = "the server's socket path is too long: " + socketPath_;
    return;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error_ = failure("socket");
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // a free port
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error_ = failure("bind 127.0.0.1");
    return;
  }
  if (::listen(listenFd_, 64) != 0) {
    error_ = failure("listen");
    return;
  }
  // The socket was bound to port 0, so only now can the port the system picked be read.
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error_ = failure("getsockname");
    return;
  }
  port_ = ntohs(address.sin_port);
  // The pipe lets the destructor wake the acceptor, whose poll has no timeout. It must exist
  // before the thread starts.
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    error_ = failure("pipe");
    return;
  }
  acceptor_ = std::thread(&DelayProxy::acceptLoop, this);
}

DelayProxy::~DelayProxy() {
  // The acceptor ends first, so no link can be added after the list is taken. It is not joinable
  // when the constructor failed early.
  if (acceptor_.joinable()) {
    (void)!::write(wakeFds_[1], "x", 1);
    acceptor_.join();
  }
  std::list<std::unique_ptr<Link>> links;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The links are taken out and the lock released before joining: a relay locks this mutex as it
    // ends, so joining under it would deadlock.
    links.swap(links_);
  }
  // Both sides cut: each relay thread finds its source closed or its
  // destination gone, and ends.
  for (const auto& link : links) {
    ::shutdown(link->station, SHUT_RDWR);
    ::shutdown(link->server, SHUT_RDWR);
  }
  for (const auto& link : links) {
    link->toServer.join();
    link->toStation.join();
  }
  for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
    if (fd >= 0) ::close(fd);
}

// Each direction waits half: 1000 µs becomes 500 each way. Chunks already held keep the due time
// they were given.
void DelayProxy::setRoundTrip(std::chrono::microseconds rtt) { halfTripMicros_ = rtt.count() / 2; }

DelayProxy::Counts DelayProxy::counts() const {
  return {roundTrips_.load(), connections_.load(), bytesToServer_.load(), bytesToStation_.load()};
}

// Open connections keep their last direction: one that last sent towards the server adds no round
// trip until the server has answered.
void DelayProxy::reset() {
  roundTrips_ = 0;
  connections_ = 0;
  bytesToServer_ = 0;
  bytesToStation_ = 0;
}

int DelayProxy::openConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

// Waits for n or fewer, not exactly n; false means the time ran out with more still open.
bool DelayProxy::waitForOpenConnections(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return open_ <= n; });
}

void DelayProxy::acceptLoop() {
  for (;;) {
    pollfd waiting[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so shutdown wins over a connection waiting to be
    // accepted.
    if (waiting[1].revents) return;
    if (!(waiting[0].revents & POLLIN)) continue;
    const int station = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (station < 0) continue;
    // Each chunk goes out as soon as it is due, never held back to be
    // joined with the next.
    const int one = 1;
    ::setsockopt(station, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // The station finds its connection closed, as with a server that is down.
      if (server >= 0) ::close(server);
      ::close(station);
      continue;
    }
    ++connections_;
    // Joins the threads of connections that have ended, so they do not pile up until the proxy is
    // destroyed.
    reapFinished();
    auto made = std::make_unique<Link>();
    Link& link = *made;
    link.station = station;
    link.server = server;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Listed and counted before its threads start, so a relay that ends at once cannot lower the
      // count before it was raised.
      links_.push_back(std::move(made));
      ++open_;
    }
    link.toServer = std::thread(&DelayProxy::relay, this, std::ref(link), true);
    link.toStation = std::thread(&DelayProxy::relay, this, std::ref(link), false);
  }
}

void DelayProxy::reapFinished() {
  std::list<std::unique_ptr<Link>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
      // The next position is taken first, because splice moves this node into the other list.
      auto next = std::next(it);
      if ((*it)->directionsLeft == 0) finished.splice(finished.end(), links_, it);
      it = next;
    }
  }
  for (const auto& link : finished) {
    link->toServer.join();
    link->toStation.join();
  }
}

// Each turn sends what is due, then sleeps until new bytes arrive or the oldest chunk falls due.
// Reading goes on while chunks are held, so the delay adds latency without allowing just one chunk
// per trip.
void DelayProxy::relay(Link& link, bool towardsServer) {
  const int from = towardsServer ? link.station : link.server;
  const int to = towardsServer ? link.server : link.station;
  struct Held {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Held> held;
  std::vector<char> buffer(64 * 1024);
  bool ended = false;   // the source closed its side, or failed
  bool broken = false;  // the destination takes no more
  for (;;) {
    while (!held.empty() && held.front().due <= Clock::now()) {
      // Counted before they go, so that whoever reads them finds them counted.
      const std::string& bytes = held.front().bytes;
      if (towardsServer) {
        // Only a change of direction counts: three chunks to the server, a reply and one more
        // chunk make two round trips.
        if (link.lastWay.exchange(kTowardsServer) != kTowardsServer) ++roundTrips_;
      } else {
        link.lastWay = kTowardsStation;
      }
      (towardsServer ? bytesToServer_ : bytesToStation_) += static_cast<std::int64_t>(bytes.size());
      if (!sendAll(to, bytes)) {
        broken = true;
        break;
      }
      held.pop_front();
    }
    // After the source closes, the chunks still held are sent at their times; a broken destination
    // drops them.
    if (broken || (ended && held.empty())) break;
    timespec wait{};
    timespec* waitFor = nullptr;  // nothing held: wait for bytes as long as it takes
    if (!held.empty()) {
      // The chunk may have fallen due since the loop above, and ppoll rejects a negative wait.
      const auto left = std::max(Clock::duration::zero(), held.front().due - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
      waitFor = &wait;
    }
    pollfd source{from, POLLIN, 0};
    // Once the source has ended, no descriptor is watched and ppoll is just a timer; a closed
    // source would report ready at once and keep the loop spinning.
    const int ready = ::ppoll(&source, ended ? 0 : 1, waitFor, nullptr);
    if (ready < 0 && errno != EINTR) {
      ended = true;
      continue;
    }
    if (ready <= 0 || ended) continue;
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n > 0) {
      const auto due = Clock::now() + std::chrono::microseconds(halfTripMicros_.load());
      held.push_back({due, std::string(buffer.data(), static_cast<std::size_t>(n))});
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      ended = true;
    }
  }
  if (broken) {
    // One side is gone: so is the connection, for the other side too.
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
  } else {
    ::shutdown(to, SHUT_WR);  // what the source's close means, passed on
  }
  {
    // The second direction to end closes the count. Changing it under the lock keeps
    // waitForOpenConnections from missing the notice between its test and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    if (--link.directionsLeft == 0) --open_;
  }
  changed_.notify_all();
}

}  // namespace kamo::bench

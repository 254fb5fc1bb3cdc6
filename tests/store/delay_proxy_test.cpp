// The delaying relay of the latency benchmark (bench/delay_proxy.h): what a
// station sends reaches the server whole and in order, and back; each turn
// of the conversation counts as one round trip; each direction holds bytes
// at least half the round trip. The test plays both the station and a
// server listening on a Unix socket of its own.
#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kamo::bench::DelayProxy;

// A socket whose reads give up after a while, so that a relay that lost
// bytes fails the test instead of hanging it.
void patient(int fd) {
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void put(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "send failed";
    sent += static_cast<std::size_t>(n);
  }
}

// The next `n` bytes, or fewer when the other side closed or went quiet.
std::string take(int fd, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, bytes.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

// `n` bytes that tell their places apart.
std::string pattern(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_.file("server.sock");
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 8), 0);
    proxy_ = std::make_unique<DelayProxy>(path);
    ASSERT_TRUE(proxy_->listening()) << proxy_->error();
  }
  void TearDown() override {
    proxy_.reset();
    if (listener_ >= 0) ::close(listener_);
  }

  // A station's connection through the relay (station) and the server's
  // end of it (server).
  struct Ends {
    int station = -1, server = -1;
    ~Ends() {
      if (station >= 0) ::close(station);
      if (server >= 0) ::close(server);
    }
  };
  void connect(Ends& ends) {
    ends.station = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(proxy_->port()));
    ASSERT_EQ(::connect(ends.station, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ends.server = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(ends.server, 0);
    patient(ends.station);
    patient(ends.server);
  }

  kamo::testing::TempDir dir_;
  int listener_ = -1;
  std::unique_ptr<DelayProxy> proxy_;
};

TEST_F(Relay, PassesBytesOnWholeAndInOrderBothWays) {
  proxy_->setRoundTrip(2ms);
  Ends ends;
  ASSERT_NO_FATAL_FAILURE(connect(ends));
  // Chunks of every size, sent without waiting, while the other side reads.
  std::string up, down;
  for (unsigned i = 0; i < 200; ++i) up += pattern(1 + (i * 97) % 3000, i);
  for (unsigned i = 0; i < 50; ++i) down += pattern(1 + (i * 7919) % 40000, i + 1000);
  std::thread station([&] {
    for (std::size_t at = 0; at < up.size();) {
      const std::size_t n = std::min<std::size_t>(1 + at % 4093, up.size() - at);
      put(ends.station, up.substr(at, n));
      at += n;
    }
  });
  EXPECT_EQ(take(ends.server, up.size()), up);
  station.join();
  std::thread server([&] { put(ends.server, down); });
  EXPECT_EQ(take(ends.station, down.size()), down);
  server.join();

  // Bytes held longer are still passed on before those that came after them.
  proxy_->setRoundTrip(80ms);
  put(ends.station, "first");
  proxy_->setRoundTrip(0ms);
  put(ends.station, "second");
  EXPECT_EQ(take(ends.server, 11), "firstsecond");

  const DelayProxy::Counts c = proxy_->counts();
  EXPECT_EQ(c.bytesToServer, static_cast<std::int64_t>(up.size() + 11));
  EXPECT_EQ(c.bytesToStation, static_cast<std::int64_t>(down.size()));
}

// Each script is a conversation on a connection of its own: 's' the station
// sends a byte and the server reads it, 'S' the server sends one and the
// station reads it.
TEST_F(Relay, CountsEachTurnTheStationTakesAsOneRoundTrip) {
  const struct {
    const char* name;
    const char* script;
    std::int64_t roundTrips;
  } cases[] = {
      {"nothing said", "", 0},
      {"a request not answered yet", "s", 1},
      {"a request and its answer", "sS", 1},
      {"three requests, each answered", "sSsSsS", 3},
      {"requests sent together before any answer", "sssS", 1},
      {"an answer in several pieces", "sSSSs", 2},
      {"the server speaks first", "Ss", 1},
  };
  for (std::chrono::milliseconds rtt : {0ms, 2ms}) {
    proxy_->setRoundTrip(rtt);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round trip " + std::to_string(rtt.count()) + " ms");
      Ends ends;
      ASSERT_NO_FATAL_FAILURE(connect(ends));
      proxy_->reset();
      std::int64_t up = 0, down = 0;
      for (const char* step = c.script; *step; ++step) {
        const bool fromStation = *step == 's';
        put(fromStation ? ends.station : ends.server, "x");
        ASSERT_EQ(take(fromStation ? ends.server : ends.station, 1), "x");
        ++(fromStation ? up : down);
      }
      const DelayProxy::Counts counted = proxy_->counts();
      EXPECT_EQ(counted.roundTrips, c.roundTrips);
      EXPECT_EQ(counted.bytesToServer, up);
      EXPECT_EQ(counted.bytesToStation, down);
    }
  }
}

TEST_F(Relay, HoldsEachDirectionAtLeastHalfTheRoundTrip) {
  for (std::chrono::milliseconds rtt : {2ms, 20ms}) {
    SCOPED_TRACE(std::to_string(rtt.count()) + " ms");
    proxy_->setRoundTrip(rtt);
    Ends ends;
    ASSERT_NO_FATAL_FAILURE(connect(ends));
    const auto sent = Clock::now();
    put(ends.station, "ping");
    ASSERT_EQ(take(ends.server, 4), "ping");
    const auto arrived = Clock::now();
    put(ends.server, "pong");
    ASSERT_EQ(take(ends.station, 4), "pong");
    const auto answered = Clock::now();
    EXPECT_GE(arrived - sent, rtt / 2);
    EXPECT_GE(answered - sent, rtt);
  }
}

TEST_F(Relay, AConnectionIsOpenUntilBothSidesHaveClosedIt) {
  proxy_->setRoundTrip(2ms);
  proxy_->reset();
  {
    Ends ends;
    ASSERT_NO_FATAL_FAILURE(connect(ends));
    put(ends.station, "bye");
    ASSERT_EQ(take(ends.server, 3), "bye");
    EXPECT_EQ(proxy_->openConnections(), 1);
    ::shutdown(ends.station, SHUT_WR);
    EXPECT_EQ(take(ends.server, 1), "") << "the station's close is passed on";
  }
  EXPECT_TRUE(proxy_->waitForOpenConnections(0, 10s));
  EXPECT_EQ(proxy_->counts().connections, 1);
}

TEST(RelayWithoutServer, ClosesTheStationsConnectionWhenTheServerIsNotThere) {
  kamo::testing::TempDir dir;
  DelayProxy proxy(dir.file("nobody.sock"));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  const int station = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(proxy.port()));
  ASSERT_EQ(::connect(station, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  patient(station);
  EXPECT_EQ(take(station, 1), "");
  ::close(station);
  EXPECT_EQ(proxy.counts().connections, 0);
}

}  // namespace

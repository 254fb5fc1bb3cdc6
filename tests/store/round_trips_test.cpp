// What a station's reads cost in round trips to a server across a network,
// counted by the latency benchmark's relay (bench/delay_proxy.h) with no
// delay added: a statement's first use on a connection is prepared in the
// trip that runs it, and a server that refused TLS to this process is not
// asked again, unless the origin's text requires TLS.
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "delay_proxy.h"
#include "dictionary/records.h"
#include "pg_server.h"
#include "school.h"
#include "store/data_file.h"
#include "store/testing/tls_refusals.h"

namespace {

using kamo::bench::DelayProxy;
using kamo::testing::Engine;
using kamo::testing::PgServer;
using kamo::testing::School;
using store::DataFile;

std::string dbnameOf(const std::string& conninfo) {
  std::string name;
  if (PQconninfoOption* all = PQconninfoParse(conninfo.c_str(), nullptr)) {
    for (PQconninfoOption* o = all; o->keyword; ++o)
      if (std::string(o->keyword) == "dbname" && o->val) name = o->val;
    PQconninfoFree(all);
  }
  return name;
}

class RoundTrips : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    for (const store::FileDesc* desc : {&KALIBRETA, &KAMATERIAS}) {
      DataFile f(*desc, school_.origin());
      ASSERT_TRUE(f.create().ok());
    }
    DataFile f(KALIBRETA, school_.origin());
    ASSERT_TRUE(f.open().ok());
    f.bind(rec_.image());
    for (int i = 1; i <= 3; ++i) {
      rec_.clear();
      rec_.NRO_REGISTRO = i;
      rec_.COD_MATERIA = 7;
      ASSERT_TRUE(f.add().ok());
    }
    PgServer& server = PgServer::instance();
    proxy_ = std::make_unique<DelayProxy>((server.folder() / (".s.PGSQL." + std::to_string(server.port()))).string());
    ASSERT_TRUE(proxy_->listening()) << proxy_->error();
    store::bench::forgetTlsRefusals();
  }

  // The school's database through the relay, with `more` of the origin's text.
  store::Origin across(const std::string& more = "") const {
    return store::Origin::parse("host=127.0.0.1 port=" + std::to_string(proxy_->port()) +
                                " dbname=" + dbnameOf(school_.datos()) + " user=postgres" + more);
  }

  // The round trips `action` makes.
  std::int64_t trips(const std::function<void()>& action) {
    proxy_->reset();
    action();
    return proxy_->counts().roundTrips;
  }

  School school_{Engine::Postgres};
  KAL_RECORD rec_;
  std::unique_ptr<DelayProxy> proxy_;
};

TEST_F(RoundTrips, EachKeyedReadIsOneTripTheFirstOfItsKindToo) {
  DataFile f(KALIBRETA, across());
  f.bind(rec_.image());
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  for (int nro : {1, 2, 3}) {
    SCOPED_TRACE(nro);
    EXPECT_EQ(trips([&] {
                rec_.NRO_REGISTRO = nro;
                ASSERT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
              }),
              1);
    EXPECT_EQ(rec_.NRO_REGISTRO.get(), nro);
  }
}

TEST_F(RoundTrips, ASecondConnectionDoesNotAskForTlsAgainUnlessTheOriginRequiresIt) {
  DataFile first(KALIBRETA, across());
  const std::int64_t firstOpen = trips([&] { ASSERT_TRUE(first.open(store::kSharedReadOnly).ok()); });
  DataFile second(KAMATERIAS, across());
  const std::int64_t secondOpen = trips([&] { ASSERT_TRUE(second.open(store::kSharedReadOnly).ok()); });
  // The start-up, the identity, and the request for TLS the first time.
  EXPECT_EQ(firstOpen, 3);
  EXPECT_EQ(secondOpen, 2);

  // A text that requires TLS still asks, and the server without TLS is refused.
  DataFile strict(KAMATERIAS, across(" sslmode=require"));
  const store::Status s = strict.open(store::kSharedReadOnly);
  EXPECT_EQ(s.code(), store::kServerUnreachable) << s.describe();
}

}  // namespace

// What a station's reads cost in round trips to a server across a network,
// counted by the latency benchmark's relay (bench/delay_proxy.h) with no
// delay added: a statement's first use on a connection is prepared in the
// trip that runs it, and a server that refused TLS to this process is not
// asked again, unless the origin's text requires TLS.
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <chrono>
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

TEST_F(RoundTrips, FilesShareOneConnectionAndANewOneDoesNotAskForTlsAgainUnlessTheOriginRequiresIt) {
  auto first = std::make_unique<DataFile>(KALIBRETA, across());
  const std::int64_t firstOpen = trips([&] { ASSERT_TRUE(first->open(store::kSharedReadOnly).ok()); });
  // The start-up, the identity, and the request for TLS the first time.
  EXPECT_EQ(firstOpen, 3);
  // A second file on the same server reads its identity on the same
  // connection: no start-up of its own.
  auto second = std::make_unique<DataFile>(KAMATERIAS, across());
  proxy_->reset();
  EXPECT_EQ(trips([&] { ASSERT_TRUE(second->open(store::kSharedReadOnly).ok()); }), 1);
  EXPECT_EQ(proxy_->counts().connections, 0);

  // Once no file holds it the connection ends, and the next one does not
  // ask for TLS again.
  first.reset();
  second.reset();
  ASSERT_TRUE(proxy_->waitForOpenConnections(0, std::chrono::seconds(10)));
  DataFile third(KAMATERIAS, across());
  EXPECT_EQ(trips([&] { ASSERT_TRUE(third.open(store::kSharedReadOnly).ok()); }), 2);

  // A text that requires TLS still asks, and the server without TLS is refused.
  DataFile strict(KAMATERIAS, across(" sslmode=require"));
  const store::Status s = strict.open(store::kSharedReadOnly);
  EXPECT_EQ(s.code(), store::kServerUnreachable) << s.describe();
}

// Two handles of one file on one server share a connection until one of
// them begins a transaction: the other then works on a connection of its
// own, so it neither sees the transaction's writes nor loses its own to
// its rollback.
TEST_F(RoundTrips, AFileWhoseSharedConnectionAnotherTransactionHoldsSeesAndKeepsOnlyWhatItDid) {
  DataFile holder(KALIBRETA, across()), other(KALIBRETA, across());
  KAL_RECORD a, b;
  holder.bind(a.image());
  other.bind(b.image());
  proxy_->reset();
  ASSERT_TRUE(holder.open().ok());
  ASSERT_TRUE(other.open().ok());
  EXPECT_EQ(proxy_->counts().connections, 1);

  a.NRO_REGISTRO = 1;
  ASSERT_TRUE(holder.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(holder.begin(2).ok());
  ASSERT_TRUE(a.EVALUACION_ANUAL.set(store::Dec::fromCents(900)).ok());
  ASSERT_TRUE(holder.put().ok());

  b.NRO_REGISTRO = 1;
  ASSERT_TRUE(other.fetch(KAL.CLAVE_PRIMARIA).ok());
  EXPECT_EQ(b.EVALUACION_ANUAL.get(), store::Dec()) << "the other handle saw a write not yet committed";
  b.NRO_REGISTRO = 2;
  ASSERT_TRUE(other.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(b.EVALUACION_ANUAL.set(store::Dec::fromCents(700)).ok());
  ASSERT_TRUE(other.put().ok());
  EXPECT_EQ(proxy_->counts().connections, 2);

  ASSERT_TRUE(holder.rollback().ok());
  for (const auto& [nro, cents] : {std::pair{1, 0}, std::pair{2, 700}}) {
    SCOPED_TRACE(nro);
    a.NRO_REGISTRO = nro;
    ASSERT_TRUE(holder.fetch(KAL.CLAVE_PRIMARIA).ok());
    EXPECT_EQ(a.EVALUACION_ANUAL.get(), store::Dec::fromCents(cents));
  }
}

// A record read ahead goes in the trip of the next statement on the shared
// connection, another file's too, and the read that follows takes it with
// no trip of its own; once another trip has gone, it is read again, so it
// is never older than a read made then.
TEST_F(RoundTrips, ARecordReadAheadGoesInAnotherFilesTripAndIsTakenOnlyWhileNothingWasSentSince) {
  DataFile grades(KALIBRETA, across()), subjects(KAMATERIAS, across());
  KAM_RECORD subject;
  grades.bind(rec_.image());
  subjects.bind(subject.image(), subject.memo());
  ASSERT_TRUE(grades.open().ok());
  ASSERT_TRUE(subjects.open().ok());
  rec_.NRO_REGISTRO = 2;
  ASSERT_TRUE(grades.fetch(KAL.CLAVE_PRIMARIA).ok());
  const store::Position line = grades.position();
  rec_.clear();

  std::int64_t n = 0;
  EXPECT_EQ(trips([&] {
              grades.readAhead(line);
              EXPECT_TRUE(subjects.recordCount(n).ok());
            }),
            1);
  EXPECT_EQ(trips([&] { ASSERT_TRUE(grades.reget(line).ok()); }), 0);
  EXPECT_EQ(rec_.NRO_REGISTRO.get(), 2);

  grades.readAhead(line);
  EXPECT_TRUE(subjects.recordCount(n).ok());
  // Another station changes the line, and this station sends something.
  {
    DataFile other(KALIBRETA, school_.origin());
    KAL_RECORD changed;
    other.bind(changed.image());
    ASSERT_TRUE(other.open().ok());
    ASSERT_TRUE(other.reget(line).ok());
    ASSERT_TRUE(changed.EVALUACION_ANUAL.set(store::Dec::fromCents(810)).ok());
    ASSERT_TRUE(other.put().ok());
  }
  EXPECT_TRUE(subjects.recordCount(n).ok());
  EXPECT_EQ(trips([&] { ASSERT_TRUE(grades.reget(line).ok()); }), 1);
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), store::Dec::fromCents(810));
}

}  // namespace

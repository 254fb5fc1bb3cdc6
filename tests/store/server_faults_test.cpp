// What a data server brings that a folder does not: a server that does not
// answer, a connection lost in the middle of a write, a server restarted
// under a running station. Each ends in a clear error, never a hang or a
// half-written record, and the next operation works again.
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "dictionary/records.h"
#include "pg_server.h"
#include "school.h"
#include "store/data_file.h"

namespace {

using kamo::testing::Engine;
using kamo::testing::PgServer;
using kamo::testing::School;
using store::DataFile;
using store::Dec;

class OnAServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    DataFile f(KALIBRETA, school_.origin());
    ASSERT_TRUE(f.create().ok());
    ASSERT_TRUE(f.open().ok());
    f.bind(rec_.image());
    for (int i = 1; i <= 3; ++i) {
      rec_.clear();
      rec_.NRO_REGISTRO = i;
      rec_.COD_MATERIA = 7;
      ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(500)).ok());
      ASSERT_TRUE(f.add().ok());
    }
    file_.bind(rec_.image());
    ASSERT_TRUE(file_.open().ok());
  }

  // Reads line `nro` into the buffer.
  store::Status read(std::int32_t nro) {
    rec_.clear();
    rec_.NRO_REGISTRO = nro;
    return file_.fetch(KAL.CLAVE_PRIMARIA);
  }
  // The teachers' role with table-wide grants, as a school set up before
  // kamo-datos permisos did it (the subjects file is made for them), as an
  // origin. The change log's grant needs the log: a file of
  // an older format gets it with the upgrade.
  store::Origin teachersOrigin() {
    DataFile subjects(KAMATERIAS, school_.origin());
    EXPECT_TRUE(subjects.create().ok());
    const std::string grants =
        "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'docentes') THEN CREATE ROLE docentes LOGIN; "
        "END IF; END $$; "
        "GRANT SELECT ON kamaterias_meta, kamaterias_records, kamaterias_memos, "
        "kalibreta_meta, kalibreta_records, kalibreta_memos TO docentes; "
        "GRANT UPDATE ON kamaterias_records, kalibreta_records TO docentes; "
        "DO $$ BEGIN IF to_regclass('kalibreta_changes') IS NOT NULL THEN "
        "GRANT INSERT ON kamaterias_changes, kalibreta_changes TO docentes; END IF; END $$;";
    EXPECT_EQ(school_.exec(KALIBRETA, grants), "");
    return store::Origin::parse(school_.datos() + " user=docentes");
  }
  // The stored annual mark of line `nro`, through a connection of its own.
  std::string stored(std::int32_t nro) {
    DataFile f(KALIBRETA, school_.origin());
    KAL_RECORD r;
    f.bind(r.image());
    EXPECT_TRUE(f.open(store::kSharedReadOnly).ok());
    r.NRO_REGISTRO = nro;
    EXPECT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
    return r.EVALUACION_ANUAL.get().toString();
  }
  // Ends every connection of this test's database but the caller's, as a
  // server administrator or a network cut would.
  void cutConnections() {
    PGconn* c = PQconnectdb(school_.datos().c_str());
    // Each waited for until it has ended (pg_terminate_backend's timeout).
    PGresult* r = PQexec(c, "SELECT pg_terminate_backend(pid, 60000) FROM pg_stat_activity "
                            "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
  }

  School school_{Engine::Postgres};
  DataFile file_{KALIBRETA, school_.origin()};
  KAL_RECORD rec_;
};

TEST_F(OnAServer, AServerThatDoesNotAnswerIsNamedWithItsPortAndLibpqsReason) {
  PgServer& server = PgServer::instance();
  const std::string nowhere = "host=" + server.folder().string() + " port=1 dbname=escuela user=postgres";
  DataFile f(KALIBRETA, store::Origin::parse(nowhere));
  const store::Status s = f.open();
  EXPECT_EQ(s.code(), store::kServerUnreachable);
  EXPECT_NE(s.detail().find("puerto 1"), std::string::npos) << s.detail();
  EXPECT_NE(s.detail().find(server.folder().string()), std::string::npos) << s.detail();
  // Why, in Spanish first, and libpq's own words after it.
  EXPECT_NE(s.detail().find("no hay un servidor en ese lugar (libpq: "), std::string::npos) << s.detail();
  EXPECT_NE(s.detail().find("No such file or directory"), std::string::npos) << s.detail();
  EXPECT_EQ(f.path().find("password"), std::string::npos);
}

TEST_F(OnAServer, AConnectionLostInATransactionWritesNothingAndTheNextSaveConnectsAgain) {
  ASSERT_TRUE(read(2).ok());
  ASSERT_TRUE(file_.begin(2).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(900)).ok());
  ASSERT_TRUE(file_.put().ok());
  cutConnections();
  const store::Status committed = file_.commit();
  EXPECT_EQ(committed.code(), store::kConnectionLost) << committed.describe();
  (void)file_.rollback();
  EXPECT_EQ(stored(2), "5.00");
  // The next save reads and writes on a new connection.
  ASSERT_TRUE(read(2).ok());
  ASSERT_TRUE(file_.begin(2).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(875)).ok());
  ASSERT_TRUE(file_.put().ok());
  ASSERT_TRUE(file_.commit().ok());
  EXPECT_EQ(stored(2), "8.75");
}

// A load (an import) adds without a savepoint per record: a duplicate is
// refused and the load goes on, but any other refusal by the server leaves
// nothing to commit. The commit says so, nothing of the load is kept, and the
// next load works.
TEST_F(OnAServer, ALoadThatTheServerRefusesKeepsNothingAndSaysSo) {
  // Room for three more record numbers: the duplicate takes one too.
  ASSERT_EQ(school_.exec(KALIBRETA, "DO $$ BEGIN EXECUTE format('ALTER TABLE {records} ADD CONSTRAINT refuse CHECK "
                                    "(recno <= %s)', (SELECT max(recno) + 3 FROM {records})); END $$"),
            "");
  ASSERT_TRUE(file_.beginLoad(2).ok());
  for (const int nro : {4, 1, 5}) {  // the second duplicates line 1
    rec_.clear();
    rec_.NRO_REGISTRO = nro;
    const store::Status s = file_.add();
    if (nro == 1) EXPECT_EQ(s.code(), store::kDuplicateKey) << s.describe();
    else EXPECT_TRUE(s.ok()) << s.describe();
  }
  rec_.NRO_REGISTRO = 6;
  EXPECT_FALSE(file_.add().ok());  // past the server's limit
  rec_.NRO_REGISTRO = 7;
  EXPECT_FALSE(file_.add().ok());
  const store::Status committed = file_.commit();
  EXPECT_EQ(committed.code(), store::kStorageError);
  EXPECT_NE(committed.describe().find("no se guardó nada"), std::string::npos) << committed.describe();
  ASSERT_TRUE(file_.rollback().ok());
  for (const int nro : {4, 5}) EXPECT_EQ(read(nro).code(), store::kRecordNotFound) << nro;

  ASSERT_EQ(school_.exec(KALIBRETA, "ALTER TABLE {records} DROP CONSTRAINT refuse"), "");
  ASSERT_TRUE(file_.beginLoad(2).ok());
  rec_.clear();
  rec_.NRO_REGISTRO = 4;
  ASSERT_TRUE(file_.add().ok());
  ASSERT_TRUE(file_.commit().ok());
  EXPECT_TRUE(read(4).ok());
  EXPECT_EQ(stored(1), "5.00");
}

// A write whose connection ends after it was sent may have reached the
// server: it is not sent again, and the station is told.
TEST_F(OnAServer, AWriteCutOffAfterItWasSentIsNotSentAgain) {
  ASSERT_EQ(school_.exec(KALIBRETA, "CREATE SEQUENCE attempts; CREATE FUNCTION cut() RETURNS trigger LANGUAGE plpgsql "
                                    "AS $$ BEGIN PERFORM nextval('attempts'); PERFORM pg_terminate_backend("
                                    "pg_backend_pid()); PERFORM pg_sleep(5); RETURN NEW; END $$; CREATE TRIGGER cut "
                                    "BEFORE UPDATE ON {records} FOR EACH ROW EXECUTE FUNCTION cut()"),
            "");
  ASSERT_TRUE(read(1).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(650)).ok());
  EXPECT_EQ(file_.put().code(), store::kConnectionLost);
  EXPECT_EQ(stored(1), "5.00");
  EXPECT_EQ(school_.exec(KALIBRETA, "DO $$ BEGIN IF (SELECT last_value FROM attempts) <> 1 THEN RAISE EXCEPTION "
                                    "'sent % times', (SELECT last_value FROM attempts); END IF; END $$"),
            "");
}

// A connection the server closed while the station sat idle (a restart, an
// administrator, the role's idle limit) is found before anything is sent on
// it: the write goes on a new connection, once.
TEST_F(OnAServer, AConnectionClosedWhileIdleCostsNoWrite) {
  ASSERT_TRUE(read(1).ok());
  PgServer::instance().restart();
  ASSERT_PG();
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(650)).ok());
  const store::Status saved = file_.put();
  EXPECT_TRUE(saved.ok()) << saved.describe();
  EXPECT_EQ(stored(1), "6.50");
  ASSERT_TRUE(read(1).ok());
  cutConnections();
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(675)).ok());
  EXPECT_TRUE(file_.put().ok());
  EXPECT_EQ(stored(1), "6.75");
  // A read that meets the restart is simply read again.
  PgServer::instance().restart();
  ASSERT_PG();
  ASSERT_TRUE(read(3).ok());
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(500));
  ASSERT_TRUE(file_.setPhysical().ok());
  int lines = 0;
  while (file_.next().ok()) ++lines;
  EXPECT_EQ(lines, 3);
}

TEST_F(OnAServer, TheTeachersRoleWithTableWideRightsWorksAndAddsNothing) {
  const store::Origin teacher = teachersOrigin();
  DataFile grades(KALIBRETA, teacher), teacherSubjects(KAMATERIAS, teacher);
  KAL_RECORD r;
  grades.bind(r.image());
  EXPECT_TRUE(teacherSubjects.open().ok());  // write access, so no "Access Denied" notice
  ASSERT_TRUE(grades.open().ok());
  r.NRO_REGISTRO = 2;
  ASSERT_TRUE(grades.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(grades.begin(2).ok());
  ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(725)).ok());
  ASSERT_TRUE(grades.put().ok());
  ASSERT_TRUE(grades.commit().ok());
  EXPECT_EQ(stored(2), "7.25");
  // Adding and removing records is the data tool's, not the teachers'.
  EXPECT_EQ(grades.add().code(), store::kAccessDenied);
  EXPECT_EQ(grades.erase().code(), store::kAccessDenied);
  // What a role may write is the server's to say, write by write: a role
  // without any right to write opens the file all the same (no notice), and
  // its save is refused, in Spanish, with nothing written.
  ASSERT_EQ(school_.exec(KALIBRETA, "REVOKE UPDATE ON kalibreta_records FROM docentes"), "");
  DataFile noRights(KALIBRETA, teacher);
  noRights.bind(r.image());
  ASSERT_TRUE(noRights.open().ok());
  r.NRO_REGISTRO = 2;
  ASSERT_TRUE(noRights.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(100)).ok());
  const store::Status refused = noRights.put();
  EXPECT_EQ(refused.code(), store::kAccessDenied);
  EXPECT_NE(refused.detail().find("el servidor no se lo permite a este usuario"), std::string::npos) << refused.detail();
  EXPECT_EQ(stored(2), "7.25");
}

TEST_F(OnAServer, TheTeachersRoleReadsAFileOfFormatOneUntilTheOwnerHasOpenedItOnce) {
  file_.close();
  ASSERT_EQ(school_.makeFormat1(KALIBRETA), "");
  const store::Origin teacher = teachersOrigin();
  DataFile grades(KALIBRETA, teacher);
  KAL_RECORD r;
  grades.bind(r.image());
  // Only the tables' owner may add the sums: the file managers' read-only
  // fallback (error 5) takes over, and nothing is half done.
  const store::Status refused = grades.open();
  EXPECT_EQ(refused.code(), store::kAccessDenied) << refused.describe();
  EXPECT_NE(refused.detail().find("solo el dueño de sus tablas puede actualizarlo"), std::string::npos)
      << refused.detail();
  EXPECT_EQ(school_.format(KALIBRETA), "1");
  ASSERT_TRUE(grades.open(store::kSharedReadOnly).ok());
  r.NRO_REGISTRO = 2;
  EXPECT_TRUE(grades.fetch(KAL.CLAVE_PRIMARIA).ok());
  grades.close();
  // Once the owner has opened it for writing, the teachers save.
  DataFile owner(KALIBRETA, school_.origin());
  ASSERT_TRUE(owner.open().ok());
  owner.close();
  EXPECT_EQ(school_.format(KALIBRETA), "5");
  ASSERT_TRUE(grades.open().ok());
  ASSERT_TRUE(grades.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(725)).ok());
  ASSERT_TRUE(grades.put().ok());
  EXPECT_EQ(stored(2), "7.25");
}

TEST_F(OnAServer, TwoStationsSavingDifferentLinesAtOnceDoNotWaitForEachOther) {
  // This station holds an unfinished save of line 1; another process saves
  // line 3 meanwhile. On a server stations lock records, not files: its save
  // lands at once (a wait for this station would end in error 43 after its
  // one second).
  ASSERT_TRUE(read(1).ok());
  ASSERT_TRUE(file_.begin(2).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(610)).ok());
  ASSERT_TRUE(file_.put().ok());
  const pid_t other = fork();
  if (other == 0) {
    DataFile f(KALIBRETA, school_.origin());
    KAL_RECORD r;
    f.bind(r.image());
    r.NRO_REGISTRO = 3;
    const bool ok = f.open().ok() && f.fetch(KAL.CLAVE_PRIMARIA).ok() && f.begin(1).ok() &&
                    r.EVALUACION_ANUAL.set(Dec::fromCents(930)).ok() && f.put().ok() && f.commit().ok();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(file_.commit().ok());
  EXPECT_EQ(stored(1), "6.10");
  EXPECT_EQ(stored(3), "9.30");
}

}  // namespace

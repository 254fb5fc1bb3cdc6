// The change log: what each write appends, in the same atomic unit as the
// write; the switch; verify against the records; upgrades and copies. On both
// engines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "school.h"
#include "store/change_log.h"
#include "store/data_file.h"
#include "store/testing/faults.h"

namespace {

using kamo::testing::Engine;
using store::ChangeEntry;
using store::ChangeKind;
using store::DataFile;
using store::Dec;

std::vector<ChangeEntry> entriesOf(DataFile& f, const store::ChangeQuery& q = {}) {
  std::vector<ChangeEntry> out;
  EXPECT_TRUE(f.readChanges(q, [&](const ChangeEntry& e) {
                 out.push_back(e);
                 return true;
               }).ok());
  return out;
}

std::vector<std::string> problemsOf(DataFile& f) {
  std::vector<std::string> problems;
  EXPECT_TRUE(f.verify(problems).ok());
  return problems;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class ChangeLog : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    ASSERT_TRUE(file_.create().ok());
    ASSERT_TRUE(file_.open().ok());
    file_.bind(rec_.image());
  }
  std::string image() const { return std::string(reinterpret_cast<const char*>(rec_.image()), KALIBRETA.recordSize); }
  // Adds a line with an annual mark; returns its image as stored.
  std::string addLine(std::int32_t nro, std::int64_t cents) {
    rec_.clear();
    rec_.NRO_REGISTRO = nro;
    rec_.COD_MATERIA = 201;
    rec_.NRO_LEGAJO = 1000 + nro;
    rec_.ALUMNO = "Perez Ana";
    EXPECT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(cents)).ok());
    EXPECT_TRUE(file_.add().ok());
    return image();
  }
  // `copy` made empty at its origin, open, and in a write transaction that
  // a copy or a rescue fills; its records are read into `r`.
  static void startEmptyCopy(DataFile& copy, KAL_RECORD& r) {
    copy.bind(r.image());
    ASSERT_TRUE(copy.create().ok());
    ASSERT_TRUE(copy.open().ok());
    ASSERT_TRUE(copy.begin(2).ok());
  }
  void setMark(std::int64_t cents) { ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(cents)).ok()); }

  kamo::testing::School school_{GetParam()};
  DataFile file_{KALIBRETA, school_.origin()};
  KAL_RECORD rec_;
};

TEST_P(ChangeLog, EachWriteThatChangesAnImageAppendsOneEntryWithBothImagesAndTheStation) {
  addLine(2, 100);
  const std::int64_t other = file_.position().recno;
  const std::int64_t t0 = nowMs();
  const std::string added = addLine(1, 500);
  const std::int64_t recno = file_.position().recno;
  setMark(725);
  ASSERT_TRUE(file_.put().ok());
  const std::string changed = image();
  ASSERT_TRUE(file_.put().ok());  // the same image again: rewritten, not logged
  ASSERT_TRUE(file_.erase().ok());
  const std::int64_t t1 = nowMs();

  EXPECT_EQ(entriesOf(file_).size(), 4u);
  const std::vector<ChangeEntry> e = entriesOf(file_, {recno});
  ASSERT_EQ(e.size(), 3u);
  const struct {
    ChangeKind kind;
    std::string before, after;
  } expected[] = {{ChangeKind::Add, "", added}, {ChangeKind::Put, added, changed}, {ChangeKind::Erase, changed, ""}};
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  for (std::size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i].kind, expected[i].kind);
    EXPECT_EQ(e[i].recno, recno);
    EXPECT_TRUE(e[i].before == expected[i].before);
    EXPECT_TRUE(e[i].after == expected[i].after);
    EXPECT_GE(e[i].atMs, t0);
    EXPECT_LE(e[i].atMs, t1);
    EXPECT_EQ(e[i].host, host);
    EXPECT_FALSE(e[i].user.empty());
    if (i) {
      EXPECT_GT(e[i].seq, e[i - 1].seq);
    }
  }
  EXPECT_TRUE(problemsOf(file_).empty());
  // The query picks a record and a time span.
  EXPECT_EQ(entriesOf(file_, {other}).size(), 1u);
  EXPECT_EQ(entriesOf(file_, {0, t1 + 60'000}).size(), 0u);
}

TEST_P(ChangeLog, AWriteThatFailsOrIsRolledBackLeavesNoEntry) {
  addLine(1, 500);
  const store::Position first = file_.position();
  ASSERT_EQ(entriesOf(file_).size(), 1u);
  // A duplicate primary key fails the add alone and within a transaction.
  EXPECT_EQ(file_.add().code(), store::kDuplicateKey);
  EXPECT_EQ(entriesOf(file_).size(), 1u);
  ASSERT_TRUE(file_.begin(2).ok());
  ASSERT_TRUE(file_.reget(first).ok());
  setMark(900);
  ASSERT_TRUE(file_.put().ok());
  addLine(2, 100);
  EXPECT_EQ(entriesOf(file_).size(), 3u);  // the transaction sees its own entries
  EXPECT_EQ(file_.add().code(), store::kDuplicateKey);
  ASSERT_TRUE(file_.rollback().ok());
  EXPECT_EQ(entriesOf(file_).size(), 1u);
  // A put refused by the version check logs nothing either.
  ASSERT_TRUE(file_.reget(first).ok());
  DataFile other(KALIBRETA, school_.origin());
  KAL_RECORD r;
  other.bind(r.image());
  ASSERT_TRUE(other.open().ok());
  ASSERT_TRUE(other.reget(first).ok());
  ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(300)).ok());
  ASSERT_TRUE(other.put().ok());
  setMark(400);
  EXPECT_EQ(file_.put().code(), store::kRecordChanged);
  EXPECT_EQ(entriesOf(file_).size(), 2u);
  EXPECT_TRUE(problemsOf(file_).empty());
}

TEST_P(ChangeLog, TheSwitchHoldsForEveryStationAtOnceAndVerifyJudgesOnlyWhatWasLoggedSince) {
  addLine(1, 500);
  const store::Position line = file_.position();
  DataFile other(KALIBRETA, school_.origin());
  KAL_RECORD r;
  other.bind(r.image());
  ASSERT_TRUE(other.open().ok());  // open before the switch changes
  ASSERT_TRUE(file_.setChangeLogging(false).ok());
  bool on = true;
  ASSERT_TRUE(other.changeLogging(on).ok());
  EXPECT_FALSE(on);
  ASSERT_TRUE(other.reget(line).ok());
  ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(800)).ok());
  ASSERT_TRUE(other.put().ok());
  EXPECT_EQ(entriesOf(file_).size(), 1u);
  // Back on: the record changed while it was off is not out of step.
  ASSERT_TRUE(file_.setChangeLogging(true).ok());
  EXPECT_TRUE(problemsOf(file_).empty());
  ASSERT_TRUE(other.put().ok());  // the same image: nothing
  ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(850)).ok());
  ASSERT_TRUE(other.put().ok());
  const std::vector<ChangeEntry> e = entriesOf(file_);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].kind, ChangeKind::Put);
  EXPECT_TRUE(problemsOf(file_).empty());
  // Read-only handles may not switch it.
  DataFile reader(KALIBRETA, school_.origin());
  ASSERT_TRUE(reader.open(store::kSharedReadOnly).ok());
  EXPECT_EQ(reader.setChangeLogging(false).code(), store::kAccessDenied);
}

// Changes made behind the log's back, each with what verify must say.
struct OutOfStep {
  const char* name;
  const char* sql;
  const char* problem;
};

TEST_P(ChangeLog, VerifyFindsALogOutOfStepWithTheRecords) {
  const OutOfStep cases[] = {
      {"a record's last entry lost", "DELETE FROM {changes} WHERE seq = (SELECT max(seq) FROM {changes} WHERE recno = 1)",
       "registro 1: no coincide con la última entrada del historial"},
      {"an erase never logged", "DELETE FROM {records} WHERE recno = 2",
       "registro 2: no existe, pero el historial no dice que se borró"},
      {"an erased record back", "UPDATE {changes} SET kind = 3, image_after = NULL WHERE recno = 3",
       "registro 3: existe, pero el historial dice que se borró"},
      {"an entry that is no write", "UPDATE {changes} SET image_before = NULL WHERE recno = 4",
       "no corresponde a una escritura"},
  };
  for (std::int32_t i = 1; i <= 4; ++i) addLine(i, 100 * i);
  ASSERT_TRUE(file_.reget({1}).ok());
  setMark(999);
  ASSERT_TRUE(file_.put().ok());
  ASSERT_TRUE(file_.reget({4}).ok());
  setMark(999);
  ASSERT_TRUE(file_.put().ok());
  ASSERT_TRUE(problemsOf(file_).empty());
  for (const OutOfStep& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(school_.exec(KALIBRETA, c.sql), "");
    const std::vector<std::string> problems = problemsOf(file_);
    bool found = false;
    for (const std::string& p : problems) found = found || p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << c.problem << " in " << ::testing::PrintToString(problems);
  }
  // A record written with the switch turned off behind the handles' back.
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {meta} SET value = '0' WHERE name = 'change_log'"), "");
  ASSERT_TRUE(file_.reget({4}).ok());
  setMark(111);
  ASSERT_TRUE(file_.put().ok());
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {meta} SET value = '1' WHERE name = 'change_log'"), "");
  bool found = false;
  for (const std::string& p : problemsOf(file_))
    found = found || p.find("registro 4: no coincide con la última entrada del historial") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_P(ChangeLog, AFileOfFormatTwoGetsItsLogWhenOpenedForWriting) {
  addLine(1, 500);
  const store::Position line = file_.position();
  file_.close();
  ASSERT_EQ(school_.makeFormat2(KALIBRETA), "");
  // Read-only it is read as it is: no log, nothing to show.
  ASSERT_TRUE(file_.open(store::kSharedReadOnly).ok());
  EXPECT_TRUE(entriesOf(file_).empty());
  EXPECT_TRUE(problemsOf(file_).empty());
  file_.close();
  EXPECT_EQ(school_.format(KALIBRETA), "2");
  ASSERT_TRUE(file_.open().ok());
  EXPECT_EQ(school_.format(KALIBRETA), "5");
  bool on = false;
  ASSERT_TRUE(file_.changeLogging(on).ok());
  EXPECT_TRUE(on);  // as the declaration asks
  ASSERT_TRUE(file_.reget(line).ok());
  setMark(650);
  ASSERT_TRUE(file_.put().ok());
  EXPECT_EQ(entriesOf(file_).size(), 1u);
  EXPECT_TRUE(problemsOf(file_).empty());
  // A file whose declaration does not ask for one starts with it off.
  DataFile subjects(KAMATERIAS, school_.origin());
  ASSERT_TRUE(subjects.create().ok());
  ASSERT_TRUE(subjects.open().ok());
  ASSERT_TRUE(subjects.changeLogging(on).ok());
  EXPECT_FALSE(on);
  ASSERT_TRUE(subjects.add().ok());
  EXPECT_TRUE(entriesOf(subjects).empty());
}

TEST_P(ChangeLog, ACopyCarriesTheLogAndItsSwitch) {
  addLine(1, 500);
  setMark(600);
  ASSERT_TRUE(file_.put().ok());
  addLine(2, 700);
  ASSERT_TRUE(file_.erase().ok());
  ASSERT_TRUE(file_.setChangeLogging(false).ok());
  kamo::testing::School target(GetParam());
  ASSERT_SCHOOL(target);
  DataFile copy(KALIBRETA, target.origin());
  KAL_RECORD r;
  ASSERT_NO_FATAL_FAILURE(startEmptyCopy(copy, r));
  ASSERT_TRUE(copy.copyFrom(file_).ok());
  ASSERT_TRUE(copy.commit().ok());
  const std::vector<ChangeEntry> from = entriesOf(file_), to = entriesOf(copy);
  ASSERT_EQ(to.size(), from.size());
  for (std::size_t i = 0; i < to.size(); ++i) {
    EXPECT_EQ(to[i].seq, from[i].seq);
    EXPECT_EQ(to[i].atMs, from[i].atMs);
    EXPECT_EQ(to[i].kind, from[i].kind);
    EXPECT_TRUE(to[i].before == from[i].before && to[i].after == from[i].after);
  }
  bool on = true;
  ASSERT_TRUE(copy.changeLogging(on).ok());
  EXPECT_FALSE(on);
  // Switched on again, later entries number on after the copied ones.
  ASSERT_TRUE(copy.setChangeLogging(true).ok());
  r.clear();
  r.NRO_REGISTRO = 9;
  ASSERT_TRUE(copy.add().ok());
  const std::vector<ChangeEntry> after = entriesOf(copy);
  ASSERT_EQ(after.size(), from.size() + 1);
  EXPECT_GT(after.back().seq, from.back().seq);
  EXPECT_TRUE(problemsOf(copy).empty());
}

// A rescue that cannot read the source's log switch says why, and keeps the
// copy's log on but checked only after the last entry it copied: the source
// may have had its log off while a record changed, and the copy must not
// take that record for one out of step with its log.
TEST_P(ChangeLog, ARescueThatCannotReadTheLogSwitchSaysSoAndTheCopyIsSound) {
  struct ForgetFaults {
    ~ForgetFaults() { store::faults::clearAll(); }
  } forget;
  addLine(1, 500);
  const store::Position line = file_.position();
  ASSERT_TRUE(file_.setChangeLogging(false).ok());
  ASSERT_TRUE(file_.reget(line).ok());
  setMark(800);
  ASSERT_TRUE(file_.put().ok());  // not logged
  ASSERT_TRUE(file_.setChangeLogging(true).ok());
  ASSERT_TRUE(problemsOf(file_).empty());

  kamo::testing::School target(GetParam());
  ASSERT_SCHOOL(target);
  DataFile copy(KALIBRETA, target.origin());
  KAL_RECORD r;
  ASSERT_NO_FATAL_FAILURE(startEmptyCopy(copy, r));
  store::faults::plan(store::faults::Op::LogSwitch, store::kStorageError, std::string(KALIBRETA.diskName));
  std::vector<store::RescueLoss> lost;
  std::int64_t copied = 0;
  store::RescuedLog log;
  ASSERT_TRUE(copy.rescueFrom(file_, lost, copied, &log).ok());
  ASSERT_TRUE(copy.commit().ok());
  EXPECT_EQ(store::faults::pending(), 0);
  EXPECT_EQ(copied, 1);
  EXPECT_TRUE(lost.empty());
  EXPECT_EQ(log.copied, 1);
  EXPECT_EQ(log.switchUnread.code(), store::kStorageError);
  bool on = false;
  ASSERT_TRUE(copy.changeLogging(on).ok());
  EXPECT_TRUE(on);
  EXPECT_EQ(problemsOf(copy), std::vector<std::string>());
}

// An add inside a transaction whose log entry cannot be written fails whole:
// its record is taken back, and the transaction's other adds commit with
// their entries. (The log refuses the entries of records after the first here.)
TEST_P(ChangeLog, AnAddWhoseEntryFailsInsideATransactionLeavesNoRecordBehind) {
  file_.close();
  const std::string refuse =
      GetParam() == Engine::Sqlite
          ? "CREATE TRIGGER refuse AFTER INSERT ON {changes} WHEN NEW.recno >= 2 BEGIN SELECT RAISE(ABORT, 'no'); END"
          : "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.recno >= 2 THEN RAISE "
            "EXCEPTION 'no'; END IF; RETURN NEW; END $$; CREATE TRIGGER refuse BEFORE INSERT ON {changes} FOR EACH "
            "ROW EXECUTE FUNCTION refuse()";
  ASSERT_EQ(school_.exec(KALIBRETA, refuse), "");
  ASSERT_TRUE(file_.open().ok());
  // Into the empty file: a load on SQLite; on a server a load's add that
  // fails leaves only a rollback (server_faults_test.cpp), so a plain
  // transaction there.
  ASSERT_TRUE((GetParam() == Engine::Sqlite ? file_.beginLoad(2) : file_.begin(2)).ok());
  addLine(11, 500);
  const store::Position first = file_.position();
  rec_.NRO_REGISTRO = 12;
  EXPECT_FALSE(file_.add().ok());
  ASSERT_TRUE(file_.commit().ok());
  ASSERT_TRUE(file_.begin(2).ok());
  ASSERT_TRUE(file_.reget(first).ok());
  setMark(700);
  ASSERT_TRUE(file_.put().ok());
  rec_.NRO_REGISTRO = 13;
  EXPECT_FALSE(file_.add().ok());
  ASSERT_TRUE(file_.commit().ok());
  std::int64_t records = 0;
  ASSERT_TRUE(file_.setPhysical().ok());
  while (file_.next().ok()) ++records;
  EXPECT_EQ(records, 1);
  EXPECT_EQ(entriesOf(file_).size(), 2u);  // the add and the put
  EXPECT_TRUE(problemsOf(file_).empty()) << problemsOf(file_).front();
}

INSTANTIATE_TEST_SUITE_P(Engines, ChangeLog, kamo::testing::kBothEngines, kamo::testing::EngineNames());

}  // namespace

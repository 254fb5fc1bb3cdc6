// The data-file container: creating, opening, refusing foreign files, writing
// with change detection, positions, transactions, memos and keys, on both
// engines (SQLite in a folder, PostgreSQL on the test run's own server).
#include "store/data_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "store/codepage.h"
#include "store/testing/faults.h"
#include "store/image_codec.h"
#include "store/record_sum.h"
#include "school.h"
#include "temp_dir.h"

namespace {

using kamo::testing::Engine;
using kamo::testing::readBytes;
using kamo::testing::TempDir;
using kamo::testing::writeBytes;
using store::Dec;
using store::DataFile;

std::string ansi(const char* utf8) {
  std::string out;
  EXPECT_TRUE(store::cp::utf8ToAnsi(utf8, out).ok());
  return out;
}

class GradeBook : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    store::faults::clearAll();
    ASSERT_SCHOOL(school_);
    ASSERT_TRUE(file_.create().ok());
    ASSERT_TRUE(file_.open().ok());
    file_.bind(rec_.image());
  }
  void TearDown() override { store::faults::clearAll(); }

  // Adds a grade line and returns its position.
  store::Position addLine(std::int32_t nro, std::int32_t materia, const char* alumno, std::int64_t anualCents = 0) {
    rec_.clear();
    rec_.NRO_REGISTRO = nro;
    rec_.COD_MATERIA = materia;
    rec_.ALUMNO = ansi(alumno);
    EXPECT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(anualCents)).ok());
    EXPECT_TRUE(file_.add().ok());
    return file_.position();
  }
  const store::Origin& origin() const { return school_.origin(); }
  bool sqlite() const { return GetParam() == Engine::Sqlite; }

  kamo::testing::School school_{GetParam()};
  DataFile file_{KALIBRETA, school_.origin()};
  KAL_RECORD rec_;
};

TEST_P(GradeBook, EveryFieldTypeAndAccentedTextSurviveTheOemFile) {
  rec_.clear();
  rec_.NRO_REGISTRO = -2147483647 - 1;
  rec_.NRO_ORDEN = -32768;
  rec_.ALUMNO = ansi("Núñez, María José ¿Ü?");
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(-9999999)).ok());
  ASSERT_TRUE(rec_.PRONOSTICO1.set(Dec::fromCents(99999)).ok());
  rec_.FECHA12.set(29, 2, 2024);
  rec_.OBSERVACION15 = ansi("Observación final - ñandú");
  rec_.OBSERVACION15.c[18] = '\x97';  // an em dash: Windows-1252 has it, the file's page does not
  EXPECT_EQ(file_.add().code(), store::kTextNotStorable);
  rec_.OBSERVACION15 = ansi("Observación final: ñandú");
  ASSERT_TRUE(file_.add().ok());
  const KAL_RECORD written = rec_;
  const store::Position at = file_.position();

  // The file holds code page 850 bytes: "ñ" is 0xA4 there.
  file_.close();
  if (sqlite()) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file_.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT image FROM records", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const std::string packed(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    EXPECT_LT(packed.size(), 400u);  // the padding of the strings is run-length encoded
    std::string image;
    ASSERT_TRUE(store::unpackImage(packed, 1624, image));
    EXPECT_EQ(image.substr(20, 5), std::string("N\xA3\xA4" "ez"));
    EXPECT_EQ(image.substr(0, 4), std::string("\x00\x00\x00\x80", 4));
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  ASSERT_TRUE(file_.open().ok());
  rec_.clear();
  ASSERT_TRUE(file_.reget(at).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec_.image()), 1624),
            std::string(reinterpret_cast<const char*>(written.image()), 1624));
}

TEST_P(GradeBook, MemoRoundTripsAndIsSpacePaddedInTheBuffer) {
  DataFile subjects(KAMATERIAS, origin());
  KAM_RECORD kam;
  subjects.bind(kam.image(), kam.memo());
  ASSERT_TRUE(subjects.create().ok());
  ASSERT_TRUE(subjects.open().ok());
  kam.clear();
  kam.NRO_REGISTRO = 1;
  kam.OBJETIVO = ansi("Comprender la Revolución de Mayo");
  ASSERT_TRUE(subjects.add().ok());
  kam.NRO_REGISTRO = 2;
  kam.OBJETIVO = "";
  ASSERT_TRUE(subjects.add().ok());
  ASSERT_TRUE(subjects.setPhysical().ok());
  ASSERT_TRUE(subjects.next().ok());
  EXPECT_EQ(kam.OBJETIVO.trimmed(), ansi("Comprender la Revolución de Mayo"));
  EXPECT_EQ(kam.OBJETIVO.view().size(), 4000u);
  ASSERT_TRUE(subjects.next().ok());
  EXPECT_TRUE(kam.OBJETIVO.blank());
  kam.OBJETIVO = "€";
  kam.OBJETIVO.c[0] = '\x80';
  EXPECT_EQ(subjects.put().code(), store::kTextNotStorable);
}

TEST_P(GradeBook, MissingFileIsReportedAndCreateNeverReplacesAFile) {
  kamo::testing::School other(GetParam());
  ASSERT_SCHOOL(other);
  DataFile missing(KALIBRETA, other.origin());
  EXPECT_EQ(missing.open().code(), store::kFileNotFound);
  // Another program's data where the file would be.
  if (sqlite())
    writeBytes(missing.path(), "notas de otro programa");
  else
    ASSERT_EQ(other.exec(KALIBRETA, "CREATE TABLE {records} (legajo int, nota text); "
                                    "INSERT INTO {records} VALUES (1, 'diez')"),
              "");
  EXPECT_EQ(missing.create().code(), store::kFileExists);
  EXPECT_EQ(missing.open().code(), store::kNotADataFile);
  if (sqlite()) EXPECT_EQ(readBytes(missing.path()), "notas de otro programa");
  else EXPECT_EQ(other.exec(KALIBRETA, "SELECT 1 FROM {records} WHERE nota = 'diez'"), "");
}

TEST_P(GradeBook, AnotherFilesContainerAtThisPlaceIsRefused) {
  // On a server the tables are named after each file, so a file can only
  // meet another's tables if its meta says so.
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {meta} SET value = 'KAMATERIAS' WHERE name = 'file'"), "");
  file_.close();
  EXPECT_EQ(file_.open().code(), store::kWrongFile);
}

TEST(DataFileRefusal, ForeignAndDamagedFilesAreRefusedAndLeftByteIdentical) {
  TempDir dir;
  const std::string path = dir.file("KALIBRETA.TPS");
  // A sound container to cut short.
  std::string sound;
  {
    DataFile f(KALIBRETA, path);
    ASSERT_TRUE(f.create().ok());
    ASSERT_TRUE(f.open().ok());
    KAL_RECORD r;
    f.bind(r.image());
    for (int i = 1; i <= 300; ++i) {
      r.NRO_REGISTRO = i;
      ASSERT_TRUE(f.add().ok());
    }
    f.close();
    sound = readBytes(path);
    ASSERT_GT(sound.size(), 8192u);
    std::remove(path.c_str());
  }
  std::string otherDb;
  {
    const std::string p = dir.file("other.db");
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    otherDb = readBytes(p);
  }
  // A damaged identity table, whose rows read back without a name.
  std::string namelessIdentity;
  {
    const std::string p = dir.file("nameless.db");
    writeBytes(p, sound);
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE; PRAGMA writable_schema=ON;"
                           "UPDATE sqlite_schema SET sql='CREATE TABLE meta(nombre TEXT PRIMARY KEY, value ANY, name TEXT) "
                           "STRICT' WHERE name='meta'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    namelessIdentity = readBytes(p);
  }
  const struct {
    const char* name;
    std::string bytes;
    int code;
  } cases[] = {
      {"empty", "", store::kNotADataFile},
      {"text", "DNI;NOMBRE\n30111222;PEREZ\n", store::kNotADataFile},
      {"another program's database", otherDb, store::kNotADataFile},
      {"truncated container", sound.substr(0, sound.size() / 2), store::kFileDamaged},
      {"header only", sound.substr(0, 100), store::kFileDamaged},
      {"short header", sound.substr(0, 50), store::kNotADataFile},
      {"identity row without a name", namelessIdentity, store::kFileDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path, c.bytes);
    DataFile f(KALIBRETA, path);
    EXPECT_EQ(f.open().code(), c.code);
    EXPECT_EQ(f.rebuildKeys().code(), c.code);
    EXPECT_EQ(f.create().code(), store::kFileExists);
    EXPECT_EQ(readBytes(path), c.bytes);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  }
}

TEST(DataFileRefusal, AnotherFilesContainerAtThisNameIsRefused) {
  TempDir dir;
  DataFile subjects(KAMATERIAS, dir.file("KALIBRETA.TPS"));
  ASSERT_TRUE(subjects.create().ok());
  DataFile grades(KALIBRETA, dir.file("KALIBRETA.TPS"));
  EXPECT_EQ(grades.open().code(), store::kWrongFile);
}

TEST_P(GradeBook, ChangeBySecondConnectionIsDetectedAndNothingIsWritten) {
  const store::Position at = addLine(1, 10, "Pérez", 500);
  DataFile other(KALIBRETA, origin());
  KAL_RECORD otherRec;
  other.bind(otherRec.image());
  ASSERT_TRUE(other.open().ok());
  ASSERT_TRUE(other.reget(at).ok());
  ASSERT_TRUE(file_.reget(at).ok());

  ASSERT_TRUE(otherRec.EVALUACION_ANUAL.set(Dec::fromCents(900)).ok());
  ASSERT_TRUE(other.put().ok());

  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(300)).ok());
  EXPECT_EQ(file_.put().code(), store::kRecordChanged);
  ASSERT_TRUE(file_.reget(at).ok());
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(900));
  // After reading it again the change goes through.
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(300)).ok());
  EXPECT_TRUE(file_.put().ok());
  // A deleted record counts as changed too.
  ASSERT_TRUE(other.reget(at).ok());
  ASSERT_TRUE(other.erase().ok());
  EXPECT_EQ(file_.put().code(), store::kRecordChanged);
}

// Inside a transaction the same image written again over a record is not
// sent: the first write holds the record and checked its version. A first
// write over a line another station changed still refuses the whole
// transaction, whichever way its writes are answered.
TEST_P(GradeBook, TheSameWriteAgainInATransactionIsNotSentAndAStaleFirstOneStillRefusesIt) {
  const store::Position at = addLine(1, 10, "Pérez", 500);
  ASSERT_TRUE(file_.reget(at).ok());
  std::int64_t version = file_.savePosition().version;
  std::int64_t cents = 600;
  for (const auto answers : {DataFile::WriteAnswers::EachWrite, DataFile::WriteAnswers::AtCommit}) {
    SCOPED_TRACE(static_cast<int>(answers));
    ASSERT_TRUE(file_.begin(2, answers).ok());
    ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(cents)).ok());
    for (int write = 0; write < 3; ++write) ASSERT_TRUE(file_.put().ok());
    ASSERT_TRUE(file_.commit().ok());
    ASSERT_TRUE(file_.reget(at).ok());
    EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(cents));
    EXPECT_EQ(file_.savePosition().version, ++version) << "the same write was sent again";
    cents += 100;
  }

  DataFile other(KALIBRETA, origin());
  KAL_RECORD otherRec;
  other.bind(otherRec.image());
  ASSERT_TRUE(other.open().ok());
  for (const auto answers : {DataFile::WriteAnswers::EachWrite, DataFile::WriteAnswers::AtCommit}) {
    SCOPED_TRACE(static_cast<int>(answers));
    ASSERT_TRUE(file_.reget(at).ok());
    ASSERT_TRUE(other.reget(at).ok());
    ASSERT_TRUE(otherRec.EVALUACION_ANUAL.set(Dec::fromCents(cents)).ok());
    ASSERT_TRUE(other.put().ok());
    ASSERT_TRUE(file_.begin(2, answers).ok());
    ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(300)).ok());
    store::Status s = file_.put();
    for (int write = 0; write < 2 && s.ok(); ++write) s = file_.put();
    if (s.ok()) s = file_.commit();
    EXPECT_EQ(s.code(), store::kRecordChanged) << s.describe();
    if (file_.inTransaction()) ASSERT_TRUE(file_.rollback().ok());
    ASSERT_TRUE(file_.reget(at).ok());
    EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(cents));
    cents += 100;
  }
}

TEST_P(GradeBook, ChangeByAnotherProcessIsDetected) {
  const store::Position at = addLine(1, 10, "Pérez", 500);
  ASSERT_TRUE(file_.reget(at).ok());
  const pid_t child = fork();
  if (child == 0) {
    DataFile f(KALIBRETA, origin());
    KAL_RECORD r;
    f.bind(r.image());
    bool ok = f.open().ok() && f.reget(at).ok() && r.EVALUACION_ANUAL.set(Dec::fromCents(950)).ok() && f.put().ok();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(400)).ok());
  EXPECT_EQ(file_.put().code(), store::kRecordChanged);
  ASSERT_TRUE(file_.reget(at).ok());
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(950));
}

TEST_P(GradeBook, PositionsNameExactlyOneRecordAmongEmptyPrimaryKeys) {
  addLine(0, 10, "Alfa");
  const store::Position second = addLine(0, 10, "Beta");
  addLine(0, 10, "Gamma");
  ASSERT_TRUE(file_.reget(second).ok());
  rec_.ALUMNO = "Beta cambiado";
  ASSERT_TRUE(file_.put().ok());
  std::vector<std::string> names;
  ASSERT_TRUE(file_.setPhysical().ok());
  while (file_.next().ok()) names.emplace_back(rec_.ALUMNO.trimmed());
  EXPECT_EQ(names, (std::vector<std::string>{"Alfa", "Beta cambiado", "Gamma"}));
}

TEST_P(GradeBook, ResetToAndSavedSequencesContinueWhereTheyWere) {
  addLine(1, 5, "A");
  const store::Position b = addLine(2, 5, "B");
  addLine(3, 5, "C");
  addLine(4, 5, "D");
  ASSERT_TRUE(file_.setKey(KAL.CLAVE_CODMATERIA_ALUALFA).ok());
  ASSERT_TRUE(file_.resetTo(b).ok());
  ASSERT_TRUE(file_.next().ok());
  EXPECT_EQ(rec_.ALUMNO.trimmed(), "B");
  const store::SequenceState saved = file_.saveSequence();
  ASSERT_TRUE(file_.next().ok());
  ASSERT_TRUE(file_.next().ok());
  EXPECT_EQ(rec_.ALUMNO.trimmed(), "D");
  file_.restoreSequence(saved);
  ASSERT_TRUE(file_.next().ok());
  EXPECT_EQ(rec_.ALUMNO.trimmed(), "C");
  ASSERT_TRUE(file_.resetTo(b).ok());
  ASSERT_TRUE(file_.previous().ok());
  EXPECT_EQ(rec_.ALUMNO.trimmed(), "A");
}

TEST_P(GradeBook, SequencesSeeThisHandlesOwnWritesAtOnce) {
  for (int i = 1; i <= 5; ++i) addLine(i, 5, "X", 100);
  ASSERT_TRUE(file_.setPhysical().ok());
  ASSERT_TRUE(file_.next().ok());
  // Change the third record through a keyed fetch, then go on reading.
  const store::SequenceState s = file_.saveSequence();
  rec_.clear();
  rec_.NRO_REGISTRO = 3;
  ASSERT_TRUE(file_.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(777)).ok());
  ASSERT_TRUE(file_.put().ok());
  file_.restoreSequence(s);
  ASSERT_TRUE(file_.next().ok());
  ASSERT_TRUE(file_.next().ok());
  EXPECT_EQ(rec_.NRO_REGISTRO, 3);
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(777));
}

TEST_P(GradeBook, QuickScanGivesTheSameResults) {
  for (int i = 1; i <= 700; ++i) addLine(i, i % 3, "X");
  auto readAll = [&] {
    std::vector<std::int32_t> nros;
    rec_.clear();
    rec_.COD_MATERIA = 1;
    EXPECT_TRUE(file_.setRange(KAL.CLAVE_MATERIA, 1).ok());
    while (file_.next().ok()) nros.push_back(rec_.NRO_REGISTRO);
    return nros;
  };
  const auto slow = readAll();
  ASSERT_TRUE(file_.send("QUICKSCAN=on").ok());
  EXPECT_EQ(readAll(), slow);
  EXPECT_EQ(slow.size(), 234u);
  EXPECT_EQ(file_.send("QUICKSCAN=maybe").code(), store::kInvalidCommand);
  EXPECT_TRUE(file_.send("Recover=10").ok());
  EXPECT_EQ(file_.send("Recover=ten").code(), store::kInvalidCommand);
  EXPECT_EQ(file_.send("BUFFER=4").code(), store::kInvalidCommand);
}

TEST_P(GradeBook, RollbackUndoesWritesAndLaterWritesStillCheckTheStoredVersion) {
  const store::Position at = addLine(1, 5, "Ana", 500);
  ASSERT_TRUE(file_.reget(at).ok());
  ASSERT_TRUE(file_.begin(2).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(800)).ok());
  ASSERT_TRUE(file_.put().ok());
  ASSERT_TRUE(file_.rollback().ok());
  // The buffer keeps the typed value; writing it again succeeds once.
  ASSERT_TRUE(file_.put().ok());
  KAL_RECORD check;
  DataFile reader(KALIBRETA, origin());
  reader.bind(check.image());
  ASSERT_TRUE(reader.open(store::kSharedReadOnly).ok());
  ASSERT_TRUE(reader.reget(at).ok());
  EXPECT_EQ(check.EVALUACION_ANUAL.get(), Dec::fromCents(800));
  EXPECT_EQ(reader.put().code(), store::kAccessDenied);
}

TEST_P(GradeBook, AnotherStationsOpenTransactionStopsThisWriteWithinTheTimeout) {
  // SQLite locks the file for a writing transaction, so the second one can't
  // begin; PostgreSQL locks the record, so the second one waits at the write.
  // Either way nothing is written until the first station ends.
  const store::Position at = addLine(1, 5, "Ana", 500);
  DataFile other(KALIBRETA, origin());
  KAL_RECORD otherRec;
  other.bind(otherRec.image());
  ASSERT_TRUE(other.open().ok());
  ASSERT_TRUE(other.begin(2).ok());
  ASSERT_TRUE(other.reget(at).ok());
  ASSERT_TRUE(otherRec.EVALUACION_ANUAL.set(Dec::fromCents(700)).ok());
  ASSERT_TRUE(other.put().ok());
  ASSERT_TRUE(file_.reget(at).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(900)).ok());
  if (sqlite()) {
    EXPECT_EQ(file_.begin(1).code(), store::kTransactionFailed);
  } else {
    ASSERT_TRUE(file_.begin(1).ok());
    EXPECT_EQ(file_.put().code(), store::kRecordHeld);
    ASSERT_TRUE(file_.rollback().ok());
  }
  ASSERT_TRUE(other.commit().ok());
  // The first station's change stands; this one read before it, so its
  // write is now a change by another station.
  EXPECT_TRUE(file_.begin(1).ok());
  EXPECT_EQ(file_.put().code(), store::kRecordChanged);
  EXPECT_TRUE(file_.commit().ok());
  ASSERT_TRUE(file_.reget(at).ok());
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(700));
}

TEST_P(GradeBook, ChangedKeyDeclarationsRequireARebuildThatRecomputesEveryKey) {
  addLine(2, 5, "Beta");
  addLine(1, 5, "Alfa");
  file_.close();
  // Damage one stored key and mark the keys out of date.
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {records} SET k9 = k1 WHERE recno = 1; "
                                    "UPDATE {meta} SET value = '0' WHERE name = 'keys_valid'"),
            "");
  EXPECT_EQ(file_.open().code(), store::kKeysMustBeRebuilt);
  ASSERT_TRUE(file_.rebuildKeys().ok());
  ASSERT_TRUE(file_.open().ok());
  std::vector<std::string> problems;
  ASSERT_TRUE(file_.verify(problems).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_TRUE(file_.setKey(KAL.CLAVE_CODMATERIA_ALUALFA).ok());
  ASSERT_TRUE(file_.next().ok());
  EXPECT_EQ(rec_.ALUMNO.trimmed(), "Alfa");
}

TEST_P(GradeBook, VerifyFindsKeysThatDisagreeWithTheRecords) {
  addLine(1, 5, "Alfa");
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {records} SET k3 = NULL"), "");
  std::vector<std::string> problems;
  ASSERT_TRUE(file_.verify(problems).ok());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("KAL:CLAVE_MATERIA"), std::string::npos);
}

TEST_P(GradeBook, RebuildRefusesDuplicatesInAUniqueKeyAndChangesNothing) {
  addLine(1, 5, "Alfa");
  std::string first;
  store::packImage(std::string_view(reinterpret_cast<const char*>(rec_.image()), KAL_RECORD::kRecordBytes), first);
  addLine(2, 5, "Beta");
  file_.close();
  // Make both records carry the same record number behind the keys' back,
  // as a writer that keeps each record's sum but not its keys would.
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {records} SET image = (SELECT image FROM {records} WHERE recno = 1), "
                                    "image_sum = " + std::to_string(store::recordSum(2, first)) + " WHERE recno = 2"),
            "");
  const store::Status s = file_.rebuildKeys();
  EXPECT_EQ(s.code(), store::kDuplicateKey);
  EXPECT_NE(s.detail().find("KAL:CLAVE_PRIMARIA"), std::string::npos);
  EXPECT_TRUE(file_.open().ok());  // keys as they were: still valid
}

TEST_P(GradeBook, OpenRulesAndInjectedFaults) {
  EXPECT_EQ(file_.open().code(), store::kFileAlreadyOpen);
  file_.close();
  EXPECT_EQ(file_.open(0x12).code(), store::kInvalidOpenMode);
  store::faults::plan(store::faults::Op::Open, store::kAccessDenied, "KALIBRETA.TPS");
  EXPECT_EQ(file_.open().code(), store::kAccessDenied);
  EXPECT_TRUE(file_.open().ok());  // the fault happened once
  const store::Position at = addLine(1, 5, "Ana");
  store::faults::plan(store::faults::Op::Write, store::kRecordHeld, "KALIBRETA.TPS");
  ASSERT_TRUE(file_.reget(at).ok());
  EXPECT_EQ(file_.put().code(), store::kRecordHeld);
  store::faults::plan(store::faults::Op::Read, store::kRecordHeld, "KALIBRETA.TPS", 1);
  ASSERT_TRUE(file_.setPhysical().ok());
  EXPECT_TRUE(file_.next().ok());
  EXPECT_EQ(file_.next().code(), store::kRecordHeld);
}

TEST_P(GradeBook, WritesNeedACurrentRecord) {
  file_.clearBuffer();
  EXPECT_EQ(file_.put().code(), store::kNoCurrentRecord);
  file_.close();
  EXPECT_EQ(file_.next().code(), store::kFileNotOpen);
}

// The names of a subject's lines in the order of KAL:CLAVE_CODMATERIA_ALUALFA.
std::vector<std::string> namesInOrder(DataFile& f, KAL_RECORD& r, std::int32_t materia) {
  std::vector<std::string> names;
  r.clear();
  r.COD_MATERIA = materia;
  EXPECT_TRUE(f.setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1).ok());
  while (f.next().ok()) names.push_back(store::cp::ansiToUtf8(r.ALUMNO.trimmed()));
  return names;
}

// The key indexes a SQLite container holds.
int keyIndexes(const std::string& path) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type='index' AND name LIKE 'kidx%'", -1, &q,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return n;
}

// A load into an empty file (an import) may make the keys' orders only at
// its commit; meanwhile a duplicate in a unique key is still refused at the
// add that makes it, and reads find every record in order. After the commit,
// or after a rollback, the file has every key.
TEST_P(GradeBook, ALoadIntoAnEmptyFileRefusesADuplicateAtOnceAndEndsWithEveryKey) {
  const std::vector<std::string> inOrder = {"Acuña", "Álvarez", "Benítez", "Ñañez", "Zárate"};
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    ASSERT_TRUE(file_.beginLoad(2).ok());
    int nro = 10;
    for (const char* name : {"Zárate", "Ñañez", "Acuña", "Benítez", "Álvarez"}) addLine(nro--, 7, name);
    rec_.clear();
    rec_.NRO_REGISTRO = 10;
    const store::Status dup = file_.add();
    EXPECT_EQ(dup.code(), store::kDuplicateKey);
    EXPECT_EQ(dup.detail(), "KAL:CLAVE_PRIMARIA");
    EXPECT_EQ(namesInOrder(file_, rec_, 7), inOrder);
    ASSERT_TRUE(commit ? file_.commit().ok() : file_.rollback().ok());
    EXPECT_EQ(namesInOrder(file_, rec_, 7), commit ? inOrder : std::vector<std::string>{});
    if (sqlite()) {
      EXPECT_EQ(keyIndexes(file_.path()), static_cast<int>(KALIBRETA.keys.size()));
    }
    std::vector<std::string> problems;
    ASSERT_TRUE(file_.verify(problems).ok());
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
  // A load into a file that has records keeps its keys as they are.
  ASSERT_TRUE(file_.beginLoad(2).ok());
  addLine(20, 7, "Castro");
  ASSERT_TRUE(file_.commit().ok());
  EXPECT_EQ(namesInOrder(file_, rec_, 7).size(), 6u);
  if (sqlite()) {
    EXPECT_EQ(keyIndexes(file_.path()), static_cast<int>(KALIBRETA.keys.size()));
  }
}

// A transaction whose writes are answered at commit (on a server they go
// without waiting): a line another station changed after this handle read
// it fails the transaction, named, no write of it stays, and after the
// rollback the handle writes again.
TEST_P(GradeBook, WritesAnsweredAtCommitReportTheFirstThatFailedAndKeepNothing) {
  const store::Position first = addLine(1, 5, "Ana", 500);
  const store::Position second = addLine(2, 5, "Beto", 600);
  ASSERT_TRUE(file_.reget(second).ok());
  const store::SavedPosition read = file_.savePosition();
  const KAL_RECORD readBuffer = rec_;
  {
    DataFile other(KALIBRETA, origin());
    KAL_RECORD otherRec;
    other.bind(otherRec.image());
    ASSERT_TRUE(other.open().ok());
    ASSERT_TRUE(other.reget(second).ok());
    ASSERT_TRUE(otherRec.EVALUACION_ANUAL.set(Dec::fromCents(650)).ok());
    ASSERT_TRUE(other.put().ok());
  }
  ASSERT_TRUE(file_.begin(2, DataFile::WriteAnswers::AtCommit).ok());
  ASSERT_TRUE(file_.reget(first).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(510)).ok());
  ASSERT_TRUE(file_.put().ok());
  file_.restorePosition(read);  // the second line as read before the other station wrote
  rec_ = readBuffer;
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(610)).ok());
  const store::Status put = file_.put();
  const store::Status end = put.ok() ? file_.commit() : put;
  EXPECT_EQ(end.code(), store::kRecordChanged);
  EXPECT_NE(end.detail().find("registro " + std::to_string(second.recno)), std::string::npos) << end.detail();
  ASSERT_TRUE(file_.rollback().ok());
  ASSERT_TRUE(file_.reget(first).ok());
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(500));
  ASSERT_TRUE(file_.reget(second).ok());
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(650));
  ASSERT_TRUE(file_.begin(2, DataFile::WriteAnswers::AtCommit).ok());
  ASSERT_TRUE(file_.reget(first).ok());
  ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(520)).ok());
  ASSERT_TRUE(file_.put().ok());
  ASSERT_TRUE(file_.commit().ok());
  ASSERT_TRUE(file_.reget(first).ok());
  EXPECT_EQ(rec_.EVALUACION_ANUAL.get(), Dec::fromCents(520));
}

// A file of more lines than two batches read ahead, read in record-number
// order and each line rewritten as it comes (as "Salir" recalculates a
// subject): every line is read once, in order, and written once.
TEST_P(GradeBook, AScanThatRewritesEachRecordAsItGoesSeesEachOnce) {
  constexpr int kLines = 1100;
  ASSERT_TRUE(file_.beginLoad(10).ok());
  for (int n = 1; n <= kLines; ++n) addLine(n, 1 + n % 7, "Alumno");
  ASSERT_TRUE(file_.commit().ok());
  ASSERT_TRUE(file_.setPhysical().ok());
  std::int64_t last = 0;
  int seen = 0;
  while (file_.next().ok()) {
    ASSERT_GT(file_.position().recno, last);
    last = file_.position().recno;
    ++seen;
    ASSERT_TRUE(rec_.EVALUACION_ANUAL.set(Dec::fromCents(rec_.NRO_REGISTRO.get() % 1000)).ok());
    ASSERT_TRUE(file_.put().ok()) << "line " << rec_.NRO_REGISTRO.get();
  }
  EXPECT_EQ(seen, kLines);
  KAL_RECORD check;
  DataFile reader(KALIBRETA, origin());
  reader.bind(check.image());
  ASSERT_TRUE(reader.open(store::kSharedReadOnly).ok());
  ASSERT_TRUE(reader.setPhysical().ok());
  int right = 0;
  while (reader.next().ok()) right += check.EVALUACION_ANUAL.get() == Dec::fromCents(check.NRO_REGISTRO.get() % 1000);
  EXPECT_EQ(right, kLines);
}

// A snapshot read in large batches, as an export reads (on a server, one
// query whose rows come as they are read): every record once and in order,
// by record number and by key, also when another read comes in between.
TEST_P(GradeBook, ASnapshotReadInLargeBatchesGivesEveryRecordOnceInOrder) {
  constexpr int kLines = 2600;
  ASSERT_TRUE(file_.beginLoad(10).ok());
  for (int n = 1; n <= kLines; ++n) addLine(n, 1 + n % 9, "Alumno");  // one name: within a subject, record-number order
  ASSERT_TRUE(file_.commit().ok());
  const store::Position somewhere = file_.position();
  ASSERT_TRUE(file_.send("QUICKSCAN=on").ok());
  for (const int key : {-1, static_cast<int>(KAL.CLAVE_CODMATERIA_ALUALFA)}) {
    SCOPED_TRACE(key < 0 ? "by record number" : "by key");
    ASSERT_TRUE(file_.beginRead().ok());
    ASSERT_TRUE(key < 0 ? file_.setPhysical().ok() : file_.setKey(key).ok());
    std::vector<std::pair<std::int32_t, std::int64_t>> order;  // (subject, record number)
    while (file_.next().ok()) {
      order.emplace_back(rec_.COD_MATERIA.get(), file_.position().recno);
      if (order.size() == 1500) {  // another read in the middle of the sequence
        const store::SequenceState seq = file_.saveSequence();
        const store::Position here = file_.position();
        ASSERT_TRUE(file_.reget(somewhere).ok());
        file_.restoreSequence(seq);
        ASSERT_TRUE(file_.resetTo(here).ok());
        ASSERT_TRUE(file_.next().ok());  // the record read last, again
        ASSERT_EQ(file_.position().recno, here.recno);
      }
    }
    ASSERT_TRUE(file_.commit().ok());
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kLines));
    std::vector<std::pair<std::int32_t, std::int64_t>> sorted = order;
    if (key < 0) {
      for (auto& o : sorted) o.first = 0;
      for (auto& o : order) o.first = 0;
    }
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order, sorted);
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, GradeBook, kamo::testing::kBothEngines, kamo::testing::EngineNames());

}  // namespace

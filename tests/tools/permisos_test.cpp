// A school on the tests' own PostgreSQL server, its rights given by
// kamo-datos permisos, tried as the roles a teacher's PC and an auditor hold:
// everything the program never does is refused by the server, with the data
// byte for byte as it was; what the program does still works.
#include <libpq-fe.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datos_run.h"
#include "dictionary/records.h"
#include "school.h"
#include "school/status_rule.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "store/decimal.h"
#include "store/image_codec.h"
#include "store/key_codec.h"
#include "store/layout.h"
#include "store/record_sum.h"
#include "school/school.h"
#include "server_school.h"
#include "store/server_sign_in.h"
#include "temp_dir.h"

namespace {

using kamo::testing::datos;
using kamo::testing::Engine;
using kamo::testing::PgServer;
using kamo::testing::School;
using kamo::testing::TempDir;
using kamo::testing::Answer;
using kamo::testing::query;
using kamo::testing::hex;
using kamo::testing::ServerSchool;
using store::Dec;

// A grade line as the server holds it: record number, version, and the
// image unpacked (OEM bytes, as stored).
struct Line {
  std::int64_t recno = 0, version = 0;
  std::string image;
};

Line lineOf(const ServerSchool& school, std::int64_t recno) {
  Line l;
  l.recno = recno;
  const std::string where = " FROM kalibreta_records WHERE recno = " + std::to_string(recno);
  l.version = std::stoll(query(school.superuser(), "SELECT version" + where).value);
  const std::string h = query(school.superuser(), "SELECT encode(image, 'hex')" + where).value;
  std::string packed;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) packed += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  EXPECT_TRUE(store::unpackImage(packed, KALIBRETA.recordSize, l.image));
  return l;
}

// `image` with field `label` holding `bytes` (padded with spaces for a string).
std::string with(std::string image, const char* label, const std::string& bytes) {
  const store::FieldDesc& f = KALIBRETA.fields[static_cast<std::size_t>(KALIBRETA.findField(label))];
  std::string value = bytes;
  value.resize(f.size, f.type == store::FieldType::String ? ' ' : '\0');
  image.replace(f.offset, f.size, value);
  return image;
}
std::string decimalBytes(std::int64_t cents, std::size_t size) {
  std::string b(size, '\0');
  EXPECT_TRUE(store::packed::encode(Dec::fromCents(cents), reinterpret_cast<unsigned char*>(b.data()), size).ok());
  return b;
}

// An UPDATE that puts `image` over the line as the program would write it:
// version up by one, the image packed, its salted sum, every key computed
// from it; `sumDelta` spoils the sum, `staleKey` leaves that key's column as
// it was.
// `packedAs`, when given, is sent as the packed image instead (with its own
// sum), the keys staying those of `image`.
std::string wellFormedUpdate(const Line& old, const std::string& image, std::uint32_t sumDelta = 0, int staleKey = -1,
                             const std::string* packedAs = nullptr) {
  std::string packed;
  store::packImage(image, packed);
  if (packedAs) packed = *packedAs;
  std::string sql = "UPDATE kalibreta_records SET version = version + 1, image = '\\x" + hex(packed) +
                    "', image_sum = " + std::to_string(store::recordSum(old.recno, packed) ^ sumDelta);
  auto keyOf = [](const std::string& img, const store::KeyDesc& key) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(img.data());
    std::string value;
    if (!store::keyLeavesOut(KALIBRETA, key, bytes)) store::encodeKey(KALIBRETA, key, bytes, value);
    return value.empty() ? std::string("NULL") : "'\\x" + hex(value) + "'";
  };
  // The keys that change, as the program sets them.
  for (std::size_t k = 0; k < KALIBRETA.keys.size(); ++k) {
    const std::string value = keyOf(image, KALIBRETA.keys[k]);
    if (static_cast<int>(k) == staleKey || value == keyOf(old.image, KALIBRETA.keys[k])) continue;
    sql += ", k" + std::to_string(k + 1) + " = " + value;
  }
  return sql + " WHERE recno = " + std::to_string(old.recno) + " AND version = " + std::to_string(old.version);
}

// The line with annual mark `anual`, final mark `final` and status `etado`
// (written as stored: ASCII here).
std::string markedImage(const Line& l, std::int64_t anual, std::int64_t final, const char* etado) {
  const std::size_t size = KALIBRETA.fields[static_cast<std::size_t>(KALIBRETA.findField("KAL:FINAL"))].size;
  return with(with(with(l.image, "KAL:EVALUACION_ANUAL", decimalBytes(anual, size)), "KAL:FINAL",
                   decimalBytes(final, size)),
              "KAL:ETADO", etado);
}

// The line with annual mark `cents` as the program saves it: the status rule
// applied.
std::string markedImage(const Line& l, std::int64_t cents) {
  return cents >= 600 ? markedImage(l, cents, cents, "APRUEBA") : markedImage(l, 0, 0, "COLOQUIO");
}

// The stamp the program writes on a line: "APP" and its subject's teacher as
// KAMaterias holds the name (its first 20 characters).
void stampAsTheProgram(const ServerSchool& school, KAL_RECORD& line) {
  KAM_RECORD subject;
  store::DataFile f(KAMATERIAS, store::Origin::parse(school.as(school.owner())));
  f.bind(subject.image(), subject.memo());
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  subject.NRO_REGISTRO = line.COD_MATERIA.get();
  ASSERT_TRUE(f.fetch(KAM_RECORD::CLAVE_PRINCIPAL).ok());
  line.INGRESO = "APP";
  line.OPERADOR.assign(subject.PROFESOR.view());
}

// A person's name as a line stores it: OEM bytes.
std::string storedName(const char* utf8) {
  std::string ansi;
  EXPECT_TRUE(store::cp::utf8ToAnsi(utf8, ansi).ok());
  store::cp::ansiToOem(ansi.data(), ansi.data(), ansi.size());
  return ansi;
}

// `image` stamped as the program stamps a line: "APP" and `name` (as stored)
// cut to the field's 20 characters.
std::string stamped(const std::string& image, const std::string& name) {
  return with(with(image, "KAL:INGRESO", "APP"), "KAL:OPERADOR", name.substr(0, 20));
}

class Permisos : public ::testing::Test {
 protected:
  ServerSchool school_;
};

TEST_F(Permisos, SaysWhatItGrantedAndCanBeRunAgain) {
  ASSERT_SERVER(school_);
  for (const std::string& expected :
       {"KALIBRETA: " + school_.teachers() + " cambia solo KAL:EVALUACION_ANUAL, KAL:FINAL, KAL:ETADO, KAL:INGRESO y "
                                               "KAL:OPERADOR de registros que ya existen",
        "KAMATERIAS: " + school_.teachers() + " no cambia nada", "KALIBRETA: " + school_.auditors() + " lee el historial",
        std::string("KALIBRETA: regla del servidor: las notas van de 0 a 10 y el estado sigue a la nota anual: desde "
                    "6.00, APRUEBA con la nota final igual a la anual; debajo, COLOQUIO con las dos notas en 0"),
        std::string("KALIBRETA: el servidor rechaza caracteres de control"),
        std::string("a los 30 s")})
    EXPECT_NE(school_.said().find(expected), std::string::npos) << school_.said();
  const std::string before = school_.contents();
  const auto again = datos({"permisos", "--datos", school_.as(school_.owner()), "--docentes", school_.teachers(),
                            "--auditores", school_.auditors()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, school_.said());
  EXPECT_EQ(school_.contents(), before);
}

// Rebuilding the keys keeps the key columns, and with them the teachers'
// right to write the ones a save changes.
TEST_F(Permisos, ARebuildOfTheKeysKeepsTheTeachersRights) {
  ASSERT_SERVER(school_);
  const auto rebuilt = datos({"reconstruir", "--datos", school_.as(school_.owner())});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  const Line one = lineOf(school_, 1);
  const Answer saved = query(school_.as(school_.teachers()), wellFormedUpdate(one, markedImage(one, 975)));
  EXPECT_TRUE(saved.ok) << saved.error;
  const auto check = datos({"verificar", "--datos", school_.as(school_.owner())});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// The guard computes a save's keys on the server in the order the file's
// keys are in. The owner's first write open of a file of format 4 puts them
// in Spanish order and gives the rights kept on the server again, for keys
// in that order: the teachers' next save goes through and verifies. Rights
// given by an older program were not kept, and a kept row damaged since
// counts as none: that guard then refuses every save, saying why, until the
// owner gives the rights again.
TEST_F(Permisos, AfterTheKeysTakeSpanishOrderTheTeachersKeepSavingWithTheRightsTheServerKept) {
  ASSERT_SERVER(school_);
  const struct {
    const char* what;
    const char* before;  // done to the kept rights before the upgrade, as the server's administrator
  } cases[] = {
      {"rights kept on the server", ""},
      {"rights given by an older program", "DELETE FROM kamo_rights"},
      {"kept rights damaged since", "UPDATE kamo_rights SET rights = '[1, 2]'"},
      {"a kept rule damaged since", "UPDATE kamo_rights SET rights = jsonb_set(rights, '{rules,0,alternatives,0,0,cents}', "
                                    "'\"seis\"') WHERE file = 'kalibreta'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool kept = *c.before == '\0';
    const kamo::testing::School tables(Engine::Postgres, {store::Origin::Kind::Server, school_.superuser()});
    ASSERT_EQ(tables.makeFormat4(KALIBRETA), "");
    if (!kept) ASSERT_TRUE(query(school_.superuser(), c.before).ok);
    {
      // A teacher in psql holds the advisory lock of the file's name, and
      // may not take the meta table's lock the upgrade takes: the owner's
      // upgrade waits for neither.
      PGconn* held = PQconnectdb(school_.as(school_.teachers()).c_str());
      ASSERT_EQ(PQstatus(held), CONNECTION_OK) << PQerrorMessage(held);
      PGresult* r = PQexec(held, "SELECT pg_advisory_lock(hashtext('kamo:kalibreta'))");
      EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(held);
      PQclear(r);
      r = PQexec(held, "BEGIN; LOCK TABLE kalibreta_meta IN SHARE ROW EXCLUSIVE MODE");
      EXPECT_STREQ(PQresultErrorField(r, PG_DIAG_SQLSTATE), "42501");
      PQclear(r);
      PQclear(PQexec(held, "ROLLBACK"));
      store::DataFile owner(KALIBRETA, store::Origin::parse(school_.as(school_.owner())));
      const store::Status opened = owner.open();
      PQfinish(held);
      ASSERT_TRUE(opened.ok()) << opened.describe();
    }
    ASSERT_EQ(tables.format(KALIBRETA), "5");
    store::DataFile f(KALIBRETA, store::Origin::parse(school_.as(school_.teachers())));
    KAL_RECORD rec;
    f.bind(rec.image());
    auto save = [&](std::int64_t cents) {
      f.close();
      EXPECT_TRUE(f.open().ok());
      rec.NRO_REGISTRO = 3;
      EXPECT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
      EXPECT_TRUE(rec.EVALUACION_ANUAL.set(Dec::fromCents(cents)).ok());
      kamo::school::ApplyStatusRule(rec.EVALUACION_ANUAL, rec.FINAL, rec.ETADO);
      stampAsTheProgram(school_, rec);
      return f.put();
    };
    if (!kept) {
      const Line before = lineOf(school_, 3);
      const store::Status refused = save(725);
      EXPECT_EQ(refused.code(), store::kAccessDenied) << refused.describe();
      EXPECT_NE(refused.detail().find("los permisos de kalibreta son de otras tablas o claves que las de ahora: que el "
                                      "dueño de las tablas los dé otra vez (kamo-datos permisos)"),
                std::string::npos)
          << refused.detail();
      EXPECT_EQ(lineOf(school_, 3).image, before.image);
      const auto granted = datos({"permisos", "--datos", school_.as(school_.owner()), "--docentes", school_.teachers(),
                                  "--auditores", school_.auditors()});
      ASSERT_EQ(granted.status, 0) << granted.err;
    }
    const store::Status saved = save(kept ? 725 : 650);
    EXPECT_TRUE(saved.ok()) << saved.describe();
    // The guard given again still refuses what the program never writes.
    const Line line = lineOf(school_, 3);
    const Answer wrong = query(school_.as(school_.teachers()), wellFormedUpdate(line, markedImage(line, 300, 300, "APRUEBA")));
    EXPECT_EQ(wrong.sqlstate, "42501") << wrong.error;
    const auto check = datos({"verificar", "--datos", school_.as(school_.owner())});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST_F(Permisos, WhatIsNotTheOwnersToGiveIsRefusedWithItsReason) {
  ASSERT_SERVER(school_);
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* says;
  };
  const std::string owner = school_.as(school_.owner());
  const Case cases[] = {
      {{"permisos", "--datos", owner}, 2, "falta --docentes"},
      {{"permisos", "--datos", owner, "--docentes", "nadie_asi"}, 1, "«nadie_asi» (docentes) no existe"},
      {{"permisos", "--datos", owner, "--docentes", school_.owner()}, 1, "es el dueño de las tablas"},
      {{"permisos", "--datos", owner, "--docentes", "postgres"}, 1, "es superusuario"},
      {{"permisos", "--datos", owner, "--docentes", school_.teachers(), "--auditores", school_.teachers()}, 1,
       "deben ser roles distintos"},
      {{"permisos", "--datos", school_.as(school_.teachers()), "--docentes", school_.teachers()}, 1,
       "es el dueño"},  // a teacher is refused: the role given is itself
      {{"permisos", "--datos", school_.as(school_.auditors()), "--docentes", school_.teachers()}, 1,
       "solo el dueño"},
      {{"permisos", "--docentes", school_.teachers()}, 2, "servidor PostgreSQL"},
      {{"permisos", "--datos", owner, "--docentes", school_.teachers(), "--inactividad", "0"}, 2, "--inactividad"},
  };
  const std::string before = school_.contents();
  for (const Case& c : cases) {
    const auto r = datos(c.words);
    EXPECT_EQ(r.status, c.status) << c.words.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(school_.contents(), before);
}

// Everything a hostile teacher (or auditor) tried with psql and the role's
// password, each refused by the server, with the data unchanged; the lines
// written are line `recno` (the teacher's own, to try the rules on values).
std::vector<std::pair<std::string, std::string>> hostileStatements(const ServerSchool& school,
                                                                   std::int64_t recno = 1) {
  const Line one = lineOf(school, recno);
  const std::string renamed = with(one.image, "KAL:ALUMNO", "Otro Nombre");
  std::string code(4, '\0');
  code[0] = '\x63';
  const std::string moved = with(one.image, "KAL:COD_MATERIA", code);
  const std::string marked = markedImage(one, 1000);
  const std::string changes =
      "INSERT INTO kalibreta_changes (at_ms, recno, kind, image_before, image_after, host, station_user) VALUES (0, 1, "
      "2, NULL, NULL, 'direccion', 'directora')";
  std::vector<std::pair<std::string, std::string>> out = {
      {"hides lines from the grade list", "UPDATE kalibreta_records SET k9 = NULL WHERE recno IN (1, 2, 3)"},
      {"moves a record", "UPDATE kalibreta_records SET recno = recno + 100000 WHERE recno = 5"},
      {"copies a subject over another",
       "UPDATE kamaterias_records SET image = o.image, image_sum = o.image_sum FROM kamaterias_records o WHERE "
       "o.recno = 2 AND kamaterias_records.recno = 1"},
      {"writes a false history entry", changes},
      {"changes a history entry", "UPDATE kalibreta_changes SET station_user = 'directora'"},
      {"deletes the history", "DELETE FROM kalibreta_changes"},
      {"empties the history", "TRUNCATE kalibreta_changes"},
      {"switches the history off", "UPDATE kalibreta_meta SET value = '0' WHERE name = 'change_log'"},
      {"adds a line", "INSERT INTO kalibreta_records (version, image, image_sum) SELECT 1, image, image_sum FROM "
                      "kalibreta_records WHERE recno = 1"},
      {"erases a line", "DELETE FROM kalibreta_records WHERE recno = 1"},
      {"writes a learning record", "UPDATE kaaprende_records SET version = version + 1"},
      {"renames a student inside the image", wellFormedUpdate(one, renamed)},
      {"moves a line to another subject", wellFormedUpdate(one, moved)},
      {"saves a mark with a wrong checksum", wellFormedUpdate(one, marked, 1)},
      {"saves a mark with a stale key", wellFormedUpdate(one, marked, 0, KAL.CLAVE_RENDIMIENTO_ACADEMICO)},
      {"drops the guard", "DROP TRIGGER kalibreta_guard ON kalibreta_records"},
      {"disables the triggers", "ALTER TABLE kalibreta_records DISABLE TRIGGER ALL"},
      {"turns triggers off for the session", "SET session_replication_role = replica"},
      {"creates a table", "CREATE TABLE notas (n int)"},
  };
  // Packed images that do not unpack into one whole record, each with its
  // right sum: cut short in a literal, cut after a run's count, one byte too
  // many, and a record one byte short.
  std::string packed;
  store::packImage(marked, packed);
  auto rawUpdate = [&](const std::string& image) { return wellFormedUpdate(one, marked, 0, -1, &image); };
  std::string shortRecord;
  store::packImage(marked.substr(0, marked.size() - 1), shortRecord);
  out.push_back({"saves an image cut short", rawUpdate(packed.substr(0, packed.size() - 1))});
  out.push_back({"saves an image with a byte too many", rawUpdate(packed + '\x01')});
  out.push_back({"saves a record one byte short", rawUpdate(shortRecord)});
  out.push_back({"saves an image ending in a run's count", rawUpdate(packed + '\x85')});
  // A teacher's own line, saved well formed with values the program never
  // writes.
  const struct {
    const char* what;
    std::string image;
  } values[] = {
      {"saves 99.99 with APRUEBA", markedImage(one, 9999, 9999, "APRUEBA")},
      {"saves 10.01", markedImage(one, 1001, 1001, "APRUEBA")},
      {"saves -5.00 with COLOQUIO", markedImage(one, -500, -500, "COLOQUIO")},
      {"saves 3.75 with APRUEBA", markedImage(one, 375, 375, "APRUEBA")},
      {"saves 9.00 with COLOQUIO", markedImage(one, 900, 900, "COLOQUIO")},
      {"keeps a failing 5.50 with COLOQUIO", markedImage(one, 550, 0, "COLOQUIO")},
      {"saves a final mark that is not the annual one", markedImage(one, 800, 900, "APRUEBA")},
      {"saves a status in lower case", markedImage(one, 800, 800, "aprueba")},
      {"writes an escape into the operator", with(markedImage(one, 800), "KAL:OPERADOR", "\x1b[2JProf")},
      {"writes a carriage return into the entry code", with(markedImage(one, 800), "KAL:INGRESO", "APP\r")},
      {"writes a DEL into the status", markedImage(one, 800, 800, "APRUEBA\x7f")},
  };
  for (const auto& v : values) out.push_back({v.what, wellFormedUpdate(one, v.image)});
  for (const char* mode : {"SHARE UPDATE EXCLUSIVE", "SHARE", "SHARE ROW EXCLUSIVE", "EXCLUSIVE", "ACCESS EXCLUSIVE"})
    for (const char* table : {"kalibreta_records", "kamaterias_records", "kalibreta_changes"})
      out.push_back({std::string("locks ") + table + " in " + mode + " mode",
                     std::string("BEGIN; LOCK TABLE ") + table + " IN " + mode + " MODE; COMMIT"});
  return out;
}

TEST_F(Permisos, EveryHostileStatementOfATeacherOrAnAuditorIsRefusedAndChangesNothing) {
  ASSERT_SERVER(school_);
  const std::string before = school_.contents();
  for (const std::string& role : {school_.teachers(), school_.auditors()})
    for (const auto& [what, sql] : hostileStatements(school_)) {
      const Answer a = query(school_.as(role), sql);
      EXPECT_FALSE(a.ok) << role << " " << what << ": " << sql;
      EXPECT_EQ(a.sqlstate, "42501") << role << " " << what << ": " << a.error;
      EXPECT_EQ(school_.contents(), before) << role << " " << what;
    }
  // An auditor may not even save a mark the program's way; a teacher may.
  const Line one = lineOf(school_, 1);
  EXPECT_EQ(query(school_.as(school_.auditors()), wellFormedUpdate(one, markedImage(one, 1000))).sqlstate, "42501");
  EXPECT_EQ(school_.contents(), before);
  const Answer saved = query(school_.as(school_.teachers()), wellFormedUpdate(one, markedImage(one, 1000)));
  EXPECT_TRUE(saved.ok) << saved.error;
}

TEST_F(Permisos, ATeacherSavesEveryMarkAndStatusTheProgramWritesAndTheServerLogsIt) {
  ASSERT_SERVER(school_);
  // Through the store, as the program saves: the marks at and around the
  // pass mark and the ends of the scale, each with the status rule applied,
  // each saved with the keys the server computes.
  const std::string logged = query(school_.superuser(), "SELECT max(seq) FROM kalibreta_changes").value;
  store::DataFile f(KALIBRETA, store::Origin::parse(school_.as(school_.teachers())));
  KAL_RECORD rec;
  f.bind(rec.image());
  ASSERT_TRUE(f.open().ok());
  const std::int64_t saves[] = {1000, 0, 599, 600, 999, 5, 650, 700};
  auto imageOf = [&] { return std::string(reinterpret_cast<const char*>(rec.image()), KALIBRETA.recordSize); };
  std::int32_t nro = 1;
  int changed = 0;
  for (const std::int64_t cents : saves) {
    rec.NRO_REGISTRO = nro;
    ASSERT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
    const std::string was = imageOf();
    ASSERT_TRUE(rec.EVALUACION_ANUAL.set(Dec::fromCents(cents)).ok());
    kamo::school::ApplyStatusRule(rec.EVALUACION_ANUAL, rec.FINAL, rec.ETADO);
    stampAsTheProgram(school_, rec);
    changed += imageOf() != was;
    const store::Status st = f.put();
    EXPECT_TRUE(st.ok()) << cents << ": " << st.describe();
    ++nro;
  }
  // Salir's recalculation: every line of a subject in one transaction.
  ASSERT_TRUE(f.begin(2).ok());
  ASSERT_TRUE(f.setKey(KAL.CLAVE_PRIMARIA).ok());
  int lines = 0;
  while (f.next().ok() && lines < 40) {
    const std::string was = imageOf();
    kamo::school::ApplyStatusRule(rec.EVALUACION_ANUAL, rec.FINAL, rec.ETADO);
    stampAsTheProgram(school_, rec);
    changed += imageOf() != was;
    ASSERT_TRUE(f.put().ok());
    ++lines;
  }
  ASSERT_TRUE(f.commit().ok());
  f.close();
  // Sound as the owner sees it: keys, sums and the log agree with the records.
  const auto check = datos({"verificar", "--datos", school_.as(school_.owner())});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // The history names the role the PC signed in as, from the server.
  const auto history = datos({"historial", "--registro", "1", "--csv", "--datos", school_.as(school_.auditors())});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find(school_.teachers()), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("servidor"), std::string::npos) << history.out;
  // Every save that changed a line since the rights has one entry, the
  // server's, naming the role; a save of a line as it was has none.
  EXPECT_EQ(query(school_.superuser(), "SELECT count(*) FILTER (WHERE by_server AND station_user = '" +
                                           school_.teachers() + "') || '/' || count(*) FROM kalibreta_changes WHERE seq > " +
                                           logged)
                .value,
            std::to_string(changed) + "/" + std::to_string(changed));
  EXPECT_LT(changed, static_cast<int>(std::size(saves)) + lines)
      << "every save changed its line: the test shows nothing of unchanged saves";
}

// A statement that bumps every line's version without changing a byte (as
// a hostile teacher in psql can, 123 lines at a time) leaves no history;
// a change still has its entry.
TEST_F(Permisos, TheHistoryHasAnEntryForEachChangeNotForEachSave) {
  ASSERT_SERVER(school_);
  const std::string count = "SELECT count(*) FROM kalibreta_changes";
  const std::string before = query(school_.superuser(), count).value;
  for (int i = 0; i < 3; ++i) {
    const Answer a = query(school_.as(school_.teachers()), "UPDATE kalibreta_records SET version = version + 1");
    ASSERT_TRUE(a.ok) << a.error;
  }
  EXPECT_EQ(query(school_.superuser(), count).value, before);
  const Line one = lineOf(school_, 1);
  const Answer saved = query(school_.as(school_.teachers()), wellFormedUpdate(one, markedImage(one, 725)));
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(std::stoll(query(school_.superuser(), count).value), std::stoll(before) + 1);
}

// What a station says of itself, and what it writes, reach the history as
// they were sent; historial shows a control character as \xNN, in its table
// and its CSV, so a teacher's text never clears the auditor's screen or
// splits a CSV line.
TEST_F(Permisos, HistorialShowsControlCharactersAsTextNeverRaw) {
  ASSERT_SERVER(school_);
  const Line one = lineOf(school_, 1);
  const Answer saved =
      query(school_.as(school_.teachers()),
            "SET kamo.station_user = E'\\x1b[2J\\rdirectora'; SET kamo.station_host = E'aula\\x07\\x7f\\u0085'; " +
                wellFormedUpdate(one, markedImage(one, 725)));
  ASSERT_TRUE(saved.ok) << saved.error;
  for (const bool csv : {false, true}) {
    SCOPED_TRACE(csv ? "CSV" : "table");
    std::vector<std::string> words = {"historial", "--registro", "1", "--datos", school_.as(school_.auditors())};
    if (csv) words.push_back("--csv");
    const auto shown = datos(words);
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (std::size_t i = 0; i < shown.out.size(); ++i) {
      const auto c = static_cast<unsigned char>(shown.out[i]);
      const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < shown.out.size() && shown.out[i + 1] == '\n');
      ASSERT_TRUE(lineEnd || (c >= 0x20 && c != 0x7F)) << "a raw control character " << int(c) << " at " << i;
      ASSERT_FALSE(c == 0xC2 && i + 1 < shown.out.size() && static_cast<unsigned char>(shown.out[i + 1]) < 0xA0)
          << "a raw C1 control character at " << i;
    }
    EXPECT_NE(shown.out.find("\\x1B[2J\\x0Ddirectora"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("aula\\x07\\x7F\\x85"), std::string::npos) << shown.out;
  }
}

TEST_F(Permisos, ARefusedSaveIsTheAccessErrorInSpanishAndChangesNothing) {
  ASSERT_SERVER(school_);
  const std::string before = school_.contents();
  store::DataFile f(KAAPRENDE, store::Origin::parse(school_.as(school_.teachers())));
  KAAP_RECORD rec;
  f.bind(rec.image());
  ASSERT_TRUE(f.open().ok());  // opens for writing with no notice
  rec.clear();
  const store::Status added = f.add();
  EXPECT_EQ(added.code(), store::kAccessDenied);
  EXPECT_NE(added.detail().find("el servidor no se lo permite"), std::string::npos) << added.detail();
  EXPECT_EQ(school_.contents(), before);
  // A line saved against the status rule: the rule is the reason given.
  store::DataFile grades(KALIBRETA, store::Origin::parse(school_.as(school_.teachers())));
  KAL_RECORD line;
  grades.bind(line.image());
  ASSERT_TRUE(grades.open().ok());
  line.NRO_REGISTRO = 2;
  ASSERT_TRUE(grades.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(line.EVALUACION_ANUAL.set(Dec::fromCents(375)).ok());
  ASSERT_TRUE(line.FINAL.set(Dec::fromCents(375)).ok());
  line.ETADO = "APRUEBA";
  const store::Status put = grades.put();
  EXPECT_EQ(put.code(), store::kAccessDenied);
  EXPECT_NE(put.detail().find("de KALIBRETA: las notas van de 0 a 10 y el estado sigue a la nota anual"),
            std::string::npos)
      << put.detail();
  EXPECT_EQ(school_.contents(), before);
}

TEST_F(Permisos, EachAuditorsReadVerbWorks) {
  ASSERT_SERVER(school_);
  TempDir out;
  const std::string auditor = school_.as(school_.auditors());
  const std::vector<std::vector<std::string>> verbs = {
      {"verificar", "--datos", auditor},
      {"historial", "--datos", auditor},
      {"exportar", "KALIBRETA", "--datos", auditor},
      {"planilla", "201", "--pdf", (out.path() / "201.pdf").string(), "--datos", auditor},
      {"planilla", "--todas", "--hacia", (out.path() / "todas").string(), "--datos", auditor},
      {"respaldar", "--hacia", (out.path() / "respaldo").string(), "--datos", auditor},
  };
  for (const auto& words : verbs) {
    const auto r = datos(words);
    EXPECT_EQ(r.status, 0) << words[0] << ": " << r.err;
  }
}

TEST(PermisosOfTwoSchools, NeitherSchoolsRolesReachTheOther) {
  ServerSchool a, b;
  ASSERT_SERVER(a);
  for (const auto& [school, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
    for (const std::string& role : {school->teachers(), school->auditors()}) {
      const std::string intoOther = other->as(role);
      const Answer a2 = query(intoOther, "SELECT count(*) FROM kalibreta_records");
      EXPECT_FALSE(a2.ok) << role;
      EXPECT_NE(a2.error.find("permission denied for database"), std::string::npos) << a2.error;
    }
}

// A role may change its own stored settings: a teachers' PC can take the
// limits away for every station. permisos, run again, finds it and says
// what the server's administrator must run; nothing else is half done.
TEST(PermisosLimits, LimitsATeachersRoleTookAwayAreFoundAndTheAdministratorIsToldWhatToRun) {
  ServerSchool school;
  ASSERT_SERVER(school);
  const std::string database = school.superuser().substr(school.superuser().find("dbname=") + 7);
  const Answer reset = query(school.as(school.teachers()), "ALTER ROLE " + school.teachers() + " IN DATABASE " +
                                                               database.substr(0, database.find(' ')) +
                                                               " RESET idle_in_transaction_session_timeout");
  ASSERT_TRUE(reset.ok) << reset.error;
  const auto again = datos({"permisos", "--datos", school.as(school.owner()), "--docentes", school.teachers(),
                            "--auditores", school.auditors()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Que el administrador del servidor ejecute"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("SET idle_in_transaction_session_timeout = '30s'"), std::string::npos) << again.err;
  EXPECT_NE(again.out.find("cambia solo KAL:EVALUACION_ANUAL"), std::string::npos) << again.out;
  // Run as the administrator says, the next permisos is clean.
  const std::string lines = again.err.substr(again.err.find("ALTER ROLE"));
  const Answer fixed = query(PgServer::instance().conninfo(), lines.substr(0, lines.rfind(';') + 1));
  ASSERT_TRUE(fixed.ok) << fixed.error;
  const auto clean = datos({"permisos", "--datos", school.as(school.owner()), "--docentes", school.teachers(),
                            "--auditores", school.auditors()});
  EXPECT_EQ(clean.status, 0) << clean.err;
}

TEST(PermisosLimits, RowsHeldByAnIdleTeachersSessionAreFreedAtTheLimit) {
  ServerSchool school(1);
  ASSERT_SERVER(school);
  // A teacher's psql takes every line and then sits idle.
  PGconn* holder = PQconnectdb(school.as(school.teachers()).c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PGresult* r = PQexec(holder, "BEGIN; SELECT recno FROM kalibreta_records FOR UPDATE");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(holder);
  PQclear(r);
  // The server ends that session: its socket closes.
  pollfd p{PQsocket(holder), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 120000), 1);
  PQconsumeInput(holder);
  PQfinish(holder);
  // Another station saves at once.
  store::DataFile f(KALIBRETA, store::Origin::parse(school.as(school.teachers())));
  KAL_RECORD rec;
  f.bind(rec.image());
  ASSERT_TRUE(f.open().ok());
  rec.NRO_REGISTRO = 1;
  ASSERT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(rec.EVALUACION_ANUAL.set(Dec::fromCents(800)).ok());
  kamo::school::ApplyStatusRule(rec.EVALUACION_ANUAL, rec.FINAL, rec.ETADO);
  EXPECT_TRUE(f.put().ok());
}

}  // namespace

// One role per teacher (kamo-datos docentes): the demo's three teachers, each
// signing in with a password of their own, members of the school's group;
// the server's administrator lets the owner make roles and makes the group's
// members sign in with passwords (pg_hba), as the guide says.
class OneRolePerTeacher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_SERVER(school_);
    enrolled_ = school_.enrolTeachers(slips());
    ASSERT_EQ(enrolled_.status, 0) << enrolled_.err;
    passwords_ = kamo::testing::firstPasswords(slips());
  }

  kamo::testing::DatosResult docentes(std::vector<std::string> more = {}) { return school_.enrolTeachers(slips(), more); }
  std::string slips() const { return dir_.path() / "claves.pdf"; }
  store::Origin pc() const { return school_.pc(); }
  std::string role(std::int32_t dni) const { return kamo::school::teacherRole(pc(), dni); }
  // A libpq connection as the teacher, with a password.
  std::string as(std::int32_t dni, const std::string& password) const {
    return school_.as(role(dni)) + " password=" + password;
  }

  // The first grade line (record number) of a subject.
  std::int64_t lineOfSubject(std::int32_t subject) const {
    KAL_RECORD line;
    store::DataFile f(KALIBRETA, store::Origin::parse(school_.as(school_.owner())));
    f.bind(line.image());
    EXPECT_TRUE(f.open(store::kSharedReadOnly).ok());
    EXPECT_TRUE(f.setPhysical().ok());
    while (f.next().ok())
      if (line.COD_MATERIA.get() == subject) return line.NRO_REGISTRO.get();
    ADD_FAILURE() << "no line of subject " << subject;
    return 0;
  }

  void TearDown() override { store::signOutOfServers(); }

  static constexpr std::int32_t kGomez = 20123456, kFernandez = 25987654, kNunez = 30555111;
  ServerSchool school_;
  TempDir dir_;
  kamo::testing::DatosResult enrolled_;
  std::map<std::int32_t, std::string> passwords_;
};

TEST_F(OneRolePerTeacher, EachTeacherGetsARoleAndASlipTheSharedLoginClosesAndARunAgainChangesNothing) {
  ASSERT_SERVER(school_);
  const std::string& said = enrolled_.out;
  EXPECT_NE(said.find(school_.teachers() + ": era el rol que compartían las PC y ya no puede conectarse"),
            std::string::npos) << said;
  for (const std::int32_t dni : {kGomez, kFernandez, kNunez}) {
    EXPECT_NE(said.find(role(dni) + " ("), std::string::npos) << said;
    ASSERT_EQ(passwords_.count(dni), 1u) << dni;
    EXPECT_EQ(passwords_[dni].size(), 14u) << passwords_[dni];
  }
  EXPECT_NE(said.find(role(kGomez) + " (Gómez, María Inés): rol nuevo; contraseña primera en " + slips()),
            std::string::npos) << said;
  EXPECT_NE(said.find("cada docente lee solo sus propios registros"), std::string::npos) << said;
  // Three different passwords, none of them in what the command printed.
  EXPECT_NE(passwords_[kGomez], passwords_[kFernandez]);
  for (const auto& [dni, password] : passwords_) EXPECT_EQ(said.find(password), std::string::npos);
  // The shared role can no longer connect, whatever its password was.
  EXPECT_FALSE(query(school_.as(school_.teachers()), "SELECT 1").ok);

  const auto again = docentes();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find(role(kNunez) + " (Núñez, Sofía): sin cambios"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("ninguna contraseña nueva: no se escribió"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("rol nuevo"), std::string::npos) << again.out;
}

TEST_F(OneRolePerTeacher, ATeacherReplacesTheFirstPasswordAtOnceAndOnlyTheNewOneWorksAfterwards) {
  ASSERT_SERVER(school_);
  store::SignedIn who;
  // A wrong password and an unknown D.N.I. are told alike.
  const store::Status wrong = store::signInToServer(pc(), role(kGomez), "no-es-la-clave", who);
  const store::Status nobody = store::signInToServer(pc(), role(11111111), passwords_[kGomez], who);
  EXPECT_EQ(wrong.code(), store::kAccessDenied) << wrong.describe();
  EXPECT_EQ(wrong.describe(), nobody.describe());

  ASSERT_TRUE(store::signInToServer(pc(), role(kGomez), passwords_[kGomez], who).ok());
  EXPECT_EQ(who.name, "Gómez, María Inés");
  EXPECT_EQ(who.number, kGomez);
  EXPECT_TRUE(who.mustChangePassword);
  EXPECT_EQ(store::changeOwnPassword(pc(), "corta").code(), store::kInvalidValue);
  EXPECT_EQ(store::changeOwnPassword(pc(), passwords_[kGomez]).code(), store::kInvalidValue);
  const std::string chosen = "la-clave-de-maria";
  const store::Status changed = store::changeOwnPassword(pc(), chosen);
  ASSERT_TRUE(changed.ok()) << changed.describe();
  store::signOutOfServers();

  EXPECT_EQ(store::signInToServer(pc(), role(kGomez), passwords_[kGomez], who).code(), store::kAccessDenied);
  ASSERT_TRUE(store::signInToServer(pc(), role(kGomez), chosen, who).ok());
  EXPECT_FALSE(who.mustChangePassword);
  // The chosen password never reached the server in clear.
  std::ifstream log(PgServer::instance().logFile());
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(logged.find(chosen), std::string::npos);
  // A password in clear is refused by the server's own function.
  const Answer clear = query(as(kGomez, chosen), "SELECT kamo_new_password('otra-clave-en-claro')");
  EXPECT_FALSE(clear.ok);
  EXPECT_EQ(clear.sqlstate, "22023") << clear.error;
}

TEST_F(OneRolePerTeacher, ATeacherCannotReadOthersSignInDataNorTouchTheirLinesNorForgeAStamp) {
  ASSERT_SERVER(school_);
  const std::string gomez = as(kGomez, passwords_[kGomez]);
  const std::string before = school_.contents();
  // Only her own subjects, and only her own row of the people.
  EXPECT_EQ(query(gomez, "SELECT count(*) FROM kamaterias_records").value, "2");
  EXPECT_EQ(query(gomez, "SELECT count(*) FROM kamo_me").value, "1");
  EXPECT_EQ(query(gomez, "SELECT count(*) FROM kamo_people").sqlstate, "42501");
  // Nor through the planner's statistics of the subjects' table.
  ASSERT_TRUE(query(school_.as(school_.owner()), "ANALYZE kamaterias_records").ok);
  EXPECT_EQ(query(gomez, "SELECT count(*) FROM pg_stats WHERE tablename = 'kamaterias_records'").value, "0");

  const Line hers = lineOf(school_, lineOfSubject(101));
  const Line his = lineOf(school_, lineOfSubject(201));
  // Fernández is signed in at his PC.
  PGconn* fernandez = PQconnectdb(as(kFernandez, passwords_[kFernandez]).c_str());
  ASSERT_EQ(PQstatus(fernandez), CONNECTION_OK) << PQerrorMessage(fernandez);
  const std::string gomezName = storedName("Gómez, María Inés"),
                    fernandezName = storedName("Fernández de la Peña, José Ignacio");
  struct Attack {
    const char* what;
    std::string sql;
  };
  const Attack attacks[] = {
      {"saves a mark on another teacher's subject, stamped as that teacher",
       wellFormedUpdate(his, stamped(markedImage(his, 900), fernandezName))},
      {"saves a mark on another teacher's subject, stamped as herself",
       wellFormedUpdate(his, stamped(markedImage(his, 900), gomezName))},
      {"stamps her own line with another teacher's name",
       wellFormedUpdate(hers, stamped(markedImage(hers, 900), fernandezName))},
      {"stamps her own line with another entry code",
       wellFormedUpdate(hers, with(stamped(markedImage(hers, 900), gomezName), "KAL:INGRESO", "ADMIN"))},
      {"sets another teacher's password", "ALTER ROLE " + role(kFernandez) + " PASSWORD 'x'"},
      {"takes another teacher's role", "SET ROLE " + role(kFernandez)},
      {"joins the owner", "GRANT " + school_.owner() + " TO " + role(kGomez)},
      {"reads every teacher's birth date", "SELECT * FROM kamo_people"},
      {"turns row security off for herself", "ALTER TABLE kamaterias_records DISABLE ROW LEVEL SECURITY"},
      {"touches every line of every subject in one statement", "UPDATE kalibreta_records SET version = version + 1"},
      {"widens the rights the server keeps for the next upgrade",
       "UPDATE kamo_rights SET rights = jsonb_set(rights, '{changeable}', '[\"KAL:ALUMNO\"]')"},
      {"reads the rights the server keeps", "SELECT * FROM kamo_rights"},
      {"sets the group's password", "ALTER ROLE " + school_.teachers() + " PASSWORD 'x'"},
      {"makes every teacher's sessions read only",
       "ALTER ROLE " + school_.teachers() + " SET default_transaction_read_only = on"},
      {"sets another teacher's statement limit to 1 ms", "ALTER ROLE " + role(kFernandez) + " SET statement_timeout = 1"},
      {"lifts her own connection limit", "ALTER ROLE CURRENT_USER CONNECTION LIMIT -1"},
      {"lifts her own bound on temporary files", "ALTER ROLE CURRENT_USER SET temp_file_limit = -1"},
      {"ends another teacher's session", "SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(fernandez)) + ")"},
  };
  for (const Attack& a : attacks) {
    const Answer r = query(gomez, a.sql);
    EXPECT_FALSE(r.ok) << a.what;
    EXPECT_EQ(r.sqlstate, "42501") << a.what << ": " << r.error;
    EXPECT_EQ(school_.contents(), before) << a.what;
  }
  // His session is untouched.
  PGresult* alive = PQexec(fernandez, "SELECT 1");
  EXPECT_EQ(PQresultStatus(alive), PGRES_TUPLES_OK) << PQerrorMessage(fernandez);
  PQclear(alive);
  PQfinish(fernandez);
  // The program's own save of her own line passes, and the history names her.
  const Answer saved = query(gomez, wellFormedUpdate(hers, stamped(markedImage(hers, 900), gomezName)));
  ASSERT_TRUE(saved.ok) << saved.error;
  const auto history = datos({"historial", "KALIBRETA", "--registro", std::to_string(hers.recno), "--datos",
                              school_.as(school_.auditors())});
  EXPECT_NE(history.out.find("Gómez, María Inés (" + role(kGomez) + ") desde local"), std::string::npos)
      << history.out << history.err;
}

// Every hostile statement tried on the shared role, tried again on a
// teacher's own role, against her own line, and on the auditors' once each
// teacher has a role.
TEST_F(OneRolePerTeacher, EveryHostileStatementIsRefusedForATeachersOwnRoleAndTheAuditors) {
  ASSERT_SERVER(school_);
  const std::string before = school_.contents();
  // Fernández is signed in at his PC; neither may end his session.
  PGconn* fernandez = PQconnectdb(as(kFernandez, passwords_[kFernandez]).c_str());
  ASSERT_EQ(PQstatus(fernandez), CONNECTION_OK) << PQerrorMessage(fernandez);
  std::vector<std::pair<std::string, std::string>> statements = hostileStatements(school_, lineOfSubject(101));
  statements.push_back({"ends another teacher's session",
                        "SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(fernandez)) + ")"});
  for (const std::string& who : {as(kGomez, passwords_[kGomez]), school_.as(school_.auditors())})
    for (const auto& [what, sql] : statements) {
      const Answer a = query(who, sql);
      EXPECT_EQ(a.sqlstate, "42501") << what << ": " << a.error;
      EXPECT_EQ(school_.contents(), before) << what;
    }
  PGresult* alive = PQexec(fernandez, "SELECT 1");
  EXPECT_EQ(PQresultStatus(alive), PGRES_TUPLES_OK) << PQerrorMessage(fernandez);
  PQclear(alive);
  PQfinish(fernandez);
}

// What the owner gave is kept on the server: an upgrade of both files and a
// rebuild of their keys give it again by themselves. A teacher then still
// reads only her own subjects, saves her own line, and is refused another
// teacher's line and another's name in the stamp.
TEST_F(OneRolePerTeacher, AnUpgradeAndARebuildGiveTheRightsAgainWithNoStepByTheAdministrator) {
  ASSERT_SERVER(school_);
  const kamo::testing::School tables(Engine::Postgres, {store::Origin::Kind::Server, school_.superuser()});
  const std::string gomez = as(kGomez, passwords_[kGomez]);
  const std::int64_t hers = lineOfSubject(101), his = lineOfSubject(201);
  const std::string name = storedName("Gómez, María Inés");
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"as given", [] {}},
      {"after an upgrade of both files",
       [&] {
         for (const store::FileDesc* f : {&KAMATERIAS, &KALIBRETA}) {
           ASSERT_EQ(tables.makeFormat4(*f), "");
           store::DataFile owner(*f, store::Origin::parse(school_.as(school_.owner())));
           const store::Status opened = owner.open();
           ASSERT_TRUE(opened.ok()) << opened.describe();
           ASSERT_EQ(tables.format(*f), "5");
         }
       }},
      {"after reconstruir",
       [&] {
         const auto rebuilt = datos({"reconstruir", "--datos", school_.as(school_.owner())});
         ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
       }},
  };
  std::int64_t cents = 700;
  std::vector<std::string> refusals;  // as the rights were given
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    EXPECT_EQ(query(gomez, "SELECT count(*) FROM kamaterias_records").value, "2");
    const Line line = lineOf(school_, hers);
    const Answer saved = query(gomez, wellFormedUpdate(line, stamped(markedImage(line, cents += 25), name)));
    EXPECT_TRUE(saved.ok) << saved.error;
    // Another teacher's line, another name in the stamp, a status the mark
    // contradicts: refused, with the very words of the rights as given.
    const Line other = lineOf(school_, his), now = lineOf(school_, hers);
    const Answer refused[] = {
        query(gomez, wellFormedUpdate(other, markedImage(other, 900))),
        query(gomez, wellFormedUpdate(now, with(stamped(markedImage(now, 950), name), "KAL:OPERADOR", "Otro nombre"))),
        query(gomez, wellFormedUpdate(now, stamped(markedImage(now, 375, 375, "APRUEBA"), name))),
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
      EXPECT_EQ(refused[i].sqlstate, "42501") << refused[i].error;
      if (refusals.size() < std::size(refused)) refusals.push_back(refused[i].error);
      EXPECT_EQ(refused[i].error, refusals[i]);
    }
    const auto check = datos({"verificar", "--datos", school_.as(school_.owner())});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST_F(OneRolePerTeacher, ATeacherWhoLeftCannotSignInAndAPasswordGivenAgainWorks) {
  ASSERT_SERVER(school_);
  // Núñez's subjects go to Gómez: Núñez has left.
  KAM_RECORD subject;
  store::DataFile f(KAMATERIAS, store::Origin::parse(school_.as(school_.owner())));
  f.bind(subject.image(), subject.memo());
  ASSERT_TRUE(f.open().ok());
  ASSERT_TRUE(f.setPhysical().ok());
  std::vector<std::int32_t> hers;
  while (f.next().ok())
    if (subject.DNI_DOCENTE.get() == kNunez) hers.push_back(subject.NRO_REGISTRO.get());
  for (const std::int32_t nro : hers) {
    subject.NRO_REGISTRO = nro;
    ASSERT_TRUE(f.fetch(KAM_RECORD::CLAVE_PRINCIPAL).ok());
    subject.DNI_DOCENTE = kGomez;
    ASSERT_TRUE(f.put().ok());
  }
  f.close();
  const auto left = docentes({"--otra-clave", std::to_string(kFernandez)});
  ASSERT_EQ(left.status, 0) << left.err;
  EXPECT_NE(left.out.find(role(kNunez) + " (Núñez, Sofía): ya no está en KAMaterias y no puede entrar"),
            std::string::npos) << left.out;
  EXPECT_NE(left.out.find(role(kFernandez) + " (Fernández de la Peña, José Ignacio): otra contraseña primera"),
            std::string::npos) << left.out;
  const std::string oldFernandez = passwords_[kFernandez];
  passwords_ = kamo::testing::firstPasswords(slips());
  ASSERT_EQ(passwords_.size(), 1u);
  store::SignedIn who;
  EXPECT_EQ(store::signInToServer(pc(), role(kNunez), "cualquiera", who).code(), store::kAccessDenied);
  EXPECT_EQ(store::signInToServer(pc(), role(kFernandez), oldFernandez, who).code(), store::kAccessDenied);
  ASSERT_TRUE(store::signInToServer(pc(), role(kFernandez), passwords_[kFernandez], who).ok());
  EXPECT_TRUE(who.mustChangePassword);
  // Her history stays readable, with her role kept.
  EXPECT_EQ(query(school_.superuser(), "SELECT rolcanlogin FROM pg_roles WHERE rolname = '" + role(kNunez) + "'").value,
            "f");
}

TEST_F(OneRolePerTeacher, WhatATeacherDoesToTheirOwnRoleHarmsOnlyThemAndARunAgainTakesItAway) {
  ASSERT_SERVER(school_);
  const std::string gomez = as(kGomez, passwords_[kGomez]);
  const std::string nunez = as(kNunez, passwords_[kNunez]);
  // What a person may do to their own role: settings that would stop every
  // save, and a new password.
  for (const std::string& sql :
       std::vector<std::string>{"ALTER ROLE CURRENT_USER SET statement_timeout = 1",
                                "ALTER ROLE CURRENT_USER IN DATABASE " + pc().database() + " SET lock_timeout = 0",
                                "ALTER ROLE CURRENT_USER SET default_transaction_read_only = on"}) {
    const Answer a = query(gomez, sql);
    EXPECT_TRUE(a.ok) << sql << ": " << a.error;
  }
  // And the auditors to theirs.
  const Answer auditor = query(school_.as(school_.auditors()), "ALTER ROLE CURRENT_USER SET work_mem = '1GB'");
  EXPECT_TRUE(auditor.ok) << auditor.error;
  // Nobody else is touched: Núñez still writes, within her limits.
  const Answer hers = query(nunez, "SHOW default_transaction_read_only");
  EXPECT_EQ(hers.value, "off") << hers.error;
  EXPECT_EQ(query(nunez, "SHOW statement_timeout").value, "1min");
  EXPECT_EQ(query(nunez, "SHOW idle_session_timeout").value, "15min");
  EXPECT_EQ(query(nunez, "SHOW temp_file_limit").value, "256MB");
  // Nor can she lift the bound of her temporary files.
  EXPECT_EQ(query(nunez, "SET temp_file_limit = -1").sqlstate, "42501");
  // Each person holds at most a few connections, and others still connect.
  std::vector<PGconn*> held;
  for (int i = 0; i < 5; ++i) held.push_back(PQconnectdb(nunez.c_str()));
  int up = 0;
  for (PGconn* c : held) up += PQstatus(c) == CONNECTION_OK;
  EXPECT_EQ(up, 4);
  EXPECT_TRUE(query(as(kFernandez, passwords_[kFernandez]), "SELECT 1").ok);
  for (PGconn* c : held) PQfinish(c);

  const auto again = docentes();
  ASSERT_EQ(again.status, 0) << again.err;
  for (const char* taken : {"default_transaction_read_only=on", "statement_timeout=1", "lock_timeout=0"})
    EXPECT_NE(again.out.find(role(kGomez) + ": se quitó «" + taken + "», que KAMO no puso en el rol"),
              std::string::npos) << taken << "\n" << again.out;
  EXPECT_EQ(again.out.find(role(kNunez) + ": se quitó"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(school_.auditors() + ": se quitó «work_mem=1GB», que KAMO no puso en el rol"),
            std::string::npos) << again.out;
  EXPECT_EQ(query(school_.as(school_.auditors()), "SHOW work_mem").value, "4MB");
  EXPECT_EQ(query(gomez, "SHOW default_transaction_read_only").value, "off");
  EXPECT_EQ(query(gomez, "SHOW lock_timeout").value, "5s");
}

// A student at a teacher's PC has what the PC holds: the school's origin,
// with no role and no password. No role of the school opens with it.
TEST_F(OneRolePerTeacher, TheOriginAPCHoldsOpensNoRoleWithoutItsPassword) {
  ASSERT_SERVER(school_);
  for (const std::string& who : {role(kGomez), role(kFernandez), school_.teachers()}) {
    const Answer a = query(school_.as(who), "SELECT 1");
    EXPECT_FALSE(a.ok) << who;
  }
  store::SignedIn none;
  EXPECT_EQ(store::signInToServer(pc(), role(kGomez), "", none).code(), store::kAccessDenied);
  // The program itself finds nothing to sign in with: the origin names no role.
  EXPECT_TRUE(pc().user().empty());
}

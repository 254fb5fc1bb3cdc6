// Files of format 4 and older, whose keys hold strings in the order of their
// OEM bytes (Á, Ñ and the lower-case accented letters after Z): read in that
// order while opened read-only, with fetches, ranges and verify encoding as
// the file does; every key computed again in Spanish alphabetical order by
// the first write open, in the upgrade's one transaction, on both engines.
// What stops the upgrade leaves the file as it was.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "school.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "store/image_codec.h"
#include "store/key_codec.h"
#include "store/record_sum.h"
#include "temp_dir.h"

namespace {

using kamo::testing::Engine;
using kamo::testing::readBytes;
using kamo::testing::School;
using store::DataFile;

std::string ansi(const char* utf8) {
  std::string out;
  EXPECT_TRUE(store::cp::utf8ToAnsi(utf8, out).ok()) << utf8;
  return out;
}

// Line n of a subject has kNames[n - 1].
const std::vector<const char*> kNames = {"Urquiza", "Ñañez",  "Suárez", "Álvarez", "Oca",
                                         "Nuño",    "Sánchez", "Alvear", "Núñez",   "álvarez"};
// The same names in the order of their bytes (a case-sensitive key of a file
// of format 4), and in Spanish alphabetical order.
const std::vector<std::string> kOemOrder = {"Alvear",  "Nuño",    "Núñez",   "Oca",   "Suárez",
                                            "Sánchez", "Urquiza", "álvarez", "Ñañez", "Álvarez"};
const std::vector<std::string> kSpanishOrder = {"Álvarez", "Alvear",  "Núñez",   "Nuño",    "Ñañez",
                                                "Oca",     "Sánchez", "Suárez",  "Urquiza", "álvarez"};

class OlderKeys : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override { ASSERT_SCHOOL(school_); }

  // `subjects` subjects of a line per name (subject s numbered s), written
  // without a change log (so that each image is in the container once),
  // then the file made one of format 4.
  void makeOldFile(int subjects = 1) {
    ASSERT_EQ(school_.withoutChangeLog(KALIBRETA), "");
    DataFile f(KALIBRETA, school_.origin());
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.open().ok());
    ASSERT_TRUE(f.begin(5).ok());
    std::int32_t nro = 0;
    for (int s = 1; s <= subjects; ++s)
      for (const char* name : kNames) {
        r.clear();
        r.NRO_REGISTRO = ++nro;
        r.COD_MATERIA = s;
        r.SEXO = "F";
        r.ALUMNO = ansi(name);
        ASSERT_TRUE(f.add().ok());
      }
    ASSERT_TRUE(f.commit().ok());
    f.close();
    ASSERT_EQ(school_.makeFormat4(KALIBRETA), "");
    ASSERT_EQ(school_.format(KALIBRETA), "4");
  }

  // The names of subject `subject` in the order of `key`, from the file's range
  // on the subject.
  static std::vector<std::string> names(DataFile& f, int key, int subject = 1) {
    auto& r = *reinterpret_cast<KAL_RECORD*>(f.record());
    r.clear();
    r.COD_MATERIA = subject;
    r.SEXO = "F";
    std::vector<std::string> out;
    EXPECT_TRUE(f.setRange(key, key == KAL.CLAVE_CODMATERIA_ALUALFA ? 1 : 2).ok());
    while (f.next().ok()) out.push_back(store::cp::ansiToUtf8(r.ALUMNO.trimmed()));
    return out;
  }

  // The names of subject 1 from the first at or after `from` in the
  // case-sensitive key.
  static std::vector<std::string> namesFrom(DataFile& f, const char* from) {
    auto& r = *reinterpret_cast<KAL_RECORD*>(f.record());
    r.clear();
    r.COD_MATERIA = 1;
    r.ALUMNO = ansi(from);
    std::vector<std::string> out;
    EXPECT_TRUE(f.setKeyFrom(KAL.CLAVE_CODMATERIA_ALUALFA).ok());
    while (f.next().ok() && r.COD_MATERIA == 1) out.push_back(store::cp::ansiToUtf8(r.ALUMNO.trimmed()));
    return out;
  }

  static store::Status fetchName(DataFile& f, const char* name) {
    auto& r = *reinterpret_cast<KAL_RECORD*>(f.record());
    r.clear();
    r.COD_MATERIA = 1;
    r.ALUMNO = ansi(name);
    return f.fetch(KAL.CLAVE_CODMATERIA_ALUALFA);
  }

  static std::vector<std::string> problemsOf(DataFile& f) {
    std::vector<std::string> problems;
    EXPECT_TRUE(f.verify(problems).ok());
    return problems;
  }

  // A write open of file `desc` of format 4, refused with `code` and a
  // detail holding `why`: the file is left of format 4, and in a folder
  // byte for byte as it was.
  void expectUpgradeRefused(const store::FileDesc& desc, int code, const std::string& why) {
    const std::string before = bytes(desc);
    DataFile f(desc, school_.origin());
    const store::Status s = f.open();
    EXPECT_EQ(s.code(), code) << s.describe();
    EXPECT_NE(s.detail().find(why), std::string::npos) << s.detail();
    EXPECT_EQ(school_.format(desc), "4");
    EXPECT_TRUE(bytes(desc) == before) << "the file changed";
  }

  // The container's bytes in a folder, to tell that nothing wrote it.
  std::string bytes(const store::FileDesc& desc = KALIBRETA) const {
    return GetParam() == Engine::Sqlite ? readBytes(school_.path(desc)) : "";
  }

  School school_{GetParam()};
};

TEST_P(OlderKeys, ReadOnlyItIsReadInTheOrderOfItsKeysAndLeftAsItIs) {
  makeOldFile();
  const std::string before = bytes();
  DataFile f(KALIBRETA, school_.origin());
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  EXPECT_EQ(f.keyOrder(), store::KeyOrder::OemBytes);
  EXPECT_EQ(names(f, KAL.CLAVE_CODMATERIA_ALUALFA), kOemOrder);
  // Values looked for are encoded as the file's keys are: "Ñ" stands after
  // "á" here, and Spanish order would have put it before "O".
  EXPECT_EQ(namesFrom(f, "Ñ"), (std::vector<std::string>{"Ñañez", "Álvarez"}));
  for (const char* name : kNames) {
    const store::Status s = fetchName(f, name);
    EXPECT_TRUE(s.ok()) << name << ": " << s.describe();
  }
  EXPECT_EQ(fetchName(f, "Alvarez").code(), store::kRecordNotFound);
  EXPECT_EQ(problemsOf(f), std::vector<std::string>{});
  f.close();
  EXPECT_EQ(school_.format(KALIBRETA), "4");
  EXPECT_TRUE(bytes() == before) << "the file changed";
}

TEST_P(OlderKeys, AWriteOpenPutsEveryKeyInSpanishOrder) {
  makeOldFile(130);  // more records than one batch of the upgrade
  DataFile f(KALIBRETA, school_.origin());
  ASSERT_TRUE(f.open().ok());
  EXPECT_EQ(school_.format(KALIBRETA), "5");
  EXPECT_EQ(f.keyOrder(), store::KeyOrder::Spanish);
  for (int subject : {1, 77, 130}) {
    SCOPED_TRACE(subject);
    EXPECT_EQ(names(f, KAL.CLAVE_CODMATERIA_ALUALFA, subject), kSpanishOrder);
    // The NOCASE key: "álvarez" and "Álvarez" are one value, in record order.
    EXPECT_EQ(names(f, KAL.CLAVE_MATERIA_SEXO_ALUMNO2, subject),
              (std::vector<std::string>{"Álvarez", "álvarez", "Alvear", "Núñez", "Nuño", "Ñañez", "Oca", "Sánchez",
                                        "Suárez", "Urquiza"}));
  }
  EXPECT_EQ(namesFrom(f, "Ñ"), (std::vector<std::string>{"Ñañez", "Oca", "Sánchez", "Suárez", "Urquiza", "álvarez"}));
  ASSERT_TRUE(fetchName(f, "Alvarez").ok());
  EXPECT_EQ(reinterpret_cast<KAL_RECORD*>(f.record())->NRO_REGISTRO, 4);
  std::int64_t n = 0;
  ASSERT_TRUE(f.recordCount(n).ok());
  EXPECT_EQ(n, 1300);
  EXPECT_EQ(problemsOf(f), std::vector<std::string>{});
  // Saves keep the new order.
  auto& r = *reinterpret_cast<KAL_RECORD*>(f.record());
  ASSERT_TRUE(fetchName(f, "Oca").ok());
  r.ALUMNO = ansi("Ñuñoa");
  ASSERT_TRUE(f.put().ok());
  EXPECT_EQ(names(f, KAL.CLAVE_CODMATERIA_ALUALFA),
            (std::vector<std::string>{"Álvarez", "Alvear", "Núñez", "Nuño", "Ñañez", "Ñuñoa", "Sánchez", "Suárez",
                                      "Urquiza", "álvarez"}));
}

// A station reading the file in its older order while another opens it for
// writing: its next read by key (or check) says why it cannot go on, rather
// than miss what it looks for; opened again, it reads the new order.
TEST_P(OlderKeys, AHandleReadingTheOlderOrderIsToldWhenAnotherStationChangesIt) {
  makeOldFile();
  DataFile reader(KALIBRETA, school_.origin());
  ASSERT_TRUE(reader.open(store::kSharedReadOnly).ok());
  ASSERT_TRUE(fetchName(reader, "Ñañez").ok());
  ASSERT_TRUE(reader.setKey(KAL.CLAVE_CODMATERIA_ALUALFA).ok());
  ASSERT_TRUE(reader.next().ok());
  {
    DataFile writer(KALIBRETA, school_.origin());
    ASSERT_TRUE(writer.open().ok());
  }
  const std::string why = "KALIBRETA.TPS: otra estación pasó sus claves al orden alfabético español mientras estaba "
                          "abierto aquí; ciérrelo y vuelva a abrirlo";
  const store::Status fetched = fetchName(reader, "Ñañez");
  EXPECT_EQ(fetched.code(), store::kRecordChanged);
  EXPECT_NE(fetched.detail().find(why), std::string::npos) << fetched.detail();
  ASSERT_TRUE(reader.setKey(KAL.CLAVE_CODMATERIA_ALUALFA).ok());
  EXPECT_EQ(reader.next().code(), store::kRecordChanged);
  std::vector<std::string> problems;
  EXPECT_EQ(reader.verify(problems).code(), store::kRecordChanged);
  EXPECT_EQ(problems, std::vector<std::string>{});
  // In record-number order nothing depends on the keys.
  ASSERT_TRUE(reader.setPhysical().ok());
  EXPECT_TRUE(reader.next().ok());
  reader.close();
  ASSERT_TRUE(reader.open(store::kSharedReadOnly).ok());
  EXPECT_EQ(names(reader, KAL.CLAVE_CODMATERIA_ALUALFA), kSpanishOrder);
}

TEST_P(OlderKeys, ADamagedRecordStopsTheUpgradeAndLeavesTheFileAsItWas) {
  makeOldFile();
  ASSERT_EQ(school_.flipImageBit(KALIBRETA, 3, 100), "");
  expectUpgradeRefused(KALIBRETA, store::kFileDamaged,
                       "registro 3 dañado: su suma de comprobación no coincide con su contenido; no se pudo pasar el "
                       "archivo al orden alfabético español");
  DataFile f(KALIBRETA, school_.origin());
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  EXPECT_EQ(f.keyOrder(), store::KeyOrder::OemBytes);
  EXPECT_EQ(problemsOf(f), std::vector<std::string>{"registro 3: dañado: su suma de comprobación no coincide con su contenido"});
}

// A unique key on a name: two names that differ only in accents were two
// values in the order of their bytes, and are one in Spanish order.
constexpr store::FieldDesc kNameFields[] = {{"NOM:NOMBRE", store::FieldType::String, 0, 20}};
constexpr store::KeyDesc kNameKeys[] = {
    {"NOM:CLAVE_NOMBRE", {{{0, false}}}, 1, /*dup*/ false, /*opt*/ true, /*nocase*/ false, /*primary*/ false}};
const store::FileDesc kNameFile{"NOMBRES", "NOM", "NOMBRES.TPS", 20, kNameFields, kNameKeys, {"", 0}};

TEST_P(OlderKeys, NamesThatDifferOnlyInAccentsInAUniqueKeyStopTheUpgrade) {
  {
    DataFile f(kNameFile, school_.origin());
    ASSERT_TRUE(f.create().ok());
    ASSERT_TRUE(f.open().ok());
    for (const char* name : {"José", "Jorge"}) {
      f.clearBuffer();
      const std::string a = ansi(name);
      std::memcpy(f.record(), a.data(), a.size());
      ASSERT_TRUE(f.add().ok());
    }
  }
  ASSERT_EQ(school_.makeFormat4(kNameFile), "");
  // Jorge becomes Jose, as a station of format 4 could write it: its image,
  // sum and key as that program kept them.
  std::string image(20, ' ');
  image.replace(0, 4, "Jose");
  std::string packed, key;
  store::packImage(image, packed);
  store::encodeKey(kNameFile, kNameKeys[0], reinterpret_cast<const unsigned char*>(image.data()), key, -1,
                   store::KeyOrder::OemBytes);
  ASSERT_EQ(school_.exec(kNameFile, "UPDATE {records} SET image = " + school_.blobLiteral(packed) + ", image_sum = " +
                                        std::to_string(store::recordSum(2, packed)) + ", k1 = " +
                                        school_.blobLiteral(key) + " WHERE recno = 2"),
            "");
  expectUpgradeRefused(kNameFile, store::kDuplicateKey,
                       "NOM:CLAVE_NOMBRE, en el orden alfabético español, que no distingue acentos: dos registros de "
                       "NOMBRES.TPS solo difieren en acentos en esa clave");
  // Read-only both are there, each found by its own name.
  DataFile f(kNameFile, school_.origin());
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  for (const char* name : {"José", "Jose"}) {
    f.clearBuffer();
    const std::string a = ansi(name);
    std::memcpy(f.record(), a.data(), a.size());
    EXPECT_TRUE(f.fetch(0).ok()) << name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.record()), a.size()), a);
  }
  EXPECT_EQ(problemsOf(f), std::vector<std::string>{});
}

// Keys the file marks for a rebuild (or of other declarations) are not
// worth computing in the upgrade: every open refuses the file until the
// rebuild, which computes them in Spanish order.
TEST_P(OlderKeys, KeysMarkedForARebuildGetSpanishOrderFromTheRebuild) {
  makeOldFile();
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {meta} SET value = '0' WHERE name = 'keys_valid'"), "");
  DataFile f(KALIBRETA, school_.origin());
  EXPECT_EQ(f.open().code(), store::kKeysMustBeRebuilt);
  EXPECT_EQ(school_.format(KALIBRETA), "4");
  ASSERT_TRUE(f.rebuildKeys().ok());
  EXPECT_EQ(school_.format(KALIBRETA), "5");
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  EXPECT_EQ(names(f, KAL.CLAVE_CODMATERIA_ALUALFA), kSpanishOrder);
  EXPECT_EQ(problemsOf(f), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Engines, OlderKeys, kamo::testing::kBothEngines, kamo::testing::EngineNames());

// On a server the upgrade is one transaction: a station killed after every
// key was written again, before its commit, leaves the file of format 4 with
// every key as it was. The station is held at the upgrade's last statement
// (the format) by a lock this test takes on the format's row.
TEST(OlderKeysOnAServer, AStationKilledInTheMiddleOfTheUpgradeLeavesTheOldFile) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  ASSERT_EQ(school.withoutChangeLog(KALIBRETA), "");
  {
    DataFile f(KALIBRETA, school.origin());
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.open().ok());
    std::int32_t nro = 0;
    for (const char* name : kNames) {
      r.clear();
      r.NRO_REGISTRO = ++nro;
      r.COD_MATERIA = 1;
      r.ALUMNO = ansi(name);
      ASSERT_TRUE(f.add().ok());
    }
  }
  ASSERT_EQ(school.makeFormat4(KALIBRETA), "");
  const std::string keys = "SELECT string_agg(encode(k" + std::to_string(KAL.CLAVE_CODMATERIA_ALUALFA + 1) +
                           ", 'hex'), ',' ORDER BY recno) FROM {records}";
  const std::string before = school.value(KALIBRETA, keys);

  PGconn* holder = PQconnectdb(school.origin().where.c_str());
  PGresult* held = PQexec(holder, "BEGIN; SELECT value FROM kalibreta_meta WHERE name = 'format' FOR UPDATE");
  ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(holder);
  PQclear(held);
  const pid_t pid = ::fork();
  if (pid == 0) {
    DataFile f(KALIBRETA, school.origin());
    ::_exit(f.open().code() % 256);
  }
  // The station waiting for the format's row: every key already rewritten.
  int status = 0;
  ASSERT_TRUE(school.waitFor(KALIBRETA,
                             "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                             "wait_event_type = 'Lock'",
                             "1", pid, status))
      << "the station ended before it reached the format, with status " << WEXITSTATUS(status);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  PQclear(PQexec(holder, "COMMIT"));
  PQfinish(holder);
  school.waitUntilAlone(KALIBRETA);
  EXPECT_EQ(school.format(KALIBRETA), "4");
  EXPECT_EQ(school.value(KALIBRETA, keys), before);
  DataFile f(KALIBRETA, school.origin());
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  std::vector<std::string> problems;
  ASSERT_TRUE(f.verify(problems).ok());
  EXPECT_EQ(problems, std::vector<std::string>{});
  f.close();
  // The next write open upgrades it.
  ASSERT_TRUE(f.open().ok());
  EXPECT_EQ(school.format(KALIBRETA), "5");
}

}  // namespace

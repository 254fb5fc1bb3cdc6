// kamo-datos and damaged files: verificar names every damaged record,
// exportar refuses one and leaves no partial CSV, rescatar copies what can
// still be read into another folder and never writes to the damaged file.
// Damage is made as it happens: bits flipped in the data file's bytes on disk
// (in a folder) or in the stored image (on a server), a page of the file
// wiped out.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datos.h"
#include "datos_run.h"
#include "dictionary/records.h"
#include "school/school.h"
#include "school.h"
#include "store/data_file.h"
#include "store/decimal.h"
#include "store/image_codec.h"
#include "store/key_codec.h"
#include "store/testing/faults.h"
#include "temp_dir.h"

namespace {

using kamo::testing::datos;
using kamo::testing::Engine;
using kamo::testing::namesIn;
using kamo::testing::readBytes;
using kamo::testing::School;
using kamo::testing::TempDir;
using kamo::testing::writeBytes;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a file holds: each record's image and memo, by record number.
struct Held {
  std::string image, memo;
  bool operator==(const Held&) const = default;
};
using Contents = std::map<std::int64_t, Held>;

Contents contentsOf(const store::FileDesc& desc, const store::Origin& origin) {
  store::DataFile f(desc, origin);
  std::vector<unsigned char> record(desc.recordSize);
  std::vector<char> memo(desc.hasMemo() ? desc.memo.size : 1);
  f.bind(record.data(), desc.hasMemo() ? memo.data() : nullptr);
  Contents all;
  EXPECT_TRUE(f.open(store::kSharedReadOnly).ok());
  EXPECT_TRUE(f.setPhysical().ok());
  store::Status s;
  while ((s = f.next()).ok()) {
    std::string m = desc.hasMemo() ? std::string(memo.data(), memo.size()) : "";
    m.erase(m.find_last_not_of(' ') + 1);
    all[f.position().recno] = {std::string(record.begin(), record.end()), m};
  }
  EXPECT_EQ(s.code(), store::kRecordNotAvailable) << s.describe();
  return all;
}

// What the container holds for a file, every byte of it: the file itself in
// a folder, a dump of its tables on a server.
std::string containerOf(const School& school, const store::FileDesc& f) {
  if (school.engine() == Engine::Sqlite) return readBytes(school.path(f));
  return school.value(f, "SELECT string_agg(concat_ws(':', recno, version, encode(image, 'hex'), image_sum), ',' "
                         "ORDER BY recno) FROM {records}") +
         "|" + school.value(f, "SELECT string_agg(recno || ':' || encode(text, 'hex'), ',' ORDER BY recno) FROM {memos}");
}

// kamo-datos on a school of either engine, with CSVs in a folder of their own.
class DamagedOn : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override { ASSERT_SCHOOL(school_); }
  std::string csv(const std::string& text) {
    const std::string p = work_.file("datos" + std::to_string(++csvs_) + ".csv");
    writeBytes(p, text);
    return p;
  }
  void import(const std::string& text, const char* file) {
    const auto r = datos({"importar", csv(text), file, "--datos", school_.datos()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Subjects 1 to n, each with a memo but every fourth.
  void subjects(int n) {
    std::string text = "KAM:NRO_REGISTRO,KAM:MATERIA,KAM:PROFESOR,KAM:OBJETIVO\r\n";
    for (int i = 1; i <= n; ++i)
      text += std::to_string(i) + ",Materia " + std::to_string(i) + ",Docente " + std::to_string(i % 7) + "," +
              (i % 4 ? "\"Objetivo " + std::to_string(i) + ":\r\ncomprender el tema " + std::to_string(i) + "\"" : "") +
              "\r\n";
    import(text, "KAMATERIAS");
  }
  School school_{GetParam()};
  TempDir work_;
  int csvs_ = 0;
};

TEST_P(DamagedOn, AFlippedBitInAMarkIsDamageToVerifyAndExportRefusesInsteadOfWritingAWrongMark) {
  ASSERT_EQ(school_.withoutChangeLog(KALIBRETA), "");
  import("KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO,KAL:EVALUACION_ANUAL\r\n"
         "1,4,Ana,7.00\r\n2,4,Beto,6.25\r\n3,4,Carla,8.50\r\n4,4,Dario,9.75\r\n5,4,Elena,5.10\r\n",
         "KALIBRETA");
  const std::vector<std::string> exportMarks = {"exportar", "KALIBRETA", "--campos", "KAL:ALUMNO,KAL:EVALUACION_ANUAL",
                                                "--datos", school_.datos()};
  auto withSalida = [&](const std::string& path) {
    auto args = exportMarks;
    args.insert(args.end(), {"--salida", path});
    return args;
  };
  // Sound, --salida writes what standard output gets.
  const auto sound = datos(exportMarks);
  ASSERT_EQ(sound.status, 0) << sound.err;
  ASSERT_EQ(datos(withSalida(work_.file("bien.csv"))).status, 0);
  EXPECT_EQ(readBytes(work_.file("bien.csv")), sound.out);

  // 8.50 is packed as 00 00 08 50; one bit of its last byte makes it 8.40.
  const std::string image = school_.storedImage(KALIBRETA, 3);
  const auto at = image.find("\x08\x50");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(image.find("\x08\x50", at + 1), std::string::npos);
  ASSERT_EQ(school_.flipImageBit(KALIBRETA, 3, (at + 1) * 8 + 4), "");

  const auto check = datos({"verificar", "--datos", school_.datos()});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(has(check.out, "KALIBRETA.TPS: 5 registros, 1 problema:\n  registro 3: dañado: su suma de comprobación no coincide"))
      << check.out;
  EXPECT_TRUE(has(check.out, "kamo-datos rescatar --hacia CARPETA")) << check.out;

  const auto exported = datos(exportMarks);
  EXPECT_EQ(exported.status, 1);
  EXPECT_FALSE(has(exported.out, "8.40")) << exported.out;
  EXPECT_TRUE(has(exported.err, "registro 3 dañado")) << exported.err;
  EXPECT_TRUE(has(exported.err, "kamo-datos rescatar --hacia CARPETA")) << exported.err;
  // With --salida: an earlier file of that name stays as it was, and nothing
  // else is left beside it.
  writeBytes(work_.file("libreta.csv"), "anterior\r\n");
  const auto names = namesIn(work_.path().string());
  const auto toFile = datos(withSalida(work_.file("libreta.csv")));
  EXPECT_EQ(toFile.status, 1);
  EXPECT_TRUE(has(toFile.err, "no se escribió " + work_.file("libreta.csv"))) << toFile.err;
  EXPECT_EQ(readBytes(work_.file("libreta.csv")), "anterior\r\n");
  EXPECT_EQ(namesIn(work_.path().string()), names);

  // Without its sums (format 1, as before them) the same file reads the flip
  // as data: the export would have said 8.40.
  ASSERT_EQ(school_.makeFormat1(KALIBRETA), "");
  const auto unchecked = datos(exportMarks);
  EXPECT_EQ(unchecked.status, 0) << unchecked.err;
  EXPECT_TRUE(has(unchecked.out, "Carla,8.40")) << unchecked.out;
}

TEST_P(DamagedOn, VerifySaysAFileOfFormatOneHasNoSumsUntilItIsOpenedForWriting) {
  subjects(3);
  ASSERT_EQ(school_.makeFormat1(KAMATERIAS), "");
  const std::string note = "formato 1, de una versión anterior de KAMO: sus registros no tienen sumas";
  const auto old = datos({"verificar", "--datos", school_.datos()});
  EXPECT_EQ(old.status, 0) << old.out;
  EXPECT_TRUE(has(old.out, "KAMaterias.TPS: 3 registros, todo en orden\n  " + note)) << old.out;
  EXPECT_EQ(school_.format(KAMATERIAS), "1");
  import("KAM:NRO_REGISTRO\r\n4\r\n", "KAMATERIAS");  // a write open
  const auto upgraded = datos({"verificar", "--datos", school_.datos()});
  EXPECT_EQ(upgraded.status, 0) << upgraded.out;
  EXPECT_TRUE(has(upgraded.out, "KAMaterias.TPS: 4 registros, todo en orden\n")) << upgraded.out;
  EXPECT_FALSE(has(upgraded.out, note)) << upgraded.out;
}

// Keys of a file of format 4 hold names in the order of their bytes: verificar
// checks them so, and says the file is of an older version; exportar by key
// lists the names in that order until a write puts them in Spanish order.
// Then a key written in the old order is damage.
TEST_P(DamagedOn, VerifyChecksAnOlderFileInTheOrderOfItsKeysAndAKeyInTheOtherOrderIsDamage) {
  import("KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO\r\n1,4,Oca\r\n2,4,Ñañez\r\n3,4,Álvarez\r\n", "KALIBRETA");
  ASSERT_EQ(school_.makeFormat4(KALIBRETA), "");
  const std::vector<std::string> verificar = {"verificar", "--datos", school_.datos()};
  const std::vector<std::string> byName = {"exportar", "KALIBRETA", "--clave", "KAL:CLAVE_CODMATERIA_ALUALFA",
                                           "--campos", "KAL:ALUMNO", "--datos", school_.datos()};
  const std::string note = "de una versión anterior de KAMO: sus claves no están en orden alfabético español";
  const auto old = datos(verificar);
  EXPECT_EQ(old.status, 0) << old.out;
  EXPECT_TRUE(has(old.out, "KALIBRETA.TPS: 3 registros, todo en orden\n  " + note)) << old.out;
  EXPECT_EQ(datos(byName).out, "KAL:ALUMNO\r\nOca\r\nÑañez\r\nÁlvarez\r\n");
  EXPECT_EQ(school_.format(KALIBRETA), "4");

  import("KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO\r\n4,4,Nuño\r\n", "KALIBRETA");  // a write open
  EXPECT_EQ(school_.format(KALIBRETA), "5");
  const auto upgraded = datos(verificar);
  EXPECT_EQ(upgraded.status, 0) << upgraded.out;
  EXPECT_TRUE(has(upgraded.out, "KALIBRETA.TPS: 4 registros, todo en orden\n")) << upgraded.out;
  EXPECT_FALSE(has(upgraded.out, note)) << upgraded.out;
  EXPECT_EQ(datos(byName).out, "KAL:ALUMNO\r\nÁlvarez\r\nNuño\r\nÑañez\r\nOca\r\n");

  // Record 2's key as the older order wrote it.
  std::string image, key;
  ASSERT_TRUE(store::unpackImage(school_.storedImage(KALIBRETA, 2), KALIBRETA.recordSize, image));
  store::encodeKey(KALIBRETA, KALIBRETA.keys[KAL.CLAVE_CODMATERIA_ALUALFA],
                   reinterpret_cast<const unsigned char*>(image.data()), key, -1, store::KeyOrder::OemBytes);
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {records} SET k" + std::to_string(KAL.CLAVE_CODMATERIA_ALUALFA + 1) +
                                        " = " + school_.blobLiteral(key) + " WHERE recno = 2"),
            "");
  const auto wrong = datos(verificar);
  EXPECT_EQ(wrong.status, 1) << wrong.out;
  EXPECT_TRUE(has(wrong.out, "KALIBRETA.TPS: 4 registros, 1 problema:\n  registro 2: la clave "
                             "KAL:CLAVE_CODMATERIA_ALUALFA no coincide con el registro"))
      << wrong.out;
}

// A memo has a sum of its own: one changed byte is damage to verificar, to
// exportar and to a rescue, which copies the record without it. A file of
// format 3 (memos without sums) says so, and gets them when opened for
// writing.
TEST_P(DamagedOn, AChangedByteInAMemoIsDamageAndAnOlderFileGetsMemoSumsWhenWritten) {
  subjects(3);
  const bool folder = GetParam() == Engine::Sqlite;
  const std::string change =
      folder ? "UPDATE {memos} SET text = CAST(replace(CAST(text AS TEXT), 'tema 2', 'tema 9') AS BLOB) WHERE recno = 2"
             : "UPDATE {memos} SET text = convert_to(replace(convert_from(text, 'LATIN1'), 'tema 2', 'tema 9'), "
               "'LATIN1') WHERE recno = 2";
  const std::vector<std::string> exportar = {"exportar", "KAMATERIAS", "--campos", "KAM:NRO_REGISTRO,KAM:OBJETIVO",
                                             "--datos", school_.datos()};
  ASSERT_EQ(datos(exportar).status, 0);
  ASSERT_EQ(school_.exec(KAMATERIAS, change), "");

  const auto check = datos({"verificar", "--datos", school_.datos()});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(has(check.out, "KAMaterias.TPS: 3 registros, 1 problema:\n  registro 2: su memo está dañado")) << check.out;
  const auto exported = datos(exportar);
  EXPECT_EQ(exported.status, 1);
  EXPECT_FALSE(has(exported.out, "tema 9")) << exported.out;
  EXPECT_TRUE(has(exported.err, "el memo del registro 2 está dañado")) << exported.err;
  const auto rescued = datos({"rescatar", "--hacia", work_.file("rescate"), "--datos", school_.datos()});
  EXPECT_EQ(rescued.status, 1) << rescued.out << rescued.err;
  EXPECT_TRUE(has(rescued.out, "  el memo del registro 2 (el registro sí se rescató)")) << rescued.out;

  // As KAMO kept its files before memo sums: the same change reads as text.
  ASSERT_EQ(school_.makeFormat3(KAMATERIAS), "");
  const std::string note = "de una versión anterior de KAMO: sus memos no tienen sumas";
  const auto old = datos({"verificar", "--datos", school_.datos()});
  EXPECT_EQ(old.status, 0) << old.out;
  EXPECT_TRUE(has(old.out, "KAMaterias.TPS: 3 registros, todo en orden\n  " + note)) << old.out;
  EXPECT_TRUE(has(datos(exportar).out, "tema 9"));
  EXPECT_EQ(school_.format(KAMATERIAS), "3");
  import("KAM:NRO_REGISTRO\r\n4\r\n", "KAMATERIAS");  // a write open upgrades it
  EXPECT_EQ(school_.format(KAMATERIAS), "5");
  const auto upgraded = datos({"verificar", "--datos", school_.datos()});
  EXPECT_EQ(upgraded.status, 0) << upgraded.out;
  EXPECT_FALSE(has(upgraded.out, note)) << upgraded.out;
  ASSERT_EQ(school_.exec(KAMATERIAS, folder ? "UPDATE {memos} SET text = CAST('x' AS BLOB) WHERE recno = 3"
                                            : "UPDATE {memos} SET text = 'x'::bytea WHERE recno = 3"),
            "");
  EXPECT_TRUE(has(datos({"verificar", "--datos", school_.datos()}).out, "registro 3: su memo está dañado"));
}

TEST_P(DamagedOn, RescueCopiesEveryReadableRecordWithItsNumberAndMemoAndNeverWritesTheSource) {
  subjects(10);
  {
    // A gap in the numbers, which the rescue keeps.
    store::DataFile f(KAMATERIAS, school_.origin());
    ASSERT_TRUE(f.open().ok());
    ASSERT_TRUE(f.reget({5}).ok());
    ASSERT_TRUE(f.erase().ok());
  }
  const Contents before = contentsOf(KAMATERIAS, school_.origin());
  ASSERT_EQ(before.size(), 9u);
  ASSERT_EQ(school_.flipImageBit(KAMATERIAS, 3, 50), "");
  ASSERT_EQ(school_.flipImageBit(KAMATERIAS, 8, 3), "");
  const std::string source = containerOf(school_, KAMATERIAS);
  const auto sourceNames =
      GetParam() == Engine::Sqlite ? namesIn(school_.datos()) : std::vector<std::string>{};

  const std::string target = work_.file("rescate");
  const auto r = datos({"rescatar", "--hacia", target, "--datos", school_.datos()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Rescate en")),
            "KAMaterias.TPS: 7 registros rescatados; sin rescatar:\n"
            "  registro 3: su suma de comprobación no coincide con su contenido\n"
            "  registro 8: su suma de comprobación no coincide con su contenido\n");
  EXPECT_TRUE(has(r.out, "kamo-datos restaurar --desde " + target)) << r.out;
  EXPECT_EQ(r.err, "");

  // The rest, with the same numbers, images and memos, in a sound file.
  Contents expected = before;
  expected.erase(3);
  expected.erase(8);
  EXPECT_EQ(contentsOf(KAMATERIAS, store::Origin::folder(target)), expected);
  EXPECT_EQ(namesIn(target), std::vector<std::string>{"KAMaterias.TPS"});
  const auto check = datos({"verificar", "--dir", target});
  EXPECT_EQ(check.status, 0) << check.out;

  // The damaged file: not a byte changed, nothing left beside it.
  EXPECT_TRUE(containerOf(school_, KAMATERIAS) == source) << "the damaged file changed";
  if (GetParam() == Engine::Sqlite) {
    EXPECT_EQ(namesIn(school_.datos()), sourceNames);
  }

  // A folder that already has a data file is refused, and left as it was.
  const std::string rescued = readBytes(target + "/KAMaterias.TPS");
  const auto again = datos({"rescatar", "KAMATERIAS", "--hacia", target, "--datos", school_.datos()});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(has(again.err, target + " ya tiene KAMaterias.TPS; rescatar no reemplaza archivos")) << again.err;
  EXPECT_TRUE(readBytes(target + "/KAMaterias.TPS") == rescued) << "the rescued file changed";
  const std::string other = work_.file("otro");
  std::filesystem::create_directories(other);
  writeBytes(other + "/KALIBRETA.TPS", "de otra escuela");
  const auto mixed = datos({"rescatar", "KAMATERIAS", "--hacia", other, "--datos", school_.datos()});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_TRUE(has(mixed.err, other + " ya tiene KALIBRETA.TPS")) << mixed.err;
  EXPECT_EQ(namesIn(other), std::vector<std::string>{"KALIBRETA.TPS"});
  EXPECT_EQ(readBytes(other + "/KALIBRETA.TPS"), "de otra escuela");
  EXPECT_TRUE(containerOf(school_, KAMATERIAS) == source) << "the damaged file changed";
}

INSTANTIATE_TEST_SUITE_P(Engines, DamagedOn, kamo::testing::kBothEngines, kamo::testing::EngineNames());

// --- a damaged page -------------------------------------------------------------------------

// A page of the records wiped out, as a bad sector reads: the page that
// holds `record`. In the middle, the rescue goes on past it by record number;
// the last one also hides where the file ends, and the rescue says from
// which record on it could not read.
struct WipedPage {
  const char* name;
  std::int64_t record;
};

class DamagedPage : public ::testing::TestWithParam<WipedPage> {};

TEST_P(DamagedPage, RescueSavesEveryRecordOfTheOtherPagesAndListsThoseOnIt) {
  School school(Engine::Sqlite);
  TempDir work;
  std::string text = "KAM:NRO_REGISTRO,KAM:MATERIA,KAM:PROFESOR,KAM:OBJETIVO\r\n";
  for (int i = 1; i <= 300; ++i)
    text += std::to_string(i) + ",Materia número " + std::to_string(i) + ",Docente " + std::to_string(i) +
            ",Objetivo de la materia " + std::to_string(i) + "\r\n";
  writeBytes(work.file("m.csv"), text);
  ASSERT_EQ(datos({"importar", work.file("m.csv"), "KAMATERIAS", "--datos", school.datos()}).status, 0);
  const Contents before = contentsOf(KAMATERIAS, school.origin());
  ASSERT_EQ(before.size(), 300u);

  // The page, and every record on it.
  const std::string path = school.path(KAMATERIAS);
  std::string bytes = readBytes(path);
  const std::size_t pageSize = (static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]));
  ASSERT_GE(pageSize, 512u);
  auto pageOf = [&](std::int64_t recno) {
    const std::string image = school.storedImage(KAMATERIAS, recno);
    const auto at = bytes.find(image);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(image, at + 1), std::string::npos) << recno;
    return at / pageSize;
  };
  const std::size_t page = pageOf(GetParam().record);
  std::set<std::int64_t> onThePage;
  for (std::int64_t n = 1; n <= 300; ++n)
    if (pageOf(n) == page) onThePage.insert(n);
  ASSERT_GT(*onThePage.begin(), 1);  // records before it
  const bool last = *onThePage.rbegin() == 300;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(page * pageSize),
            bytes.begin() + static_cast<std::ptrdiff_t>((page + 1) * pageSize), '\0');
  writeBytes(path, bytes);

  // verificar names the same records as the rescue below, each checked by
  // itself once the container fails part way.
  const auto v = datos({"verificar", "--datos", school.datos()});
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_TRUE(has(v.out, "contenedor: no se pudo leer entero")) << v.out;
  EXPECT_TRUE(has(v.out, "kamo-datos rescatar --hacia")) << v.out;
  // SQLite's words come only after a Spanish explanation, as its detail.
  EXPECT_TRUE(has(v.out, "contenedor: la estructura interna del archivo está dañada (SQLite: ")) << v.out;
  for (std::size_t at = v.out.find("malformed"); at != std::string::npos; at = v.out.find("malformed", at + 1)) {
    const std::size_t lineStart = v.out.rfind('\n', at) + 1;
    const std::size_t source = v.out.find("(SQLite: ", lineStart);
    EXPECT_LT(source, at) << v.out.substr(lineStart, v.out.find('\n', at) - lineStart);
    EXPECT_GT(source, lineStart + 2) << "nothing before SQLite's words";
  }
  std::set<std::int64_t> checked;
  std::istringstream verified(v.out);
  for (std::string line; std::getline(verified, line);) {
    long long n = 0;
    if (std::sscanf(line.c_str(), last ? "  los registros desde el %lld en adelante: no se pudo leer (" : "  registro %lld: no se pudo leer (", &n) == 1)
      checked.insert(n);
  }

  const std::string target = work.file("rescate");
  const auto r = datos({"rescatar", "--hacia", target, "--datos", school.datos()});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::size_t saved = 300 - onThePage.size();
  EXPECT_TRUE(has(r.out, "KAMaterias.TPS: " + std::to_string(saved) + " registros rescatados; sin rescatar:\n"))
      << r.out;
  // The records of the page, as unreadable, and nothing else: each one, or
  // all from the first on when the end could not be found.
  std::set<std::int64_t> listed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0) continue;
    long long n = 0;
    char reason[32] = {};
    const char* form = last ? "  los registros desde el %lld en adelante: %31[^(]" : "  registro %lld: %31[^(]";
    EXPECT_EQ(std::sscanf(line.c_str(), form, &n, reason), 2) << line;
    EXPECT_EQ(std::string(reason), "no se pudo leer ") << line;
    listed.insert(n);
  }
  EXPECT_EQ(listed, last ? std::set<std::int64_t>{*onThePage.begin()} : onThePage) << r.out;
  EXPECT_EQ(checked, listed) << v.out;
  Contents expected = before;
  for (std::int64_t n : onThePage) expected.erase(n);
  EXPECT_EQ(contentsOf(KAMATERIAS, store::Origin::folder(target)), expected);
  EXPECT_TRUE(readBytes(path) == bytes) << "the damaged file changed";
  std::printf("[ rescue   ] a wiped page held records %lld to %lld: %zu of 300 records rescued\n",
              static_cast<long long>(*onThePage.begin()), static_cast<long long>(*onThePage.rbegin()), saved);
  ::testing::Test::RecordProperty("rescued", static_cast<int>(saved));
}

const WipedPage kWipedPages[] = {{"InTheMiddle", 150}, {"TheLast", 300}};

INSTANTIATE_TEST_SUITE_P(Pages, DamagedPage, ::testing::ValuesIn(kWipedPages),
                         [](const auto& p) { return std::string(p.param.name); });

// A station stopped after its last save left the log beside the file: the
// rescue reads that save from the log, and leaves the file and its log as
// they were (a station's read-only open would fold the log into the file).
TEST(RescueSource, AFileWithALogLeftBesideItIsReadWithTheLogAndNeitherIsWritten) {
  School school(Engine::Sqlite);
  TempDir work;
  writeBytes(work.file("m.csv"), "KAM:NRO_REGISTRO,KAM:PROFESOR\r\n1,Ana\r\n2,Beto\r\n3,Carla\r\n");
  ASSERT_EQ(datos({"importar", work.file("m.csv"), "KAMATERIAS", "--datos", school.datos()}).status, 0);
  const pid_t station = ::fork();
  if (station == 0) {
    store::DataFile f(KAMATERIAS, school.origin());
    KAM_RECORD r;
    f.bind(r.image(), r.memo());
    const bool saved = f.open().ok() && f.reget({2}).ok() && (r.PROFESOR = "Beto Segundo", f.put().ok());
    ::_exit(saved ? 0 : 1);  // stopped: the file is never closed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(station, &status, 0), station);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string path = school.path(KAMATERIAS);
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
  const std::string file = readBytes(path), log = readBytes(path + "-wal");

  const std::string target = work.file("rescate");
  const auto r = datos({"rescatar", "--hacia", target, "--datos", school.datos()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "KAMaterias.TPS: 3 registros rescatados, todos\n")) << r.out;
  EXPECT_TRUE(readBytes(path) == file) << "the file changed";
  EXPECT_TRUE(readBytes(path + "-wal") == log) << "its log changed";
  const Contents rescued = contentsOf(KAMATERIAS, store::Origin::folder(target));
  ASSERT_EQ(rescued.size(), 3u);
  EXPECT_EQ(rescued.at(2).image.substr(140, 12), "Beto Segundo");
}

// --- a rescue keeps the history ------------------------------------------------------------

// The grade book's history comes with its records, entry for entry; a record
// the rescue could not read leaves its entries in, and the rescued file is
// sound (its log is checked against the records from the rescue on).
TEST(RescueKeepsTheHistory, EveryEntryComesAndTheRescueIsSound) {
  for (const Engine e : {Engine::Sqlite, Engine::Postgres}) {
    SCOPED_TRACE(kamo::testing::engineName(e));
    School school(e);
    if (!school.ready()) continue;
    std::ostringstream said;
    std::string error;
    ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
    {
      // A few saves after the demo's adds.
      store::DataFile f(KALIBRETA, school.origin());
      KAL_RECORD rec;
      f.bind(rec.image());
      ASSERT_TRUE(f.open().ok());
      for (std::int32_t nro : {3, 7, 11}) {
        rec.NRO_REGISTRO = nro;
        ASSERT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
        ASSERT_TRUE(rec.EVALUACION_ANUAL.set(store::Dec::fromCents(950)).ok());
        ASSERT_TRUE(f.put().ok());
      }
    }
    const auto history = datos({"historial", "--csv", "--datos", school.datos()});
    ASSERT_EQ(history.status, 0) << history.err;
    TempDir work;
    // Whole; then (on a server, where one record's image can be damaged
    // alone, the log's copies of it untouched) with a record lost.
    for (const bool damaged : {false, true}) {
      if (damaged && e == Engine::Sqlite) continue;
      SCOPED_TRACE(damaged);
      if (damaged) {
        ASSERT_EQ(school.flipImageBit(KALIBRETA, 17, 40), "");
      }
      const std::string target = work.file(damaged ? "con-perdida" : "entero");
      const auto r = datos({"rescatar", "KALIBRETA", "--hacia", target, "--datos", school.datos()});
      EXPECT_EQ(r.status, damaged ? 1 : 0) << r.out << r.err;
      EXPECT_NE(r.out.find(damaged ? "122 registros rescatados" : "123 registros rescatados"), std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("  historial: 126 entradas rescatadas\n"), std::string::npos) << r.out;
      EXPECT_EQ(datos({"historial", "--csv", "--datos", target}).out, history.out);
      const auto check = datos({"verificar", "--datos", target});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
  }
}

// The source's log switch cannot be read (planned here: a real one is a
// damaged page or a lost server): rescatar says so with the history's line,
// and the rescue does not count as whole; the copy verifies clean.
TEST(RescueKeepsTheHistory, ALogSwitchThatCannotBeReadIsSaid) {
  struct ForgetFaults {
    ~ForgetFaults() { store::faults::clearAll(); }
  } forget;
  School school(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  TempDir work;
  const std::string target = work.file("rescate");
  store::faults::plan(store::faults::Op::LogSwitch, store::kStorageError, std::string(KALIBRETA.diskName));
  const auto r = datos({"rescatar", "KALIBRETA", "--hacia", target, "--datos", school.datos()});
  EXPECT_EQ(store::faults::pending(), 0);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "; no se pudo leer si estaba activado (")) << r.out;
  EXPECT_TRUE(has(r.out, "): en la copia queda activado\n")) << r.out;
  const auto check = datos({"verificar", "--datos", target});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// --- a rescue onto a full disk ------------------------------------------------------------

// The disk fills up at each write of the rescued grade book in turn, and
// stays full: each time
// rescatar either says the disk is full (never a misleading cause) and
// fails, or, where only the tidying after the last commit failed (the log
// not yet moved into the file, and so still part of it), its rescue is whole.
TEST(RescueOntoAFullDisk, SaysTheDiskIsFullWhereverItFillsOrIsWhole) {
  School school(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  TempDir work;
  int hit = 0;
  for (int k = 0; k < 400; ++k) {
    const std::string target = work.file("r" + std::to_string(k));
    // Full from the k-th write on: every later write fails too.
    constexpr int kLater = 2000;
    store::faults::plan(store::faults::Op::IoWrite, ENOSPC, "", k);  // any file: the new one is made under another name
    for (int i = 0; i < kLater; ++i) store::faults::plan(store::faults::Op::IoWrite, ENOSPC, "");
    const auto r = datos({"rescatar", "KALIBRETA", "--hacia", target, "--datos", school.datos()});
    const bool fired = store::faults::pending() <= kLater;
    store::faults::clearAll();
    if (!fired) {
      EXPECT_EQ(r.status, 0) << r.err;
      break;
    }
    ++hit;
    SCOPED_TRACE(k);
    if (r.status == 0) {
      const auto check = datos({"verificar", "--datos", target});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      EXPECT_NE(check.out.find("KALIBRETA.TPS: 123 registros, todo en orden"), std::string::npos) << check.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE((r.out + r.err).find("el disco está lleno"), std::string::npos) << r.out << r.err;
  }
  EXPECT_GT(hit, 3);
}

// --- an export to a file that fails ---------------------------------------------------------

TEST(ExportToAFile, AFailedExportTakesBackItsDataAndNothingElse) {
  School school(Engine::Sqlite);
  TempDir work;
  std::string lines = "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO\r\n";
  for (int i = 1; i <= 3000; ++i) lines += std::to_string(i) + ",5,ALUMNO " + std::to_string(100000 + i) + "\r\n";
  writeBytes(work.file("a.csv"), lines);
  ASSERT_EQ(school.withoutChangeLog(KALIBRETA), "");
  ASSERT_EQ(datos({"importar", work.file("a.csv"), "KALIBRETA", "--datos", school.datos()}).status, 0);
  // Far into the file: every field of 2,900 lines (over 1 MB) is written
  // before the export meets it.
  ASSERT_EQ(school.flipImageBit(KALIBRETA, 2900, 12), "");
  const std::string exportAll[] = {"exportar", "KALIBRETA", "--datos", school.datos()};
  const struct {
    const char* shell;
    int flags;
    bool messagesToo;  // 2>&1
    std::vector<std::string> words;
    std::string before;
    int status;
    const char* says;  // in the file, after what it held; "" for nothing
  } cases[] = {
      {"> libreta.csv", O_WRONLY | O_CREAT | O_TRUNC, false, {std::begin(exportAll), std::end(exportAll)}, "", 1, ""},
      {">> libreta.csv", O_WRONLY | O_CREAT | O_APPEND, false, {std::begin(exportAll), std::end(exportAll)},
       "exportación anterior\r\n", 1, ""},
      {"> log 2>&1", O_WRONLY | O_CREAT | O_TRUNC, true, {std::begin(exportAll), std::end(exportAll)}, "", 1,
       "kamo-datos: KALIBRETA.TPS: "},
      {">> log 2>&1", O_WRONLY | O_CREAT | O_APPEND, true, {std::begin(exportAll), std::end(exportAll)},
       "ayer: bien\n", 1, "kamo-datos: KALIBRETA.TPS: "},
      {"a usage error > log 2>&1", O_WRONLY | O_CREAT | O_TRUNC, true, {"exportar", "NOEXISTE"}, "", 2,
       "kamo-datos: archivo desconocido: NOEXISTE"},
      {"--salida x.csv > log 2>&1", O_WRONLY | O_CREAT | O_TRUNC, true,
       {"exportar", "KALIBRETA", "--salida", work.file("x.csv"), "--datos", school.datos()}, "", 1,
       "kamo-datos: KALIBRETA.TPS: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    const std::string out = work.file("libreta.csv");
    writeBytes(out, c.before);
    // What this process has not written yet must not reach the child's log.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), c.flags | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || (c.messagesToo && ::dup2(fd, STDERR_FILENO) < 0)) ::_exit(99);
      ::_exit(kamo::datos::runProgram(c.words));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::string held = readBytes(out);
    ASSERT_EQ(held.substr(0, c.before.size()), c.before);
    const std::string after = held.substr(c.before.size());
    if (*c.says == '\0') EXPECT_EQ(after, "");
    else EXPECT_EQ(after.rfind(c.says, 0), 0u) << after.substr(0, 300);
    EXPECT_EQ(after.find('\0'), std::string::npos) << "a hole where the data was";
    EXPECT_FALSE(std::filesystem::exists(work.file("x.csv")));
  }
}

// --- the bit-flip run ---------------------------------------------------------------------------

// Flips bits of every record image of a small grade book, one at a time, and
// checks that verificar names the record each time; every so often rescatar
// runs too and must save every other record. Prints the counts.
class BitFlipRun : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    ASSERT_EQ(school_.withoutChangeLog(KALIBRETA), "");
  }

  struct Counts {
    int flips = 0, found = 0, rescues = 0, rescued = 0, records = 0;
  };

  // `flip(recno, bit)` damages, and undoes when called again.
  void run(const std::vector<std::pair<std::int64_t, std::size_t>>& bits,
           const std::function<void(std::int64_t, std::size_t)>& flip, int rescueEvery, Counts& n) {
    for (const auto& [recno, bit] : bits) {
      flip(recno, bit);
      ++n.flips;
      const auto v = datos({"verificar", "--datos", school_.datos()});
      if (v.status == 1 && has(v.out, "  registro " + std::to_string(recno) + ": dañado")) ++n.found;
      else ADD_FAILURE() << "record " << recno << ", bit " << bit << ":\n" << v.out;
      if (n.flips % rescueEvery == 0) {
        TempDir to;
        const auto r = datos({"rescatar", "--hacia", to.file("r"), "--datos", school_.datos()});
        ++n.rescues;
        const std::string all = std::to_string(n.records - 1) + " registros rescatados; sin rescatar:\n  registro " +
                                std::to_string(recno) + ": ";
        if (has(r.out, all)) n.rescued += n.records - 1;
        else ADD_FAILURE() << "rescue with record " << recno << ", bit " << bit << " flipped:\n" << r.out << r.err;
      }
      flip(recno, bit);
    }
  }

  // Five grade lines as teachers leave them.
  std::vector<std::string> gradeBook() {
    TempDir csv;
    writeBytes(csv.file("l.csv"),
               "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO,KAL:EVALUACION_ANUAL,KAL:FINAL,KAL:ETADO,KAL:INGRESO,"
               "KAL:OPERADOR\r\n"
               "1,12,\"Acosta, Ana\",8.50,8.50,APRUEBA,APP,Prof. Gómez\r\n"
               "2,12,\"Benítez, Bruno\",5.25,5.25,COLOQUIO,APP,Prof. Gómez\r\n"
               "3,12,\"Castro, Carla\",9.00,9.00,APRUEBA,APP,Prof. Gómez\r\n"
               "4,12,\"Díaz, Dario\",6.00,6.00,APRUEBA,APP,Prof. Gómez\r\n"
               "5,12,\"Núñez, Elena\",3.75,3.75,COLOQUIO,APP,Prof. Gómez\r\n");
    EXPECT_EQ(datos({"importar", csv.file("l.csv"), "KALIBRETA", "--datos", school_.datos()}).status, 0);
    std::vector<std::string> images;
    for (std::int64_t n = 1; n <= 5; ++n) images.push_back(school_.storedImage(KALIBRETA, n));
    return images;
  }

  void report(const Counts& n) {
    std::printf("[ bit flip ] %s: %d flips inside record images, %d found by verificar; rescatar ran %d times and "
                "saved %d of the %d records not flipped\n",
                kamo::testing::engineName(GetParam()).c_str(), n.flips, n.found, n.rescues, n.rescued,
                n.rescues * (n.records - 1));
    ::testing::Test::RecordProperty("flips", n.flips);
    ::testing::Test::RecordProperty("found", n.found);
    EXPECT_EQ(n.found, n.flips);
    EXPECT_EQ(n.rescued, n.rescues * (n.records - 1));
    const auto clean = datos({"verificar", "--datos", school_.datos()});
    EXPECT_EQ(clean.status, 0) << clean.out;  // every bit put back
  }

  School school_{GetParam()};
};

TEST_P(BitFlipRun, VerifyFindsEveryFlipInsideARecordImage) {
  const std::vector<std::string> images = gradeBook();
  Counts n;
  n.records = static_cast<int>(images.size());
  std::vector<std::pair<std::int64_t, std::size_t>> bits;
  for (std::size_t i = 0; i < images.size(); ++i)
    for (std::size_t b = 0; b < images[i].size() * 8; ++b) bits.emplace_back(static_cast<std::int64_t>(i + 1), b);
  if (GetParam() == Engine::Sqlite) {
    // Every bit, flipped in the file's bytes where each image lies.
    const std::string path = school_.path(KALIBRETA);
    const std::string bytes = readBytes(path);
    std::vector<std::size_t> at;
    for (const std::string& image : images) {
      at.push_back(bytes.find(image));
      ASSERT_NE(at.back(), std::string::npos);
      ASSERT_EQ(bytes.find(image, at.back() + 1), std::string::npos);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    run(bits,
        [&](std::int64_t recno, std::size_t bit) {
          const auto offset = static_cast<off_t>(at[static_cast<std::size_t>(recno - 1)] + bit / 8);
          char c = 0;
          ASSERT_EQ(::pread(fd, &c, 1, offset), 1);
          c = static_cast<char>(c ^ (1 << (bit % 8)));
          ASSERT_EQ(::pwrite(fd, &c, 1, offset), 1);
        },
        32, n);
    ::close(fd);
    EXPECT_TRUE(readBytes(path) == bytes) << "a bit was not put back";
  } else {
    // A seeded sample: each verify is a round of connections to the server.
    std::shuffle(bits.begin(), bits.end(), std::mt19937(17));
    bits.resize(std::min<std::size_t>(bits.size(), 120));
    run(bits,
        [&](std::int64_t recno, std::size_t bit) { ASSERT_EQ(school_.flipImageBit(KALIBRETA, recno, bit), ""); }, 6,
        n);
  }
  report(n);
}

INSTANTIATE_TEST_SUITE_P(Engines, BitFlipRun, kamo::testing::kBothEngines, kamo::testing::EngineNames());

}  // namespace

// Record sums: the CRC itself, every read of a damaged record reported as
// damage on both engines, and files of format 1 (before the sums): read
// without them, upgraded by the first station that opens one for writing.
#include "store/record_sum.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "dictionary/records.h"
#include "school.h"
#include "store/data_file.h"
#include "temp_dir.h"

namespace {

using kamo::testing::Engine;
using kamo::testing::readBytes;
using kamo::testing::School;
using store::DataFile;

// --- the CRC -------------------------------------------------------------------------------

// CRC-32C bit by bit, as its definition reads.
std::uint32_t crcByBits(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

struct CrcVector {
  const char* name;
  std::string bytes;
  std::uint32_t crc;
};

std::string repeated(int n, auto byteAt) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(byteAt(i));
  return s;
}

// The check value of the CRC catalogue and the test vectors of RFC 3720
// (iSCSI), which uses CRC-32C.
const CrcVector kCrcVectors[] = {
    {"Empty", "", 0x00000000u},
    {"CheckValue", "123456789", 0xE3069283u},
    {"ThirtyTwoZeros", std::string(32, '\0'), 0x8A9136AAu},
    {"ThirtyTwoOnes", std::string(32, '\xFF'), 0x62A8AB43u},
    {"Ascending", repeated(32, [](int i) { return i; }), 0x46DD794Eu},
    {"Descending", repeated(32, [](int i) { return 31 - i; }), 0x113FDB5Cu},
};

void PrintTo(const CrcVector& v, std::ostream* os) { *os << v.name; }

class Crc32c : public ::testing::TestWithParam<CrcVector> {};

// crc32c takes the processor's instruction where there is one; the tables
// serve everywhere else. Both must give the published values.
TEST_P(Crc32c, MatchesThePublishedValue) {
  EXPECT_EQ(store::crc32c(GetParam().bytes), GetParam().crc);
  EXPECT_EQ(store::crc32cByTables(GetParam().bytes), GetParam().crc);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Crc32c, ::testing::ValuesIn(kCrcVectors),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Crc32cEightBytesAtATime, BothWaysAgreeWithTheBitByBitDefinitionAtEveryLengthAndStart) {
  std::mt19937 rng(5);
  std::string data(200, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  for (std::size_t start = 0; start < 8; ++start)
    for (std::size_t n = 0; start + n <= data.size(); ++n) {
      const std::string_view piece(data.data() + start, n);
      ASSERT_EQ(store::crc32c(piece), crcByBits(piece)) << "start " << start << ", length " << n;
      ASSERT_EQ(store::crc32cByTables(piece), crcByBits(piece)) << "start " << start << ", length " << n;
    }
}

// --- damaged records, on both engines ----------------------------------------------------

std::string oem(const KAL_RECORD& r) {
  return std::string(reinterpret_cast<const char*>(r.image()), KAL_RECORD::kRecordBytes);
}

class DamagedRecord : public ::testing::TestWithParam<Engine> {
 protected:
  // Five grade lines of one subject, numbered 1 to 5; the file closed.
  void fill(const School& school) {
    DataFile f(KALIBRETA, school.origin());
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.create().ok());
    ASSERT_TRUE(f.open().ok());
    // Without the change log, each image is in the container once, where a
    // damage to it is made.
    ASSERT_TRUE(f.setChangeLogging(false).ok());
    for (int i = 1; i <= 5; ++i) {
      r.clear();
      r.NRO_REGISTRO = 100 + i;
      r.COD_MATERIA = 7;
      r.ALUMNO = "Alumno " + std::to_string(i);
      ASSERT_TRUE(r.EVALUACION_ANUAL.set(store::Dec::fromCents(500 + i)).ok());
      ASSERT_TRUE(f.add().ok());
      written_[f.position().recno] = oem(r);
    }
  }

  std::map<std::int64_t, std::string> written_;  // image by record number
};

struct Damage {
  const char* name;
  std::int64_t damaged;  // the record number the damaged record has afterwards
  std::function<std::string(const School&)> apply;
};

const Damage kDamages[] = {
    {"ABitOfTheImage", 3, [](const School& s) { return s.flipImageBit(KALIBRETA, 3, 21); }},
    {"TheSumItself", 3,
     [](const School& s) {
       return s.exec(KALIBRETA, "UPDATE {records} SET image_sum = 4294967295 - image_sum WHERE recno = 3");
     }},
    // Image, sum and keys as they were: only the number differs.
    {"ARowMovedToAnotherNumber", 9,
     [](const School& s) { return s.exec(KALIBRETA, "UPDATE {records} SET recno = 9 WHERE recno = 3"); }},
};

TEST_P(DamagedRecord, EveryReadReportsTheDamageAndNeverTheDataAndTheOthersStillRead) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    School school(GetParam());
    ASSERT_SCHOOL(school);
    written_.clear();
    fill(school);
    const std::string damagedImage = written_[3];
    ASSERT_EQ(d.apply(school), "");

    DataFile f(KALIBRETA, school.origin());
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.open().ok());
    auto expectDamaged = [&](const store::Status& s, const char* how) {
      EXPECT_EQ(s.code(), store::kFileDamaged) << how << ": " << s.describe();
      EXPECT_NE(s.detail().find("registro " + std::to_string(d.damaged) + " dañado"), std::string::npos)
          << s.detail();
      EXPECT_NE(oem(r), damagedImage) << how << " put the damaged record in the buffer";
    };

    // By record number, and by a key value.
    expectDamaged(f.reget({d.damaged}), "reget");
    r.clear();
    r.NRO_REGISTRO = 103;
    expectDamaged(f.fetch(KAL.CLAVE_PRIMARIA), "fetch");
    // Sequences either way, in physical and in key order: every other record
    // is read, the damaged one is reported where it comes.
    const struct {
      const char* how;
      std::function<store::Status()> set;
      bool forward;
    } sequences[] = {
        {"physical, forward", [&] { return f.setPhysical(); }, true},
        {"physical, backward", [&] { return f.setPhysical(); }, false},
        {"key order, forward", [&] { return f.setKey(KAL.CLAVE_CODMATERIA_ALUALFA); }, true},
        {"key order, backward", [&] { return f.setKey(KAL.CLAVE_CODMATERIA_ALUALFA); }, false},
    };
    for (const auto& seq : sequences) {
      SCOPED_TRACE(seq.how);
      ASSERT_TRUE(seq.set().ok());
      int read = 0, damaged = 0;
      for (;;) {
        const store::Status s = seq.forward ? f.next() : f.previous();
        if (s.code() == store::kRecordNotAvailable) break;
        if (s.ok()) {
          ++read;
          EXPECT_EQ(oem(r), written_[f.position().recno]);
        } else {
          ++damaged;
          expectDamaged(s, seq.how);
        }
        ASSERT_LT(read + damaged, 10);
      }
      EXPECT_EQ(read, 4);
      EXPECT_EQ(damaged, 1);
    }
    // A copy stops at it rather than carry it over.
    School other(GetParam());
    ASSERT_SCHOOL(other);
    DataFile copy(KALIBRETA, other.origin());
    ASSERT_TRUE(copy.create().ok());
    ASSERT_TRUE(copy.open().ok());
    ASSERT_TRUE(copy.begin(2).ok());
    EXPECT_EQ(copy.copyFrom(f).code(), store::kFileDamaged);
    ASSERT_TRUE(copy.rollback().ok());
    // verify lists it, by number, and nothing else.
    std::vector<std::string> problems;
    ASSERT_TRUE(f.verify(problems).ok());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("registro " + std::to_string(d.damaged) + ": dañado", 0), 0u) << problems[0];
    // Rebuilding keys from it would hide the damage.
    f.close();
    EXPECT_EQ(f.rebuildKeys().code(), store::kFileDamaged);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DamagedRecord, kamo::testing::kBothEngines, kamo::testing::EngineNames());

// --- files of format 1 ------------------------------------------------------------------------

// A subjects file with memos; what each record holds, by record number.
struct Subject {
  std::int64_t version;
  std::string image, memo;
  bool operator==(const Subject&) const = default;
};
using Subjects = std::map<std::int64_t, Subject>;

Subjects readAll(DataFile& f, KAM_RECORD& r) {
  Subjects all;
  EXPECT_TRUE(f.setPhysical().ok());
  store::Status s;
  while ((s = f.next()).ok())
    all[f.position().recno] = {f.savePosition().version,
                               std::string(reinterpret_cast<const char*>(r.image()), KAM_RECORD::kRecordBytes),
                               std::string(r.OBJETIVO.trimmed())};
  EXPECT_EQ(s.code(), store::kRecordNotAvailable) << s.describe();
  return all;
}

class FormatOne : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override { ASSERT_SCHOOL(school_); }

  // `n` subjects, every third without a memo and one line changed once (so
  // versions differ), then the file made one of format 1. Returns what it holds.
  Subjects makeOldFile(const School& school, int n) {
    DataFile f(KAMATERIAS, school.origin());
    KAM_RECORD r;
    f.bind(r.image(), r.memo());
    EXPECT_TRUE(f.create().ok());
    EXPECT_TRUE(f.open().ok());
    EXPECT_TRUE(f.begin(2).ok());
    for (int i = 1; i <= n; ++i) {
      r.clear();
      r.NRO_REGISTRO = i;
      r.MATERIA = "Materia " + std::to_string(i);
      r.OBJETIVO = i % 3 ? "Objetivo de la materia " + std::to_string(i) : "";
      EXPECT_TRUE(f.add().ok());
    }
    EXPECT_TRUE(f.commit().ok());
    EXPECT_TRUE(f.reget({2}).ok());
    r.PROFESOR = "Otra docente";
    EXPECT_TRUE(f.put().ok());
    Subjects all = readAll(f, r);
    f.close();
    EXPECT_EQ(school.makeFormat1(KAMATERIAS), "");
    EXPECT_EQ(school.format(KAMATERIAS), "1");
    return all;
  }

  School school_{GetParam()};
};

TEST_P(FormatOne, ReadOnlyItIsReadWithoutSumsAndLeftAsItIs) {
  const Subjects before = makeOldFile(school_, 12);
  const std::string bytes = GetParam() == Engine::Sqlite ? readBytes(school_.path(KAMATERIAS)) : "";
  DataFile f(KAMATERIAS, school_.origin());
  KAM_RECORD r;
  f.bind(r.image(), r.memo());
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  EXPECT_FALSE(f.checksRecordSums());
  EXPECT_EQ(readAll(f, r), before);
  r.clear();
  r.NRO_REGISTRO = 5;
  ASSERT_TRUE(f.fetch(KAM.CLAVE_PRINCIPAL).ok());
  EXPECT_EQ(r.MATERIA.trimmed(), "Materia 5");
  std::vector<std::string> problems;
  ASSERT_TRUE(f.verify(problems).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  f.close();
  EXPECT_EQ(school_.format(KAMATERIAS), "1");
  if (GetParam() == Engine::Sqlite) {
    EXPECT_TRUE(readBytes(school_.path(KAMATERIAS)) == bytes) << "the file changed";
  }
}

TEST_P(FormatOne, AWriteOpenUpgradesItKeepingEveryRecordAndMemo) {
  const Subjects before = makeOldFile(school_, 1200);  // more than one batch of the upgrade
  DataFile f(KAMATERIAS, school_.origin());
  KAM_RECORD r;
  f.bind(r.image(), r.memo());
  ASSERT_TRUE(f.open().ok());
  EXPECT_TRUE(f.checksRecordSums());
  EXPECT_EQ(school_.format(KAMATERIAS), "5");
  EXPECT_EQ(readAll(f, r), before);
  std::vector<std::string> problems;
  ASSERT_TRUE(f.verify(problems).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  // New records number on after the old ones, with their sums.
  r.clear();
  r.NRO_REGISTRO = 5000;
  ASSERT_TRUE(f.add().ok());
  EXPECT_EQ(f.position().recno, 1201);
  f.close();
  // The old records got sums too: damage to one of them is seen.
  ASSERT_EQ(school_.flipImageBit(KAMATERIAS, 700, 9), "");
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  EXPECT_EQ(f.reget({700}).code(), store::kFileDamaged);
  EXPECT_TRUE(f.reget({701}).ok());
}

TEST_P(FormatOne, ANewerFormatIsRefusedEitherWayAndLeftAlone) {
  makeOldFile(school_, 3);
  ASSERT_EQ(school_.exec(KAMATERIAS, GetParam() == Engine::Sqlite
                                         ? "PRAGMA user_version = 6"
                                         : "UPDATE {meta} SET value = '6' WHERE name = 'format'"),
            "");
  const std::string bytes = GetParam() == Engine::Sqlite ? readBytes(school_.path(KAMATERIAS)) : "";
  DataFile f(KAMATERIAS, school_.origin());
  for (int mode : {store::kSharedReadWrite, store::kSharedReadOnly}) {
    const store::Status s = f.open(mode);
    EXPECT_EQ(s.code(), store::kNewerFormat) << s.describe();
    EXPECT_NE(s.detail().find("tiene el formato 6, más nuevo que el 5 que conoce este programa"), std::string::npos)
        << s.detail();
  }
  EXPECT_EQ(f.rebuildKeys().code(), store::kNewerFormat);
  EXPECT_EQ(school_.format(KAMATERIAS), "6");
  if (GetParam() == Engine::Sqlite) {
    EXPECT_TRUE(readBytes(school_.path(KAMATERIAS)) == bytes) << "the file changed";
  }
}

TEST_P(FormatOne, TwoStationsOpeningItForWritingAtOnceUpgradeItOnce) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    School school(GetParam());
    ASSERT_SCHOOL(school);
    const Subjects before = makeOldFile(school, 2000);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // Each station waits for the word, opens the file for writing (the
    // upgrade: one does it, the other waits and finds it done) and saves a
    // line of its own. A second upgrade would fail on the column already
    // there.
    auto station = [&](int line) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(120);
        DataFile f(KAMATERIAS, school.origin());
        KAM_RECORD r;
        f.bind(r.image(), r.memo());
        store::Status s = f.open();
        if (s.ok()) s = f.reget({line});
        if (s.ok()) {
          r.PROFESOR = "Estación " + std::to_string(line);
          s = f.put();
        }
        ::_exit(s.code() % 256);
      }
      return pid;
    };
    const pid_t a = station(10), b = station(20);
    ASSERT_EQ(::write(go[1], "xx", 2), 2);
    for (pid_t pid : {a, b}) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0) << "station ended with store error " << WEXITSTATUS(status);
    }
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_EQ(school.format(KAMATERIAS), "5");
    DataFile f(KAMATERIAS, school.origin());
    KAM_RECORD r;
    f.bind(r.image(), r.memo());
    ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
    ASSERT_TRUE(f.checksRecordSums());
    const Subjects after = readAll(f, r);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [recno, subject] : before) {
      const bool saved = recno == 10 || recno == 20;
      EXPECT_EQ(after.at(recno).memo, subject.memo);
      EXPECT_EQ(after.at(recno).version, subject.version + (saved ? 1 : 0)) << recno;
      if (!saved) {
        EXPECT_EQ(after.at(recno).image, subject.image) << recno;
      }
    }
    std::vector<std::string> problems;
    ASSERT_TRUE(f.verify(problems).ok());
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, FormatOne, kamo::testing::kBothEngines, kamo::testing::EngineNames());

}  // namespace

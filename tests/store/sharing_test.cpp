// A data file as several stations and several kinds of folder meet it: a
// checkpoint cut short, files created while others look, file systems without
// an atomic rename or hard links, log files left behind, folders this user
// cannot write, network folders.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "store/data_file.h"
#include "store/testing/faults.h"
#include "as_user.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kamo::testing::asUnprivilegedUser;
using kamo::testing::namesIn;
using kamo::testing::readBytes;
using kamo::testing::TempDir;
using kamo::testing::writeBytes;
using store::DataFile;

// Adds grade lines numbered first, first+1, ... through a handle of its own.
void addLines(const std::string& path, int first, int count) {
  DataFile f(KALIBRETA, path);
  KAL_RECORD r;
  f.bind(r.image());
  ASSERT_TRUE(f.open().ok());
  ASSERT_TRUE(f.begin(2).ok());
  for (int i = first; i < first + count; ++i) {
    r.clear();
    r.NRO_REGISTRO = i;
    r.COD_MATERIA = 7;
    ASSERT_TRUE(f.add().ok());
  }
  ASSERT_TRUE(f.commit().ok());
}

void createWithLines(const std::string& path, int count) {
  DataFile f(KALIBRETA, path);
  ASSERT_TRUE(f.create().ok());
  addLines(path, 1, count);
}

// Opens the file, checks it in full and counts its records; "" when sound.
std::string openVerifyCount(const std::string& path, int mode, std::int64_t& count) {
  DataFile f(KALIBRETA, path);
  if (store::Status s = f.open(mode); !s.ok()) return "open: " + s.describe();
  std::vector<std::string> problems;
  if (store::Status s = f.verify(problems); !s.ok()) return "verify: " + s.describe();
  if (!problems.empty()) return "verify: " + problems.front();
  if (store::Status s = f.recordCount(count); !s.ok()) return "count: " + s.describe();
  return {};
}

TEST(DataFileSharing, AFileLeftInTheMiddleOfACheckpointOpensAndVerifiesClean) {
  TempDir dir;
  const std::string live = dir.file("KALIBRETA.TPS");
  createWithLines(live, 50);
  // Another station keeps the file open with automatic checkpoints off, so
  // the next 2,000 lines stay in the log.
  sqlite3* station = nullptr;
  ASSERT_EQ(sqlite3_open(live.c_str(), &station), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(station, "PRAGMA wal_autocheckpoint=0; SELECT count(*) FROM records", nullptr, nullptr, nullptr),
            SQLITE_OK);
  addLines(live, 51, 2000);
  // What a kill leaves on disk at the moment a checkpoint has written the
  // file's first page (whose header counts every page) and not yet the pages
  // that make the file that long: the old file with the new first page, and
  // the whole log.
  TempDir crashed;
  const std::string cut = crashed.file("KALIBRETA.TPS");
  fs::copy_file(live, cut);
  fs::copy_file(live + "-wal", cut + "-wal");
  ASSERT_EQ(sqlite3_exec(station, "PRAGMA wal_checkpoint(FULL)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(station);
  const std::string full = readBytes(live);
  std::string shortFile = readBytes(cut);
  const std::size_t pageSize = 4096;
  ASSERT_LT(shortFile.size(), full.size());
  shortFile.replace(0, pageSize, full.substr(0, pageSize));
  writeBytes(cut, shortFile);

  for (int mode : {store::kSharedReadOnly, store::kSharedReadWrite}) {
    SCOPED_TRACE(mode);
    std::int64_t count = 0;
    EXPECT_EQ(openVerifyCount(cut, mode, count), "");
    EXPECT_EQ(count, 2050);
  }
  addLines(cut, 5000, 1);
  std::int64_t count = 0;
  EXPECT_EQ(openVerifyCount(cut, store::kSharedReadWrite, count), "");
  EXPECT_EQ(count, 2051);
}

TEST(DataFileSharing, DamagedFixedHeaderFieldsAreDamageForEveryOpen) {
  TempDir dir;
  const std::string path = dir.file("KALIBRETA.TPS");
  createWithLines(path, 3);
  const std::string sound = readBytes(path);
  // Write format version, reserved bytes per page, payload fraction,
  // auto-vacuum, text encoding, SQLite's reserved area.
  for (int offset : {18, 19, 20, 21, 52, 56, 80}) {
    SCOPED_TRACE(offset);
    std::string damaged = sound;
    damaged[offset] = static_cast<char>(damaged[offset] ^ 0x5A);
    writeBytes(path, damaged);
    for (int mode : {store::kSharedReadOnly, store::kSharedReadWrite}) {
      DataFile f(KALIBRETA, path);
      EXPECT_EQ(f.open(mode).code(), store::kFileDamaged);
    }
    EXPECT_EQ(readBytes(path), damaged);
  }
}

struct PublishCase {
  const char* name;
  std::vector<std::pair<store::faults::Op, int>> plans;  // errno of the step
  int code;
};

TEST(DataFileCreation, EveryWayOfPublishingGivesASoundFileAndNeverClaimsAnotherStationsFile) {
  using store::faults::Op;
  const PublishCase cases[] = {
      {"rename that refuses an existing target", {}, store::kOk},
      {"no such rename (network file systems): hard link", {{Op::Rename, EINVAL}}, store::kOk},
      {"no hard links either (FAT, exFAT): exclusive create and copy",
       {{Op::Rename, EINVAL}, {Op::Link, EPERM}},
       store::kOk},
      {"another station's file appears before the rename", {{Op::Rename, EEXIST}}, store::kFileExists},
      {"another station's file appears before the link", {{Op::Rename, EINVAL}, {Op::Link, EEXIST}}, store::kFileExists},
      {"a full disk", {{Op::Rename, ENOSPC}}, store::kStorageError},
  };
  for (const PublishCase& c : cases) {
    SCOPED_TRACE(c.name);
    store::faults::clearAll();
    TempDir dir;
    const std::string path = dir.file("KALIBRETA.TPS");
    for (const auto& [op, e] : c.plans) store::faults::plan(op, e, "KALIBRETA.TPS");
    DataFile f(KALIBRETA, path);
    EXPECT_EQ(f.create().code(), c.code);
    store::faults::clearAll();
    if (c.code != store::kOk) {
      EXPECT_TRUE(fs::is_empty(dir.path()));  // no private file left over, and nothing claimed
      continue;
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"KALIBRETA.TPS"});
    addLines(path, 1, 10);
    std::int64_t count = 0;
    EXPECT_EQ(openVerifyCount(path, store::kSharedReadWrite, count), "");
    EXPECT_EQ(count, 10);
    EXPECT_EQ(f.create().code(), store::kFileExists);
  }
}

TEST(DataFileCreation, ALogOrSharedMemoryFileOfTheSameNameStopsCreation) {
  TempDir dir;
  const std::string path = dir.file("KALIBRETA.TPS");
  // A real log of an earlier file, as a station that was stopped leaves it.
  std::string staleLog;
  {
    DataFile f(KALIBRETA, path);
    ASSERT_TRUE(f.create().ok());
    sqlite3* station = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &station), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(station, "SELECT count(*) FROM records", nullptr, nullptr, nullptr), SQLITE_OK);
    addLines(path, 1, 20);
    staleLog = readBytes(path + "-wal");
    sqlite3_close(station);
    ASSERT_FALSE(staleLog.empty());
    fs::remove(path);
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    writeBytes(path + suffix, staleLog);
    DataFile f(KALIBRETA, path);
    const store::Status s = f.create();
    EXPECT_EQ(s.code(), store::kLogFileRemains);
    EXPECT_NE(s.detail().find(std::string("KALIBRETA.TPS") + suffix), std::string::npos) << s.detail();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(readBytes(path + suffix), staleLog);
  }
}

TEST(DataFileSharing, ReadOnlyOpensLeaveNoLogFilesBehind) {
  TempDir dir;
  const std::string path = dir.file("KALIBRETA.TPS");
  createWithLines(path, 5);
  {
    DataFile reader(KALIBRETA, path);
    KAL_RECORD r;
    reader.bind(r.image());
    ASSERT_TRUE(reader.open(store::kSharedReadOnly).ok());
    ASSERT_TRUE(reader.setPhysical().ok());
    ASSERT_TRUE(reader.next().ok());
    EXPECT_EQ(reader.put().code(), store::kAccessDenied);
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"KALIBRETA.TPS"});
  // So the file can be replaced by a new one later.
  fs::remove(path);
  DataFile again(KALIBRETA, path);
  EXPECT_TRUE(again.create().ok());
}

TEST(DataFileSharing, AFolderThisUserCannotWriteOpensReadOnly) {
  // A locked USB stick or a read-only share: the folder can't be written, so
  // no log files can be made there. The file itself may be writable or not.
  for (mode_t fileMode : {0644, 0666}) {
    SCOPED_TRACE(fileMode);
    TempDir dir;
    const std::string path = dir.file("KALIBRETA.TPS");
    createWithLines(path, 12);
    ASSERT_EQ(::chmod(path.c_str(), fileMode), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const std::string result = asUnprivilegedUser([&]() -> std::string {
      DataFile writer(KALIBRETA, path);
      if (writer.open(store::kSharedReadWrite).code() != store::kAccessDenied) return "read-write open not refused";
      std::int64_t count = 0;
      if (std::string p = openVerifyCount(path, store::kSharedReadOnly, count); !p.empty()) return p;
      if (count != 12) return "count " + std::to_string(count);
      DataFile reader(KALIBRETA, path);
      KAL_RECORD r;
      reader.bind(r.image());
      if (!reader.open(store::kSharedReadOnly).ok()) return "second open";
      r.clear();
      r.NRO_REGISTRO = 12;
      if (!reader.fetch(KAL.CLAVE_PRIMARIA).ok()) return "fetch";
      if (reader.put().code() != store::kAccessDenied) return "write allowed";
      return {};
    });
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"KALIBRETA.TPS"});
  }
}

// --- network folders ----------------------------------------------------------

// The file's journal as its header says: 1 the rollback journal, 2 WAL.
int journalOf(const std::string& path) { return readBytes(path).at(18); }

class NetworkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    store::faults::clearAll();
    store::faults::pretendNetworkFolder(share_.path().string());
  }
  void TearDown() override { store::faults::clearAll(); }

  TempDir share_;
  const std::string path_ = share_.file("KALIBRETA.TPS");
  const std::vector<std::string> alone_{"KALIBRETA.TPS"};
};

TEST_F(NetworkFolder, AFileMadeThereKeepsToTheRollbackJournalThroughEveryKindOfUse) {
  createWithLines(path_, 3);
  EXPECT_EQ(journalOf(path_), 1);
  EXPECT_EQ(namesIn(share_.path()), alone_);

  DataFile mine(KALIBRETA, path_), other(KALIBRETA, path_);
  KAL_RECORD r, o;
  mine.bind(r.image());
  other.bind(o.image());
  ASSERT_TRUE(mine.open().ok());
  ASSERT_TRUE(other.open().ok());
  EXPECT_EQ(mine.engineDescription(),
            "SQLite en la carpeta " + share_.path().string() + " (carpeta de red: diario de reversión, sin WAL)");
  // Two stations have it open: no log, no shared memory.
  EXPECT_EQ(namesIn(share_.path()), alone_);

  // Another handle changes a record this one has read.
  r.NRO_REGISTRO = o.NRO_REGISTRO = 2;
  ASSERT_TRUE(mine.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(other.fetch(KAL.CLAVE_PRIMARIA).ok());
  ASSERT_TRUE(o.EVALUACION_ANUAL.set(store::Dec::fromCents(900)).ok());
  ASSERT_TRUE(other.put().ok());
  ASSERT_TRUE(r.EVALUACION_ANUAL.set(store::Dec::fromCents(300)).ok());
  EXPECT_EQ(mine.put().code(), store::kRecordChanged);

  // Another process changes one, inside a transaction.
  r.NRO_REGISTRO = 3;
  ASSERT_TRUE(mine.fetch(KAL.CLAVE_PRIMARIA).ok());
  const pid_t child = ::fork();
  if (child == 0) {
    DataFile f(KALIBRETA, path_);
    KAL_RECORD c;
    f.bind(c.image());
    c.NRO_REGISTRO = 3;
    const bool ok = f.open().ok() && f.begin(2).ok() && f.fetch(KAL.CLAVE_PRIMARIA).ok() &&
                    c.EVALUACION_ANUAL.set(store::Dec::fromCents(950)).ok() && f.put().ok() && f.commit().ok();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(r.EVALUACION_ANUAL.set(store::Dec::fromCents(400)).ok());
  EXPECT_EQ(mine.put().code(), store::kRecordChanged);
  ASSERT_TRUE(mine.fetch(KAL.CLAVE_PRIMARIA).ok());
  EXPECT_EQ(r.EVALUACION_ANUAL.get(), store::Dec::fromCents(950));

  // One station's transaction keeps the other's from starting.
  ASSERT_TRUE(other.begin(2).ok());
  EXPECT_EQ(mine.begin(1).code(), store::kTransactionFailed);
  ASSERT_TRUE(other.commit().ok());
  EXPECT_TRUE(mine.begin(1).ok());
  EXPECT_TRUE(mine.commit().ok());
  mine.close();
  other.close();
  EXPECT_EQ(namesIn(share_.path()), alone_);

  std::int64_t count = 0;
  EXPECT_EQ(openVerifyCount(path_, store::kSharedReadOnly, count), "");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(namesIn(share_.path()), alone_);
  EXPECT_EQ(journalOf(path_), 1);
}

struct BroughtCase {
  const char* name;
  int mode;
  bool logLeft;   // a station was stopped with changes still in the log
  bool heldOpen;  // another station has it open in WAL mode
};

TEST_F(NetworkFolder, AWalFileBroughtThereIsSwitchedAtOpenAndBackInALocalFolder) {
  const BroughtCase cases[] = {
      {"opened to write", store::kSharedReadWrite, false, false},
      {"opened to read", store::kSharedReadOnly, false, false},
      {"with a log left by a stopped station", store::kSharedReadWrite, true, false},
      {"while another station has it open", store::kSharedReadWrite, false, true},
  };
  for (const BroughtCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const std::string local = here.file("KALIBRETA.TPS");
    for (const auto& e : fs::directory_iterator(share_.path())) fs::remove(e.path());
    store::faults::clearAll();
    createWithLines(local, 20);
    std::int64_t lines = 20;
    if (c.logLeft) {
      sqlite3* station = nullptr;
      ASSERT_EQ(sqlite3_open(local.c_str(), &station), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(station, "PRAGMA wal_autocheckpoint=0; SELECT count(*) FROM records", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      addLines(local, 21, 30);
      lines = 50;
      fs::copy_file(local + "-wal", path_ + "-wal");
      fs::copy_file(local, path_);
      sqlite3_close(station);
    } else {
      fs::copy_file(local, path_);
    }
    ASSERT_EQ(journalOf(path_), 2);
    store::faults::pretendNetworkFolder(share_.path().string());

    if (c.heldOpen) {
      sqlite3* station = nullptr;
      ASSERT_EQ(sqlite3_open(path_.c_str(), &station), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(station, "SELECT count(*) FROM records", nullptr, nullptr, nullptr), SQLITE_OK);
      DataFile f(KALIBRETA, path_);
      const store::Status s = f.open(c.mode);
      EXPECT_EQ(s.code(), store::kAccessDenied);
      EXPECT_NE(s.detail().find("cierre KAMO en las demás estaciones"), std::string::npos) << s.detail();
      EXPECT_EQ(journalOf(path_), 2);
      sqlite3_close(station);
    }
    {
      DataFile first(KALIBRETA, path_);
      ASSERT_TRUE(first.open(c.mode).ok());
      EXPECT_EQ(journalOf(path_), 1);
      // The switch holds no lock beyond it: another station opens the file
      // beside this one.
      std::int64_t count = 0;
      EXPECT_EQ(openVerifyCount(path_, store::kSharedReadWrite, count), "");
      EXPECT_EQ(count, lines);
      EXPECT_EQ(namesIn(share_.path()), alone_);
    }

    // Moved back to a local folder, it writes through the log again.
    fs::rename(path_, here.file("BACK.TPS"));
    store::faults::clearAll();
    addLines(here.file("BACK.TPS"), 100, 1);
    EXPECT_EQ(journalOf(here.file("BACK.TPS")), 2);
    std::int64_t count = 0;
    EXPECT_EQ(openVerifyCount(here.file("BACK.TPS"), store::kSharedReadWrite, count), "");
    EXPECT_EQ(count, lines + 1);
  }
}

TEST_F(NetworkFolder, AReaderInAFolderItCannotWriteSeesWhatStationsWithMoreRightsWrite) {
  // A share this user may only read, while other teachers write the file.
  createWithLines(path_, 12);
  ASSERT_EQ(::chmod(share_.path().c_str(), 0555), 0);
  int ready[2], written[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(written), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    // Another station, once the reader has read.
    ::close(ready[1]);
    ::close(written[0]);
    char c;
    bool ok = ::read(ready[0], &c, 1) == 1 && ::chmod(share_.path().c_str(), 0755) == 0;
    if (ok) addLines(path_, 13, 1);
    ok = ok && ::chmod(share_.path().c_str(), 0555) == 0 && ::write(written[1], "w", 1) == 1;
    ::_exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
  }
  // Each end stays open only where it is used, so that a side that fails
  // ends the other's wait.
  ::close(ready[0]);
  ::close(written[1]);
  const std::string result = asUnprivilegedUser([&]() -> std::string {
    DataFile reader(KALIBRETA, path_);
    std::int64_t before = 0, after = 0;
    if (!reader.open(store::kSharedReadOnly).ok() || !reader.recordCount(before).ok()) return "first read";
    char c;
    if (::write(ready[1], "r", 1) != 1 || ::read(written[0], &c, 1) != 1) return "no other station";
    if (!reader.recordCount(after).ok()) return "second read";
    return std::to_string(before) + " then " + std::to_string(after);
  });
  ::close(ready[1]);
  ::close(written[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_EQ(::chmod(share_.path().c_str(), 0755), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(result, "12 then 13");
  EXPECT_EQ(namesIn(share_.path()), alone_);
}

TEST_F(NetworkFolder, AJournalOfTheSameNameStopsCreation) {
  // The journal of a station stopped in the middle of a write.
  createWithLines(path_, 20);
  std::string staleJournal;
  {
    sqlite3* station = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &station), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(station, "BEGIN; UPDATE records SET version = version + 1", nullptr, nullptr, nullptr),
              SQLITE_OK);
    staleJournal = readBytes(path_ + "-journal");
    sqlite3_close(station);
  }
  ASSERT_FALSE(staleJournal.empty());
  fs::remove(path_);
  writeBytes(path_ + "-journal", staleJournal);
  DataFile f(KALIBRETA, path_);
  const store::Status s = f.create();
  EXPECT_EQ(s.code(), store::kLogFileRemains);
  EXPECT_NE(s.detail().find("KALIBRETA.TPS-journal"), std::string::npos) << s.detail();
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(readBytes(path_ + "-journal"), staleJournal);
}

}  // namespace

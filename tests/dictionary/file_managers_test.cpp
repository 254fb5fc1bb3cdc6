// File and relation managers of the dictionary's files, driven through the
// operations the procedures call, with every message of the error table
// raised by the situation that causes it.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "framework/bindings.h"
#include "framework/browse_class.h"
#include "grade_book.h"
#include "as_user.h"
#include "recording_errors.h"
#include "school.h"
#include "store/codepage.h"
#include "store/testing/faults.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kamo::testing::readBytes;
using kamo::testing::RecordedErrors;
using kamo::testing::TempDir;
using kamo::testing::writeBytes;
using store::Dec;

// One grade line for seed(). The annual mark is given in hundredths, so 700 is a 7.00.
struct Line {
  std::int32_t nro;
  std::int32_t materia;
  const char* alumno;
  std::int64_t anualCents;
};

// Each test runs with a temporary folder as its current directory, because the dictionary's files
// are opened by bare names such as KALIBRETA.TPS. Messages raised through GlobalErrors are
// collected in errors_, and a halt is recorded there instead of ending the test program.
class FileManagers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the next line moves the process, since TearDown has no other way back.
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    // Planned faults live outside the fixture, so one left unused by an earlier test could fire in
    // this one. They are cleared on both sides of each test for that reason.
    store::faults::clearAll();
    GlobalErrors.Init(&CurrentGlobalErrorStatus);
    DctInit();
  }
  void TearDown() override {
    // DctKill closes files a test left open, so it has to run while their folder is still the
    // current directory.
    DctKill();
    store::faults::clearAll();
    // dir_ is destroyed with the fixture, after TearDown has returned. By then the process must no
    // longer be standing inside that folder.
    fs::current_path(old_);
  }


 public:
  // Writes grade lines straight through the store, as the data tool would.
  static void seed(std::initializer_list<Line> lines) {
    // The assertions below return from this lambda only. A failed seed marks the test as failed,
    // but the test body still carries on after the call.
    kamo::testing::writeGradeBook([&](store::DataFile& f, KAL_RECORD& r) {
      for (const Line& l : lines) {
        // One record buffer serves all the lines, so it is emptied first. Otherwise fields not set
        // here would carry over from the line before.
        r.clear();
        r.NRO_REGISTRO = l.nro;
        r.COD_MATERIA = l.materia;
        r.ALUMNO = l.alumno;
        ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(l.anualCents)).ok());
        ASSERT_TRUE(f.add().ok());
      }
    });
  }
  // Another station: a connection of its own to the same file.
  static void otherStationSetsAnnual(std::int32_t nro, std::int64_t cents) {
    // Using its own DataFile and its own KAL_RECORD leaves the global KAL buffer and the manager's
    // position untouched. The test's copy therefore becomes stale, which is what the conflict
    // tests need.
    store::DataFile f(KALIBRETA);
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.open().ok());
    r.NRO_REGISTRO = nro;
    // The record has to be fetched before put(), which writes back the record this connection
    // stands on. The fetch also fills the fields that are not being changed.
    ASSERT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
    ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(cents)).ok());
    ASSERT_TRUE(f.put().ok());
  }
  // Reads a record by number and returns the level from Fetch. Clearing KAL first throws away
  // unsaved edits, so the tests also use it after a failed save to see what is really stored. On a
  // file that was never opened the fetch is fatal.
  static int readPrimary(std::int32_t nro) {
    KAL.clear();
    KAL.NRO_REGISTRO = nro;
    return Access::KALIBRETA->Fetch(KAL.CLAVE_PRIMARIA);
  }
 protected:
  // Returns the last message while checking that exactly one was shown. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value, so an empty list still
  // needs something to return.
  const fw::Message& only() {
    EXPECT_EQ(errors_.messages().size(), 1u);
    // Static, so the reference handed back stays valid after the call.
    static const fw::Message none;
    return errors_.messages().empty() ? none : errors_.messages().back();
  }

  TempDir dir_;
  // Built before SetUp runs, so messages raised during DctInit would be collected too.
  RecordedErrors errors_{GlobalErrors};
  fs::path old_;
};

// --- opening, counting, creating -------------------------------------------------

TEST_F(FileManagers, MissingFilesAreCreatedOnFirstOpenAndUnopenedFilesNeverTouched) {
  EXPECT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  EXPECT_EQ(Relate::KAMATERIAS->Open(0), fw::kLevelBenign);
  EXPECT_TRUE(fs::exists("KALIBRETA.TPS"));
  EXPECT_TRUE(fs::exists("KAMaterias.TPS"));
  EXPECT_FALSE(fs::exists("KAAPRENDE.TPS"));
  // DctInit has already made the KAAPRENDE object, but a manager is only initialized when its file
  // is first used. Opening the two other files does not pull this one in.
  EXPECT_FALSE(Access::KAAPRENDE->Initialized);
  EXPECT_TRUE(errors_.messages().empty());
  Relate::KALIBRETA->Close(0);
  Relate::KAMATERIAS->Close(0);
}

TEST_F(FileManagers, NestedOpensCountWithOnePhysicalOpenAndClose) {
  fw::FileManager& kam = *Access::KAMATERIAS;
  EXPECT_EQ(kam.Name, "KAMaterias");  // the short name until the first use
  ASSERT_EQ(Relate::KAMATERIAS->Open(0), fw::kLevelBenign);  // sign-in window
  EXPECT_EQ(kam.Name, "KAMaterias.TPS");
  ASSERT_EQ(Relate::KAMATERIAS->Open(0), fw::kLevelBenign);  // tracking window
  // Each Open raises OpenCount, but only the step from 0 to 1 reaches the disk. Here two opens
  // give a count of 2 and one physical open.
  EXPECT_EQ(kam.OpenCount, 2);
  EXPECT_EQ(kam.PhysicalOpens, 1);
  Relate::KAMATERIAS->Close(0);  // tracking window ends
  // This close only lowered the count from 2 to 1, so the other window can go on using the file.
  EXPECT_TRUE(kam.InUse);
  EXPECT_TRUE(kam.File->isOpen());
  Relate::KAMATERIAS->Close(0);  // sign-in window ends
  EXPECT_FALSE(kam.InUse);
  EXPECT_FALSE(kam.File->isOpen());
  EXPECT_EQ(Relate::KAMATERIAS->Close(0), fw::kLevelBenign);  // one close too many does nothing
  EXPECT_EQ(kam.OpenCount, 0);
}

TEST_F(FileManagers, KeysAreTakenOnInOrderWithTheirLabels) {
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  const fw::FileManager& kal = *Access::KALIBRETA;
  ASSERT_EQ(kal.Keys.size(), 12u);
  // An index into Keys, not a key number of another kind. KAMATERIAS has no primary key and
  // reports -1 below, so callers must test for that before indexing.
  EXPECT_EQ(kal.PrimaryKey, 0);
  // The mode before any refusal. After a fallback to read-only the manager holds 64 instead, as a
  // later test shows.
  EXPECT_EQ(kal.OpenMode, 66);
  EXPECT_EQ(kal.LockRecover, 10);
  EXPECT_TRUE(kal.Create);
  // The key members of the record, such as KAL.CLAVE_MATERIA_SEXO_ALUMNO2, double as positions in
  // Keys. The order in which keys are added must therefore match them.
  const fw::KeyInfo& k = kal.Keys[KAL.CLAVE_MATERIA_SEXO_ALUMNO2];
  EXPECT_EQ(k.description, "KAL:CLAVE_MATERIA_SEXO_ALUMNO2");
  EXPECT_EQ(k.components, (std::vector<std::string>{"KAL:COD_MATERIA", "UPPER(KAL:SEXO)", "UPPER(KAL:ALUMNO)"}));
  // Runs parallel to components: subject ascending, sex descending, name ascending. UPPER() marks
  // the parts compared without regard to case, and the key checked next has none.
  EXPECT_EQ(k.descending, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(kal.Keys[KAL.CLAVE_CODMATERIA_ALUALFA].components,
            (std::vector<std::string>{"KAL:COD_MATERIA", "KAL:ALUMNO"}));
  ASSERT_EQ(Relate::KAMATERIAS->Open(0), fw::kLevelBenign);
  EXPECT_EQ(Access::KAMATERIAS->PrimaryKey, -1);
  EXPECT_EQ(Access::KAMATERIAS->Keys.size(), 11u);
  Relate::KALIBRETA->Close(0);
  Relate::KAMATERIAS->Close(0);
}

TEST_F(FileManagers, OpeningBindsFieldsAndTheMemosOfTheFilesThatHaveOne) {
  // Starts from an empty table so that the total at the end counts only what these two opens add.
  fw::Bindings::Current().Clear();
  ASSERT_EQ(Relate::KAMATERIAS->Open(0), fw::kLevelBenign);
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  const fw::Binding* memo = fw::Bindings::Current().Find("KAM:OBJETIVO");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->size, 4000u);
  // The binding points into the global buffer itself, not at a copy, so an expression using the
  // name sees whatever record is loaded at the time.
  EXPECT_EQ(memo->address, static_cast<void*>(KAM.OBJETIVO.c));
  const fw::Binding* anual = fw::Bindings::Current().Find("KAL:EVALUACION_ANUAL");
  ASSERT_NE(anual, nullptr);
  EXPECT_EQ(anual->address, static_cast<void*>(&KAL.EVALUACION_ANUAL));
  // 159 in all. The memo has a binding of its own beside those of the plain fields.
  EXPECT_EQ(fw::Bindings::Current().Count(), 27u + 1u + 131u);
  Relate::KALIBRETA->Close(0);
  Relate::KAMATERIAS->Close(0);
}

TEST_F(FileManagers, FetchThatFindsNothingClearsTheBufferSilently) {
  {
    // The inner block ends this direct connection before the manager opens the file.
    store::DataFile f(KAMATERIAS);
    KAM_RECORD r;
    f.bind(r.image(), r.memo());
    ASSERT_TRUE(f.create().ok());
    ASSERT_TRUE(f.open().ok());
    r.DNI_DOCENTE = 30111222;
    r.PROFESOR = "Peralta, Ana";
    r.MATERIA = "Historia";
    ASSERT_TRUE(f.add().ok());
    // Only the subject changes, so both records share the same DNI key value. This key accepts
    // duplicates, and the fetch below has to choose between them.
    r.MATERIA = "Geografia";
    ASSERT_TRUE(f.add().ok());
  }
  ASSERT_EQ(Relate::KAMATERIAS->Open(0), fw::kLevelBenign);
  KAM.clear();
  KAM.DNI_DOCENTE = 30111222;
  EXPECT_EQ(Access::KAMATERIAS->Fetch(KAM.CLAVE_DNI_PROFESOR), fw::kLevelBenign);
  EXPECT_EQ(KAM.MATERIA.trimmed(), "Historia");  // the lower record number
  // The buffer gets a key that is not in the file and a stray name. Both must be gone afterwards,
  // which shows that a failed fetch clears the whole buffer and not just the key field.
  KAM.DNI_DOCENTE = 99;
  KAM.PROFESOR = "left over";
  EXPECT_EQ(Access::KAMATERIAS->Fetch(KAM.CLAVE_DNI_PROFESOR), fw::kLevelNotify);
  EXPECT_EQ(KAM.DNI_DOCENTE, 0);
  EXPECT_TRUE(KAM.PROFESOR.blank());
  KAM.DNI_DOCENTE = 0;  // an OPT key never holds the empty value
  EXPECT_EQ(Access::KAMATERIAS->Fetch(KAM.CLAVE_DNI_PROFESOR), fw::kLevelNotify);
  // The two misses returned kLevelNotify without showing anything. The level alone does not mean
  // that the user was told.
  EXPECT_TRUE(errors_.messages().empty());
  Relate::KAMATERIAS->Close(0);
}

// --- the message table, row by row ------------------------------------------------

struct MessageCase {
  const char* name;
  // Runs before the action and prepares the file on disk and any planned faults. It must not open
  // the file through the manager, because the open is often the very step under test.
  std::function<void()> setup;
  std::function<int()> action;
  // The level the action returns, which can differ from the severity of the message. Rebuilt keys
  // give a kLevelNotify message, yet the open returns kLevelBenign because the file is usable.
  int result;
  const char* title;
  const char* text;
  int severity;
  std::size_t shown = 1;  // messages shown in all; the case's own is the last
};

class MessageTable : public FileManagers, public ::testing::WithParamInterface<MessageCase> {};

// Found by GoogleTest when it prints a parameter. Without it, a failing row would be shown as raw
// bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

const char* const kEnd = "  Press OK to end this application";

// Goes behind the store's back and edits the container directly as an SQLite database. The file
// must already exist with its meta table, so seed() has to run first.
void markKeysInvalid() {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("KALIBRETA.TPS", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE meta SET value='0' WHERE name='keys_valid'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

int openGrades() { return Relate::KALIBRETA->Open(0); }

const MessageCase kMessageCases[] = {
    {"OpenOfAFileThatIsNotAKamoContainer", [] { writeBytes("KALIBRETA.TPS", "no soy una libreta"); }, openGrades,
     fw::kLevelFatal, "File Access Error",
     "File KALIBRETA.TPS could not be opened.  Error: Not A KAMO Data File (100).  Press OK to end this application",
     fw::kLevelFatal},
    {"CreatingAMissingFileFails",
     [] { store::faults::plan(store::faults::Op::Create, store::kAccessDenied, "KALIBRETA.TPS"); }, openGrades,
     fw::kLevelFatal, "File Creation Error",
     "Error: (Access Denied (5)) creating KALIBRETA.TPS.  Press OK to end this application", fw::kLevelFatal},
    {"DamagedKeysAreRebuilt", [] { FileManagers::seed({{1, 5, "Ana", 700}}), markKeysInvalid(); }, openGrades,
     fw::kLevelBenign, "Invalid Key", "KALIBRETA.TPS key file is invalid. Key must be rebuilt.", fw::kLevelNotify},
    {"RebuildingTheKeysFails",
     [] {
       // The order counts: seeding creates the file, the flag is then spoiled, and the rebuild
       // fault is planned last so that seeding cannot trip over it.
       FileManagers::seed({{1, 5, "Ana", 700}});
       markKeysInvalid();
       store::faults::plan(store::faults::Op::Rebuild, store::kStorageError, "KALIBRETA.TPS");
     },
     openGrades, fw::kLevelFatal, "Key was not built",
     "Error: (Storage Error (105)) repairing key for KALIBRETA.TPS.  Press OK to end this application",
     fw::kLevelFatal, 2},  // after the "Invalid Key" notice
    {"WriteAccessRefusedFallsBackToReadOnly",
     [] {
       FileManagers::seed({{1, 5, "Ana", 700}});
       // Two refusals are planned because the open sequence meets two before it settles on
       // read-only. The open after them goes through, so the result is still benign.
       store::faults::plan(store::faults::Op::Open, store::kAccessDenied, "KALIBRETA.TPS");
       store::faults::plan(store::faults::Op::Open, store::kAccessDenied, "KALIBRETA.TPS");
     },
     openGrades, fw::kLevelBenign, "Access Denied", "Could not get write access to KALIBRETA.TPS so trying read-only.",
     fw::kLevelNotify},
    {"UseBeforeAnyOpen", [] {}, [] { return FileManagers::readPrimary(1); }, fw::kLevelFatal, "File Usage Error",
     "Attempt to use file (KALIBRETA.TPS) before it was opened  Press OK to end this application", fw::kLevelProgram},
    {"ReadErrorInASequence",
     [] {
       FileManagers::seed({{1, 5, "Ana", 700}});
       // Planned before the open but meant for Next(). Opening the file does not use up a Read
       // fault.
       store::faults::plan(store::faults::Op::Read, store::kFileDamaged, "KALIBRETA.TPS");
     },
     [] {
       openGrades();
       // Next() needs a sequence to follow, and SetPhysical starts one over the records in stored
       // order.
       Access::KALIBRETA->SetPhysical();
       return Access::KALIBRETA->Next();
     },
     fw::kLevelNotify, "Record Retrieval Error",
     "Error: (Data File Is Damaged (101)) attempting to access a record from the KALIBRETA.TPS file.  Returning to "
     "previous window.",
     fw::kLevelNotify},
    {"RecordHeldInASequence",
     [] {
       FileManagers::seed({{1, 5, "Ana", 700}});
       // The same path as the row above with another store error. A held record gets its own title
       // and text instead of the general retrieval error.
       store::faults::plan(store::faults::Op::Read, store::kRecordHeld, "KALIBRETA.TPS");
     },
     [] {
       openGrades();
       Access::KALIBRETA->SetPhysical();
       return Access::KALIBRETA->Next();
     },
     fw::kLevelNotify, "Record not read",
     "A record held by another station was encountered reading from the KALIBRETA.TPS file.", fw::kLevelNotify},
    {"ChangedByAnotherStation", [] { FileManagers::seed({{1, 5, "Ana", 700}}); },
     [] {
       openGrades();
       // Has to come before the other station writes. The record is read at 7.00, the store moves
       // on to 9.50, and the 4.00 typed here is then based on a version that no longer exists.
       FileManagers::readPrimary(1);
       FileManagers::otherStationSetsAnnual(1, 950);
       (void)KAL.EVALUACION_ANUAL.set(Dec::fromCents(400));
       return Access::KALIBRETA->Update();
     },
     fw::kLevelNotify, "Record Was Not Updated", "This record was changed by another station.", fw::kLevelNotify},
    {"ChangedByAnotherStationFromAForm", [] { FileManagers::seed({{1, 5, "Ana", 700}}); },
     [] {
       openGrades();
       FileManagers::readPrimary(1);
       FileManagers::otherStationSetsAnnual(1, 950);
       (void)KAL.EVALUACION_ANUAL.set(Dec::fromCents(400));
       // The same conflict through the relation manager. The text is longer because the form goes
       // on to show the stored values and lets the user recall the typed ones.
       return Relate::KALIBRETA->Update(true);
     },
     fw::kLevelNotify, "Record Was Not Updated",
     "This record was changed by another station. Those changes will now be displayed. Use the Ditto Button or Ctrl+H "
     "to recall your changes.",
     fw::kLevelNotify},
    {"DuplicatePrimaryKey", [] { FileManagers::seed({{1, 5, "Ana", 700}, {2, 5, "Beto", 800}}); },
     [] {
       openGrades();
       FileManagers::readPrimary(2);
       // Record 2 is loaded and renumbered to 1, which Ana already holds, so the save collides on
       // the primary key.
       KAL.NRO_REGISTRO = 1;
       return Access::KALIBRETA->Update();
     },
     fw::kLevelNotify, "Record was not updated",
     "An error (Creates Duplicate Key (40)) was experienced when making changes to the KALIBRETA.TPS file.",
     fw::kLevelNotify},
    {"DuplicatePrimaryKeyInATransaction", [] { FileManagers::seed({{1, 5, "Ana", 700}, {2, 5, "Beto", 800}}); },
     [] {
       openGrades();
       FileManagers::readPrimary(2);
       KAL.NRO_REGISTRO = 1;
       // The message is the same as for the plain update, but the relation manager returns
       // kLevelNotWritten where the file manager returns kLevelNotify.
       return Relate::KALIBRETA->Update(true);
     },
     fw::kLevelNotWritten, "Record was not updated",
     "An error (Creates Duplicate Key (40)) was experienced when making changes to the KALIBRETA.TPS file.",
     fw::kLevelNotify},
    {"TransactionCannotStart",
     [] {
       FileManagers::seed({{1, 5, "Ana", 700}});
       // Fails before the record is touched: the update never gets its transaction, so there is
       // nothing to roll back.
       store::faults::plan(store::faults::Op::Begin, store::kTransactionFailed, "KALIBRETA.TPS");
     },
     [] {
       openGrades();
       FileManagers::readPrimary(1);
       return Relate::KALIBRETA->Update(true);
     },
     fw::kLevelNotify, "Transaction cancelled",
     "Error: (Transaction Could Not Be Started (104)) attempting to frame the transaction on KALIBRETA.TPS.",
     fw::kLevelNotify},
};

TEST_P(MessageTable, ShowsItsMessageAndReturnsItsLevel) {
  const MessageCase& c = GetParam();
  c.setup();
  EXPECT_EQ(c.action(), c.result);
  // Stops here if the count is wrong, because back() on an empty list would be undefined.
  ASSERT_EQ(errors_.messages().size(), c.shown);
  const fw::Message& m = errors_.messages().back();
  EXPECT_EQ(m.title, c.title);
  EXPECT_EQ(m.text, c.text);
  EXPECT_EQ(m.severity, c.severity);
  // Any severity other than kLevelNotify must halt exactly once, including kLevelProgram. The halt
  // is only recorded here, which is why the action can still return a level.
  const bool fatal = c.severity != fw::kLevelNotify;
  EXPECT_EQ(errors_.halts.size(), fatal ? 1u : 0u);
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so the case names are
// written without spaces.
INSTANTIATE_TEST_SUITE_P(Rows, MessageTable, ::testing::ValuesIn(kMessageCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(FileManagers, AServerThatDoesNotAnswerEndsTheProgramSayingWhereAndWhy) {
  // The objects are torn down and built again around the change of origin, so that the new ones
  // work against the server.
  DctKill();
  store::setDefaultOrigin(store::Origin::parse("host=/sin-servidor-kamo port=6543 dbname=escuela"));
  DctInit();
  EXPECT_EQ(Relate::KAMATERIAS->Open(0), fw::kLevelFatal);
  // Put back before the first ASSERT. A failure there leaves the test at once, and later tests
  // must not inherit the unreachable server.
  store::setDefaultOrigin(store::Origin::folder("."));
  ASSERT_EQ(errors_.messages().size(), 1u);
  const fw::Message& m = errors_.messages().back();
  EXPECT_EQ(m.title, "File Access Error");
  // rfind with position 0 tests for a prefix. The text after it is the system's own reason and
  // differs from one machine to another.
  EXPECT_EQ(m.text.rfind("File KAMaterias.TPS could not be opened.  Error: Server Not Reachable (114): "
                         "no se pudo conectar con el servidor /sin-servidor-kamo, puerto 6543: ",
                         0),
            0u)
      << m.text;
  EXPECT_EQ(errors_.halts.size(), 1u);
  DctKill();
  DctInit();  // for TearDown, on the folder again
}

// --- what survives each failure ------------------------------------------------------

TEST_F(FileManagers, AFileThatIsNotAKamoContainerIsLeftAsItWas) {
  writeBytes("KALIBRETA.TPS", "no soy una libreta");
  EXPECT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelFatal);
  // A missing file is created on open, but one with foreign content must not be replaced by a new
  // empty file.
  EXPECT_EQ(readBytes("KALIBRETA.TPS"), "no soy una libreta");
}

TEST_F(FileManagers, AFatalMessageEndsTheProgramAtOnceWritingNothing) {
  seed({{1, 5, "Ana", 700}});
  const std::string before = readBytes("KALIBRETA.TPS");
  // The block runs in a child process, so its exit does not take the test program with it. Both
  // processes see the same folder, which lets the parent compare the file afterwards.
  EXPECT_EXIT(
      {
        fw::setHaltHandler({});
        fw::StderrSink sink;
        GlobalErrors.SetSink(&sink);
        Relate::KALIBRETA->Open(0);
        readPrimary(1);
        KAL.ALUMNO = "nunca escrito";
        Access::KAMATERIAS->Fetch(KAM.CLAVE_DNI_PROFESOR);  // never opened: fatal
        Access::KALIBRETA->Update();                          // not reached
      },
      ::testing::ExitedWithCode(3), "File Usage Error: Attempt to use file \\(KAMaterias.TPS\\) before it was opened");
  EXPECT_EQ(readBytes("KALIBRETA.TPS"), before);
}

TEST_F(FileManagers, AfterAnotherStationsChangeTheBufferHoldsTheStoredRecord) {
  seed({{1, 5, "Ana", 700}});
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  readPrimary(1);
  otherStationSetsAnnual(1, 950);
  ASSERT_TRUE(KAL.EVALUACION_ANUAL.set(Dec::fromCents(400)).ok());
  EXPECT_EQ(Relate::KALIBRETA->Update(true), fw::kLevelNotify);
  // The failed update has reloaded the record: the 4.00 typed is gone from the buffer and the
  // other station's 9.50 is in its place. A caller that wants the typed values must keep them
  // before updating.
  EXPECT_EQ(KAL.EVALUACION_ANUAL.get(), Dec::fromCents(950));
  EXPECT_EQ(Access::KALIBRETA->OpenCount, 1);  // as before the update
  // The next write, from the stored version, goes through.
  ASSERT_TRUE(KAL.EVALUACION_ANUAL.set(Dec::fromCents(400)).ok());
  // The same value is now accepted because the buffer comes from the version on disk.
  EXPECT_EQ(Relate::KALIBRETA->Update(true), fw::kLevelBenign);
  readPrimary(1);
  EXPECT_EQ(KAL.EVALUACION_ANUAL.get(), Dec::fromCents(400));
  Relate::KALIBRETA->Close(0);
}

TEST_F(FileManagers, FailedTransactionalUpdateIsRolledBackAndTheCountRestored) {
  seed({{1, 5, "Ana", 700}, {2, 5, "Beto", 800}});
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  readPrimary(2);
  KAL.NRO_REGISTRO = 1;
  KAL.ALUMNO = "Cambiado";
  EXPECT_EQ(Relate::KALIBRETA->Update(false), fw::kLevelNotWritten);
  // A failed update must leave the count as it found it. If it stayed at 2, the single Close at
  // the end would leave the file open.
  EXPECT_EQ(Access::KALIBRETA->OpenCount, 1);
  // A transaction left open here would keep other stations from writing.
  EXPECT_FALSE(Access::KALIBRETA->File->inTransaction());
  // Looks under the old number. Finding Beto there shows that neither the new number nor the new
  // name was kept.
  readPrimary(2);
  EXPECT_EQ(KAL.ALUMNO.trimmed(), "Beto");
  Relate::KALIBRETA->Close(0);
}

TEST_F(FileManagers, AnotherStationsWriteTransactionMakesTheFramingFailAfterItsTimeout) {
  seed({{1, 5, "Ana", 700}});
  store::DataFile other(KALIBRETA);
  ASSERT_TRUE(other.open().ok());
  // The other connection holds the write transaction from here until its commit below. Opening and
  // reading still work meanwhile; only framing a transaction has to wait.
  ASSERT_TRUE(other.begin(1).ok());
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  readPrimary(1);
  // Taken after the open and the read, so that only the update's waiting is measured.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Relate::KALIBRETA->Update(true), fw::kLevelNotify);
  // The limit is 1900 ms and not 2000 to allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));  // it waited its 2 seconds
  EXPECT_EQ(only().title, "Transaction cancelled");
  EXPECT_EQ(Access::KALIBRETA->OpenCount, 1);
  ASSERT_TRUE(other.commit().ok());
  Relate::KALIBRETA->Close(0);
}

TEST_F(FileManagers, ReadOnlyFallbackIsKeptForLaterOpensAndWritesFail) {
  seed({{1, 5, "Ana", 700}});
  store::faults::plan(store::faults::Op::Open, store::kAccessDenied, "KALIBRETA.TPS");
  store::faults::plan(store::faults::Op::Open, store::kAccessDenied, "KALIBRETA.TPS");
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  readPrimary(1);
  // Both planned faults are used up by now. This refusal comes from the file being open read-only.
  EXPECT_EQ(Access::KALIBRETA->Update(), fw::kLevelNotify);
  ASSERT_EQ(errors_.messages().size(), 2u);
  EXPECT_EQ(errors_.messages()[1].text,
            "An error (Access Denied (5)) was experienced when making changes to the KALIBRETA.TPS file.");
  Relate::KALIBRETA->Close(0);
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  // No fault is waiting at this second open, yet the mode is 64 and not 66. The manager remembers
  // the fallback instead of trying for write access again.
  EXPECT_EQ(Access::KALIBRETA->OpenMode, 64);
  EXPECT_EQ(Access::KALIBRETA->File->mode(), 64);
  Relate::KALIBRETA->Close(0);
}

TEST_F(FileManagers, AFullDiskStopsTheSaveSaysSoAndTheMarkStaysAsItWas) {
  seed({{1, 5, "Ana", 700}});
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  readPrimary(1);
  ASSERT_TRUE(KAL.EVALUACION_ANUAL.set(Dec::fromCents(850)).ok());
  // This fault acts on the write to disk and takes a system error number, unlike the store codes
  // planned elsewhere. The store turns it into its own Disk Full (116).
  store::faults::plan(store::faults::Op::IoWrite, ENOSPC, "KALIBRETA.TPS");
  EXPECT_EQ(Access::KALIBRETA->Update(), fw::kLevelNotify);
  EXPECT_EQ(only().title, "Record was not updated");
  EXPECT_EQ(only().text, "An error (Disk Full (116)) was experienced when making changes to the KALIBRETA.TPS file.");
  readPrimary(1);
  // Read back from the file: the old 7.00 is whole, with no trace of the interrupted save.
  EXPECT_EQ(KAL.EVALUACION_ANUAL.get(), Dec::fromCents(700));
  // With room again, the same save goes through.
  ASSERT_TRUE(KAL.EVALUACION_ANUAL.set(Dec::fromCents(850)).ok());
  // A planned fault fires once, so this write meets no obstacle.
  EXPECT_EQ(Access::KALIBRETA->Update(), fw::kLevelBenign);
  readPrimary(1);
  EXPECT_EQ(KAL.EVALUACION_ANUAL.get(), Dec::fromCents(850));
  Relate::KALIBRETA->Close(0);
}

// --- permissions, as a user without root's rights -----------------------------------

// The open sequence on a file or folder this user may not write or read: what
// the teacher is told, and what works afterwards.
struct PermissionCase {
  const char* name;
  // When false, nothing is seeded and fileMode is not applied; the open then has to try to create
  // the file.
  bool fileThere;
  mode_t fileMode, folderMode;
  // Every message in order ("Title: text", each text compared from its
  // start), then the results of the open, of a read and of a save.
  std::vector<std::string> messages;
  // Levels as plain numbers: 0 for success, 3 for a fatal open and 5 for a refused save. Read and
  // update stay at -1 when the open fails, because they are not attempted.
  int open, read, update;
};

// These texts are compared as beginnings only. kNotOpened, for instance, stops before the closing
// words about pressing OK.
const std::string kAccessNotice = "Access Denied: Could not get write access to KALIBRETA.TPS so trying read-only.";
const std::string kNotUpdated =
    "Record was not updated: An error (Access Denied (5)) was experienced when making changes to the KALIBRETA.TPS file.";
const std::string kNotOpened = "File Access Error: File KALIBRETA.TPS could not be opened.  Error: Access Denied (5).";

// The modes are octal permission bits. In the second row the file itself is writable, but a folder
// without write permission is enough to bring the open down to read-only.
const PermissionCase kPermissionCases[] = {
    {"ArchivoDeSoloLectura", true, 0444, 0777, {kAccessNotice, kNotUpdated}, 0, 0, 5},
    {"CarpetaDeSoloLectura", true, 0666, 0555, {kAccessNotice, kNotUpdated}, 0, 0, 5},
    {"ArchivoSinLectura", true, 0000, 0777, {kAccessNotice, kNotOpened}, 3, -1, -1},
    {"CarpetaSinAcceso", true, 0666, 0000, {kAccessNotice, kNotOpened}, 3, -1, -1},
    {"FaltaEnCarpetaDeSoloLectura", false, 0, 0555,
     {"File Creation Error: Error: (Access Denied (5)) creating KALIBRETA.TPS."}, 3, -1, -1},
};

class Permissions : public FileManagers, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(Permissions, TheOpenSequenceTellsTheTeacherAndNothingIsWritten) {
  const PermissionCase& c = GetParam();
  if (c.fileThere) seed({{1, 5, "Ana", 700}});
  // Read while the permissions still allow it, since some rows take away all access to the file.
  const std::string before = c.fileThere ? readBytes("KALIBRETA.TPS") : "";
  if (c.fileThere) {
    // The file comes before the folder: once the folder has mode 0000, the path to the file can no
    // longer be reached.
    ASSERT_EQ(::chmod("KALIBRETA.TPS", c.fileMode), 0);
  }
  ASSERT_EQ(::chmod(dir_.path().c_str(), c.folderMode), 0);
  // Root is not held back by permission bits, so the steps run as an ordinary user. Everything
  // that happened is brought out as one text, a line for each message and a last line of results,
  // and is checked afterwards.
  const std::string transcript = kamo::testing::asUnprivilegedUser([&]() -> std::string {
    std::string t;
    const int open = Relate::KALIBRETA->Open(0);
    int read = -1, update = -1;
    if (open == fw::kLevelBenign) {
      read = readPrimary(1);
      // These extra lines appear only when something is wrong. They come first, so they push the
      // expected messages out of place and make the comparison fail.
      if (read == 0 && KAL.ALUMNO.trimmed() != "Ana") t += "read another record\n";
      if (!KAL.EVALUACION_ANUAL.set(Dec::fromCents(850)).ok()) t += "mark not set\n";
      update = Access::KALIBRETA->Update();
      Relate::KALIBRETA->Close(0);
    }
    for (const fw::Message& m : errors_.messages()) t += m.title + ": " + m.text + "\n";
    return t + "open " + std::to_string(open) + ", read " + std::to_string(read) + ", update " +
           std::to_string(update) + ", halts " + std::to_string(errors_.halts.size());
  });
  // Gives the folder its access back before the file is read again and before the temporary folder
  // is cleaned up.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  std::istringstream lines(transcript);
  std::string line;
  for (const std::string& expected : c.messages) {
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, expected.size()), expected) << transcript;
  }
  // Must be the results line. A message too many would turn up here instead, so this also checks
  // that no unexpected message was shown.
  std::getline(lines, line);
  EXPECT_EQ(line, "open " + std::to_string(c.open) + ", read " + std::to_string(c.read) + ", update " +
                      std::to_string(c.update) + ", halts " + std::to_string(c.open == fw::kLevelFatal ? 1 : 0))
      << transcript;
  // Nothing was written, and nothing was left beside the file.
  if (c.fileThere) {
    ASSERT_EQ(::chmod("KALIBRETA.TPS", 0644), 0);
    EXPECT_EQ(readBytes("KALIBRETA.TPS"), before);
  }
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename(), "KALIBRETA.TPS");
}

INSTANTIATE_TEST_SUITE_P(AsAUser, Permissions, ::testing::ValuesIn(kPermissionCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(FileManagers, NextAtTheEndIsSilent) {
  seed({{1, 5, "Ana", 700}});
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  ASSERT_EQ(Access::KALIBRETA->SetPhysical(), fw::kLevelBenign);
  EXPECT_EQ(Access::KALIBRETA->Next(), fw::kLevelBenign);
  // Running past the last record returns the same level as a read error, but shows no message. Eof
  // is what tells the two apart.
  EXPECT_EQ(Access::KALIBRETA->Next(), fw::kLevelNotify);
  EXPECT_TRUE(Access::KALIBRETA->Eof);
  EXPECT_TRUE(errors_.messages().empty());
  Relate::KALIBRETA->Close(0);
}

// --- the step locator of a list ---------------------------------------------------------

// A key pressed over a list of names moves to the first name at or after it
// in the order the list comes in: Spanish alphabetical order, or, for a
// file of format 4 read as it is, the order of its bytes.
TEST_F(FileManagers, TheStepLocatorFindsAFirstLetterInTheListsOrder) {
  std::vector<std::string> names;
  for (const char* utf8 : {"Oca", "Ñañez", "Álvarez", "Nuño", "Zapata", "álvarez"}) {
    std::string ansi;
    // The buffers hold one byte for each character, so an accented letter that takes two bytes in
    // UTF-8 becomes a single one here.
    ASSERT_TRUE(store::cp::utf8ToAnsi(utf8, ansi).ok());
    names.push_back(ansi);
  }
  kamo::testing::writeGradeBook([&](store::DataFile& f, KAL_RECORD& r) {
    std::int32_t nro = 0;
    for (const std::string& name : names) {
      r.clear();
      r.NRO_REGISTRO = ++nro;
      r.COD_MATERIA = 201;
      r.ALUMNO = name;
      ASSERT_TRUE(f.add().ok());
    }
  });
  struct Press {
    const char* key;  // UTF-8, one character
    bool nocase;
    // Rows count from 0. P finds Zapata at row 4 in Spanish order and at row 2 in the older one. A
    // small z finds nothing in Spanish order, but in the older one accented letters follow Z, so
    // it stops at álvarez, row 3. Ignoring case, álvarez counts as Álvarez, which sorts after
    // Ñañez there, so ñ already stops at row 3.
    int spanish, olderOrder;  // the row found, -1 for none
  };
  // Spanish: Álvarez, Nuño, Ñañez, Oca, Zapata, álvarez.
  // Older: Nuño, Oca, Zapata, álvarez, Ñañez, Álvarez.
  const Press presses[] = {{"A", false, 0, 0},  {"Ñ", false, 2, 4}, {"N", false, 1, 0}, {"O", false, 3, 1},
                           {"P", false, 4, 2},  {"a", false, 5, 3}, {"z", false, -1, 3}, {"ñ", true, 2, 3},
                           {"á", true, 0, 3}};
  // The Spanish pass must come first, because the second one turns the same file into format 4.
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "format 4, read-only" : "Spanish order");
    if (older) {
      const kamo::testing::School here(kamo::testing::Engine::Sqlite, store::Origin::folder(dir_.path().string()));
      ASSERT_EQ(here.makeFormat4(KALIBRETA), "");
      // Set before the open below, as a format 4 file is read as it is only when opened read-only.
      Access::KALIBRETA->OpenMode = store::kSharedReadOnly;
      Access::KALIBRETA->OpenModeChosen = true;
    }
    ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
    fw::BrowseClass list;
    list.Init(*Relate::KALIBRETA);
    // The order and the range work together: the key sorts by subject and then name, and the range
    // holds the subject at 201, so the rows come out by name alone.
    list.AddSortOrder(KAL.CLAVE_CODMATERIA_ALUALFA);
    list.AddRange([] { KAL.COD_MATERIA = 201; });
    list.AddField(&KAL.ALUMNO, sizeof KAL.ALUMNO);
    // Fills the list and gives its number of rows. All six names must be loaded for the row
    // numbers in the table to hold.
    ASSERT_EQ(list.ResetQueue(), names.size());
    for (const Press& p : presses) {
      std::string ansi;
      ASSERT_TRUE(store::cp::utf8ToAnsi(p.key, ansi).ok());
      EXPECT_EQ(list.Locate(0, ansi[0], p.nocase), older ? p.olderOrder : p.spanish) << p.key << " nocase=" << p.nocase;
    }
    // Closed at the end of each pass, so the file is free when the next pass converts it.
    Relate::KALIBRETA->Close(0);
  }
  EXPECT_TRUE(errors_.messages().empty());
}

// --- a called procedure gives its caller's buffers and positions back ----------------

TEST_F(FileManagers, CalledProcedureRestoresTheCallersBuffersAndPositions) {
  seed({{1, 5, "Ana", 700}, {2, 5, "Beto", 800}, {3, 5, "Carla", 900}, {4, 6, "Dario", 500}});
  fw::FilesManager& files = fw::FilesManager::Current();
  // The caller (the tracking window) stands on Beto, within subject 5.
  files.EnterProcedure();
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  KAL.clear();
  KAL.COD_MATERIA = 5;
  // One key component is held fixed, the subject. The sequence is then Ana, Beto, Carla, and Dario
  // in subject 6 lies outside it.
  ASSERT_TRUE(Access::KALIBRETA->File->setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1).ok());
  ASSERT_EQ(Access::KALIBRETA->Next(), fw::kLevelBenign);
  ASSERT_EQ(Access::KALIBRETA->Next(), fw::kLevelBenign);
  ASSERT_EQ(KAL.ALUMNO.trimmed(), "Beto");
  KAL.OPERADOR = "sin guardar";  // a change the caller has not written yet

  // The called procedure (the report) reads the whole file.
  files.EnterProcedure();
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);  // a nested open of its own
  // Starts another sequence on the same manager, replacing the caller's range and position for the
  // time being.
  ASSERT_EQ(Access::KALIBRETA->SetPhysical(), fw::kLevelBenign);
  // Runs through all four records, so the shared buffer ends up holding Dario.
  while (Access::KALIBRETA->Next() == fw::kLevelBenign) {
  }
  Relate::KALIBRETA->Close(0);
  EXPECT_EQ(KAL.ALUMNO.trimmed(), "Dario");  // not yet: the procedure still holds one open
  Relate::KALIBRETA->Close(0);
  files.LeaveProcedure();

  EXPECT_EQ(KAL.ALUMNO.trimmed(), "Beto");
  // The buffer comes back as the caller left it, not as a fresh read from disk, so edits not yet
  // saved survive the call.
  EXPECT_EQ(KAL.OPERADOR.trimmed(), "sin guardar");
  EXPECT_EQ(Access::KALIBRETA->Next(), fw::kLevelBenign);  // the caller's sequence goes on
  EXPECT_EQ(KAL.ALUMNO.trimmed(), "Carla");
  // Writing goes to the caller's current record, not the report's last one.
  ASSERT_EQ(Access::KALIBRETA->Update(), fw::kLevelBenign);
  // Dario was the last record the called procedure read. His mark is still 5.00, so the update did
  // not land on him.
  readPrimary(4);
  EXPECT_EQ(KAL.EVALUACION_ANUAL.get(), Dec::fromCents(500));
  Relate::KALIBRETA->Close(0);
  files.LeaveProcedure();
  EXPECT_TRUE(errors_.messages().empty());
}

// --- threads -------------------------------------------------------------------------------

TEST_F(FileManagers, AnotherThreadGetsItsOwnSixObjectsAndLosesThemWhenItEnds) {
  seed({{1, 5, "Ana", 700}});
  const fw::FileManager* mine = Access::KALIBRETA;
  const fw::FileManager* theirs = nullptr;
  bool allSix = false;
  std::size_t registered = 0;
  // Results go out through captured variables. The join at the end of the statement makes sure
  // they are written before they are read below.
  std::thread([&] {
    StartDictionaryForThread();
    theirs = Access::KALIBRETA;
    allSix = Access::KAMATERIAS && Access::KAAPRENDE && Access::KALIBRETA && Relate::KAMATERIAS &&
             Relate::KAAPRENDE && Relate::KALIBRETA;
    // Three file managers and three relation managers, counted in this thread's own registry.
    registered = fw::FilesManager::Current().FileCount() + fw::FilesManager::Current().RelationCount();
    // Left open on purpose: the thread's end closes it.
    Relate::KALIBRETA->Open(0);
    KAL.NRO_REGISTRO = 1;
    Access::KALIBRETA->Fetch(KAL.CLAVE_PRIMARIA);
  }).join();
  EXPECT_TRUE(allSix);
  EXPECT_EQ(registered, 6u);
  EXPECT_NE(theirs, nullptr);
  // Only the addresses are compared. The other thread's object is already destroyed, so the
  // pointer must not be followed.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(Access::KALIBRETA, mine);
  // The thread's connection is gone: its end closed the file, so the
  // write-ahead log was folded back and removed.
  EXPECT_FALSE(fs::exists("KALIBRETA.TPS-wal"));
}

TEST_F(FileManagers, DctKillDestroysTheObjectsAndClearsTheReferences) {
  ASSERT_EQ(Relate::KALIBRETA->Open(0), fw::kLevelBenign);  // left open: DctKill closes it
  DctKill();
  EXPECT_EQ(Access::KALIBRETA, nullptr);
  EXPECT_EQ(Relate::KAMATERIAS, nullptr);
  // The references under Hide are a second set to the same objects and have to be cleared too, or
  // they would dangle.
  EXPECT_EQ(Hide::Access::KAAPRENDE, nullptr);
  EXPECT_EQ(Hide::Relate::KALIBRETA, nullptr);
  EXPECT_EQ(fw::FilesManager::Current().FileCount(), 0u);
  // SQLite removes the write-ahead log when the last connection closes cleanly, so its absence
  // shows that DctKill really closed the file.
  EXPECT_FALSE(fs::exists("KALIBRETA.TPS-wal"));
  DctInit();  // for TearDown
}

}  // namespace

// What the server's guards cost a teacher's save (store/server_rights.h): the
// grade book of grade_book.h on the bench's server, with a subject per
// subject of the book in KAMaterias, all one teacher's. "ours": that teacher
// saves with a login role of their own (store/server_people.h) that has only
// the rights and guards the school grants: the server checks the new image,
// its keys, its sum, the status rule, that the line's subject is the
// teacher's (row security) and the stamp, and writes the history entry.
// "baseline": the tables' owner makes the same save, which no guard checks
// (the server still writes the history). Same data, same server, same run;
// commits wait for the disk. Each pair is timed on the server's socket and
// through the relay of bench/delay_proxy.h at a 2 ms round trip, where a
// school's network makes the guards' share of a save what a teacher feels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_pg.h"
#include "delay_proxy.h"
#include "dictionary/records.h"
#include "ratio_reporter.h"
#include "school/school.h"
#include "store/data_file.h"
#include "store/server_people.h"
#include "store/server_rights.h"
#include "store_side.h"

namespace {

constexpr const char* kGroup = "bench_docentes";
constexpr const char* kTeacher = "bench_docente";
constexpr std::int32_t kDni = 20123456;

std::string field(const std::string& conninfo, const std::string& key) {
  const std::size_t at = conninfo.find(key + "=");
  const std::size_t from = at + key.size() + 1;
  return conninfo.substr(from, conninfo.find(' ', from) - from);
}

struct Book {
  store::DataFile file;
  KAL_RECORD rec;
  explicit Book(const std::string& conninfo) : file(KALIBRETA, store::Origin::parse(conninfo)) { file.bind(rec.image()); }
};

// The school, loaded once by the server's superuser (the tables' owner).
const std::string& school() {
  static const std::string owner = [] {
    kamo::testing::PgServer& server = kamo::bench::benchServer(true);
    const std::string conninfo = server.createDatabase("guard_school");
    {
      Book loader(conninfo);
      kamo::bench::loadGradeBook(loader.file, loader.rec, true);
    }
    // A subject for each of the book's, with its stamp's teacher.
    KAM_RECORD subject;
    store::DataFile subjects(KAMATERIAS, store::Origin::parse(conninfo));
    subjects.bind(subject.image(), subject.memo());
    if (!subjects.create().ok() || !subjects.open().ok()) std::abort();
    for (std::int32_t nro = 1; nro <= kamo::bench::kSubjects; ++nro) {
      subject.clear();
      subject.NRO_REGISTRO = nro;
      subject.PROFESOR = "Otra docente";
      subject.DNI_DOCENTE = kDni;
      if (!subjects.add().ok()) std::abort();
    }
    store::DataFile students(KAAPRENDE, store::Origin::parse(conninfo));
    if (!students.create().ok()) std::abort();
    const store::Origin origin = store::Origin::parse(conninfo);
    store::Enrolment e{kGroup, &KAMATERIAS, "KAM:CLAVE_DNI_PROFESOR", {{kTeacher, kDni, "Otra docente"}}, {}, 7, {}};
    std::vector<store::Enrolled> done;
    std::vector<std::string> granted;
    store::Status s = store::enrolPeople(origin, e, done);
    if (s.ok()) s = store::grantServerRights(origin, {kGroup, "", 30, 5}, kamo::school::teachersRights(), granted);
    if (!s.ok()) {
      std::fprintf(stderr, "guard_bench: %s\n", s.describe().c_str());
      std::exit(2);
    }
    return conninfo;
  }();
  return owner;
}

// The relay at 2 ms, shared by both sides.
kamo::bench::DelayProxy& relay() {
  static kamo::bench::DelayProxy* proxy = [] {
    kamo::testing::PgServer& server = kamo::bench::benchServer(true);
    auto* p = new kamo::bench::DelayProxy((server.folder() / (".s.PGSQL." + std::to_string(server.port()))).string());
    if (!p->listening()) {
      std::fprintf(stderr, "guard_bench: %s\n", p->error().c_str());
      std::exit(2);
    }
    p->setRoundTrip(std::chrono::milliseconds(2));
    return p;
  }();
  return *proxy;
}

// The teacher's or the owner's book, on the socket or through the relay.
Book& book(bool teacher, bool far) {
  static std::unique_ptr<Book> books[2][2];
  std::unique_ptr<Book>& b = books[teacher][far];
  if (b) return *b;
  const std::string& owner = school();
  const std::string role = teacher ? kTeacher : field(owner, "user");
  const std::string conninfo = far ? "host=127.0.0.1 port=" + std::to_string(relay().port()) + " dbname=" +
                                         field(owner, "dbname") + " user=" + role
                                   : owner.substr(0, owner.rfind(" user=")) + " user=" + role;
  b = std::make_unique<Book>(conninfo);
  if (!b->file.open().ok()) std::abort();
  return *b;
}

void UpdateOne_ours(benchmark::State& s) { kamo::bench::updateOne(s, book(true, false).file, book(true, false).rec); }
void UpdateOne_baseline(benchmark::State& s) {
  kamo::bench::updateOne(s, book(false, false).file, book(false, false).rec);
}
void UpdateOneAt2ms_ours(benchmark::State& s) { kamo::bench::updateOne(s, book(true, true).file, book(true, true).rec); }
void UpdateOneAt2ms_baseline(benchmark::State& s) {
  kamo::bench::updateOne(s, book(false, true).file, book(false, true).rec);
}

}  // namespace

// A save is mostly the disk's sync: many repetitions, and their median.
KAMO_PAIR(UpdateOne, 21, 100);
KAMO_PAIR(UpdateOneAt2ms, 11, 50);

int main(int argc, char** argv) {
  kamo::bench::initializeInterleaved(argc, argv);
  // At 2 ms, what a teacher feels: the guards may add at most 30%. On the
  // socket the server's own work shows with nothing around it (two unpacked
  // images, the rules, the subject looked up under row security, the stamp
  // compared with the subject's teacher): measured at about 2x the owner's
  // save, its goal only catches a regression.
  kamo::bench::RatioReporter reporter({{"UpdateOne", 2.5}, {"UpdateOneAt2ms", 1.3}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

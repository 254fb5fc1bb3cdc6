// What the server's guards cost a teacher's save (store/server_rights.h): the
// grade book of grade_book.h on the bench's server, saved by a teachers' role
// that only has the rights and guards the school grants ("ours": the server
// checks the new image, its keys and its sum, and writes the history entry)
// against the same save by a role granted plain UPDATE on the records and
// INSERT on the change log, with the entry written by the station
// ("baseline"). Same data, same server, same run; commits wait for the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_pg.h"
#include "dictionary/records.h"
#include "ratio_reporter.h"
#include "school/school.h"
#include "store/data_file.h"
#include "store/server_rights.h"
#include "store_side.h"

namespace {

constexpr const char* kTeachers = "bench_docentes";

std::string as(const std::string& conninfo, const char* role) {
  return conninfo.substr(0, conninfo.rfind(" user=")) + " user=" + role;
}

struct Book {
  store::DataFile file;
  KAL_RECORD rec;
  explicit Book(const std::string& conninfo) : file(KALIBRETA, store::Origin::parse(conninfo)) { file.bind(rec.image()); }
};

// The grade book loaded once per side by the server's superuser (the
// tables' owner), then opened as the teachers' role.
Book& book(bool guarded) {
  static Book* books[2] = {};
  Book*& b = books[guarded];
  if (b) return *b;
  static kamo::testing::PgServer& server = kamo::bench::benchServer(true);
  static bool roles = [] {
    PGconn* c = kamo::bench::connectOrDie(server.conninfo());
    kamo::bench::execOrDie(c, std::string("CREATE ROLE ") + kTeachers + " LOGIN");
    PQfinish(c);
    return true;
  }();
  (void)roles;
  const std::string owner = server.createDatabase(guarded ? "guard_on" : "guard_off");
  {
    Book loader(owner);
    kamo::bench::loadGradeBook(loader.file, loader.rec, true);
  }
  for (const store::FileDesc* f : {&KAMATERIAS, &KAAPRENDE}) {
    store::DataFile file(*f, store::Origin::parse(owner));
    if (!file.create().ok()) std::abort();
  }
  if (guarded) {
    std::vector<std::string> granted;
    // The school's own rights and rules, as kamo-datos permisos gives them.
    const store::Status s = store::grantServerRights(store::Origin::parse(owner), {kTeachers, "", 30, 5},
                                                     kamo::school::teachersRights(), granted);
    if (!s.ok()) {
      std::fprintf(stderr, "grantServerRights: %s\n", s.describe().c_str());
      std::exit(2);
    }
  } else {
    PGconn* c = kamo::bench::connectOrDie(owner);
    kamo::bench::execOrDie(c, std::string("GRANT SELECT ON kalibreta_meta, kalibreta_records, kalibreta_memos TO ") +
                                  kTeachers + "; GRANT UPDATE ON kalibreta_records TO " + kTeachers +
                                  "; GRANT INSERT ON kalibreta_changes TO " + kTeachers);
    PQfinish(c);
  }
  b = new Book(as(owner, kTeachers));
  if (!b->file.open().ok()) std::abort();
  return *b;
}

void UpdateOne_ours(benchmark::State& s) { kamo::bench::updateOne(s, book(true).file, book(true).rec); }
void UpdateOne_baseline(benchmark::State& s) { kamo::bench::updateOne(s, book(false).file, book(false).rec); }

}  // namespace

// A save is mostly the disk's sync: many repetitions, and their median.
KAMO_PAIR(UpdateOne, 21, 100);

int main(int argc, char** argv) {
  kamo::bench::initializeInterleaved(argc, argv);
  kamo::bench::RatioReporter reporter({{"UpdateOne", 1.3}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

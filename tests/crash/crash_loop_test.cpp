// The crash loop: writers killed with SIGKILL at random moments, and what a
// station finds afterwards. Three kinds of writer take turns, each a child
// process on a fresh copy of a demo school in a SQLite folder:
//   - kamo-datos importar of a 20,000-line CSV into KALIBRETA (the program);
//   - an editor that saves marks one at a time and tells the parent about each
//     save on a pipe once its commit has returned;
//   - the recalculation "Salir" does: one physical pass over the lines of a
//     subject, each line put with the status rule applied.
// After each kill: every file opens and verifies clean (the change log in
// step with the records: no entry without its write, no write without its
// entry); an import is there whole or not at all, and so are its entries; every save reported done is there; nothing is left
// behind that makes the next open or the next writer wait or fail.
//
// KAMO_CRASH_ITERATIONS sets the number of kills (200 by default; fewer in a
// sanitizer build, see KAMO_CRASH_DEFAULT_ITERATIONS in tests/CMakeLists.txt).
// KAMO_CRASH_SEED sets the seed of the random moments (fixed by default); a
// violation names the seed and the iteration, which replays it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datos.h"
#include "school/school.h"
#include "dictionary/records.h"
#include "store/data_file.h"
#include "temp_dir.h"

#ifndef KAMO_CRASH_DEFAULT_ITERATIONS
#define KAMO_CRASH_DEFAULT_ITERATIONS 200
#endif

namespace {

namespace fs = std::filesystem;
using kamo::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kImportFirst = 500001;
constexpr int kImportLines = 20000;
constexpr std::int32_t kImportLast = kImportFirst + kImportLines - 1;

long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end && *end == 0 && n > 0 ? n : fallback;
}

// The mark the editor's save number k stores, in cents (1.00 to 10.00).
std::int64_t markOfSave(std::int64_t k) { return 100 + (k * 37) % 901; }

// One save as the editor reports it on the pipe.
struct SaveReport {
  std::int64_t save;   // the save's number; -1: the editor failed
  std::int32_t line;   // NRO_REGISTRO
  std::int32_t code;   // the failing status code when save is -1
};

[[noreturn]] void editor(const std::string& folder, const std::vector<std::int32_t>& lines, int reportFd) {
  store::DataFile grades(KALIBRETA, folder + "/KALIBRETA.TPS");
  KAL_RECORD kal;
  grades.bind(kal.image());
  auto fail = [&](const store::Status& s) {
    const SaveReport r{-1, 0, s.code()};
    (void)!::write(reportFd, &r, sizeof r);
    ::_exit(3);
  };
  if (store::Status s = grades.open(store::kSharedReadWrite); !s.ok()) fail(s);
  for (std::int64_t k = 0;; ++k) {
    const std::int32_t line = lines[static_cast<std::size_t>(k) % lines.size()];
    kal.clear();
    kal.NRO_REGISTRO = line;
    if (store::Status s = grades.fetch(KAL_RECORD::CLAVE_PRIMARIA); !s.ok()) fail(s);
    if (store::Status s = kal.EVALUACION_ANUAL.set(store::Dec::fromCents(markOfSave(k))); !s.ok()) fail(s);
    if (store::Status s = grades.begin(2); !s.ok()) fail(s);
    if (store::Status s = grades.put(); !s.ok()) fail(s);
    if (store::Status s = grades.commit(); !s.ok()) fail(s);
    const SaveReport r{k, line, 0};
    if (::write(reportFd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(4);
  }
}

// The status rule "Salir" applies to each line.
void applyStatusRule(KAL_RECORD& kal) {
  if (kal.EVALUACION_ANUAL.get() < store::Dec::fromUnits(6)) {
    (void)kal.EVALUACION_ANUAL.set(store::Dec());
    (void)kal.FINAL.set(store::Dec());
    kal.ETADO = "COLOQUIO";
  } else {
    (void)kal.FINAL.set(kal.EVALUACION_ANUAL.get());
    kal.ETADO = "APRUEBA";
  }
}

// "Salir": every line of the subject, in record-number order, put with the
// status rule applied. Exits 0 when the pass is done.
[[noreturn]] void recalculation(const std::string& folder, std::int32_t subject) {
  store::DataFile grades(KALIBRETA, folder + "/KALIBRETA.TPS");
  KAL_RECORD kal;
  grades.bind(kal.image());
  if (!grades.open(store::kSharedReadWrite).ok() || !grades.setPhysical().ok()) ::_exit(3);
  while (grades.next().ok()) {
    if (kal.COD_MATERIA.get() != subject) continue;
    applyStatusRule(kal);
    if (!grades.put().ok()) ::_exit(3);
  }
  ::_exit(0);
}


enum class Writer { Import, Editor, Recalculation };

const char* writerName(Writer w) {
  switch (w) {
    case Writer::Import: return "importación";
    case Writer::Editor: return "editor";
    case Writer::Recalculation: return "recálculo";
  }
  return "?";
}

// A line as the pristine school holds it.
struct LineState {
  std::int32_t subject = 0;
  std::int64_t anual = 0, final = 0;
  std::string estado;
  auto operator<=>(const LineState&) const = default;
};

LineState stateOf(const KAL_RECORD& kal) {
  return {kal.COD_MATERIA.get(), kal.EVALUACION_ANUAL.get().cents(), kal.FINAL.get().cents(),
          std::string(kal.ETADO.trimmed())};
}

LineState afterRule(LineState s) {
  if (s.anual < 600) {
    s.anual = 0;
    s.final = 0;
    s.estado = "COLOQUIO";
  } else {
    s.final = s.anual;
    s.estado = "APRUEBA";
  }
  return s;
}

// How a writer's run ended.
struct WriterRun {
  bool finished = false;  // it exited by itself before the kill
  int exitCode = -1;
  std::vector<SaveReport> reports;  // the editor's
};

class CrashLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    pristine_ = base_.path() / "escuela";
    fs::create_directory(pristine_);
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(kamo::school::createDemoSchool(store::Origin::folder(pristine_.string()), out, error)) << error;

    // The subject with most lines is the one "Salir" recalculates; its lines
    // lose their status first so that a recalculated line shows.
    std::map<std::int32_t, int> perSubject;
    {
      store::DataFile grades(KALIBRETA, (pristine_ / "KALIBRETA.TPS").string());
      KAL_RECORD kal;
      grades.bind(kal.image());
      ASSERT_TRUE(grades.open(store::kSharedReadWrite).ok());
      ASSERT_TRUE(grades.setPhysical().ok());
      while (grades.next().ok()) ++perSubject[kal.COD_MATERIA.get()];
      int most = 0;
      for (const auto& [s, n] : perSubject)
        if (n > most) subject_ = s, most = n;
      ASSERT_GT(most, 1);
      ASSERT_TRUE(grades.setPhysical().ok());
      while (grades.next().ok()) {
        if (kal.COD_MATERIA.get() == subject_) {
          kal.ETADO = "";
          ASSERT_TRUE(kal.FINAL.set(store::Dec()).ok());
          ASSERT_TRUE(grades.put().ok());
          subjectLines_.push_back(kal.NRO_REGISTRO.get());
        }
        lines_.push_back(kal.NRO_REGISTRO.get());
      }
      ASSERT_TRUE(grades.setPhysical().ok());
      while (grades.next().ok()) pristineLines_[kal.NRO_REGISTRO.get()] = stateOf(kal);
      ASSERT_EQ(pristineLines_.size(), lines_.size()) << "NRO_REGISTRO repetido en la escuela de prueba";
      for (std::int32_t id : lines_) ASSERT_TRUE(id < kImportFirst || id > kImportLast);
    }

    csv_ = (base_.path() / "importar.csv").string();
    std::string text = "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO,KAL:EVALUACION_ANUAL\r\n";
    for (int i = 0; i < kImportLines; ++i)
      text += std::to_string(kImportFirst + i) + "," + std::to_string(subject_) + ",ALUMNO " + std::to_string(i) +
              "," + std::to_string(1 + i % 10) + ".50\r\n";
    kamo::testing::writeBytes(csv_, text);
  }

  // A fresh copy of the school for one run.
  std::string freshSchool() {
    const fs::path work = base_.path() / "trabajo";
    fs::remove_all(work);
    fs::copy(pristine_, work, fs::copy_options::recursive);
    return work.string();
  }

  // Starts `w` on `folder`, kills it after `delayUs` microseconds (never
  // when delayUs < 0) and reaps it.
  WriterRun runWriter(Writer w, const std::string& folder, long delayUs) {
    int fds[2] = {-1, -1};
    if (w == Writer::Editor && ::pipe(fds) != 0) ADD_FAILURE() << "pipe";
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(9);
      switch (w) {
        case Writer::Import: {
          const int null = ::open("/dev/null", O_WRONLY);
          ::dup2(null, 1);
          ::dup2(null, 2);
          ::execl(KAMO_DATOS_PROGRAM, "kamo-datos", "importar", csv_.c_str(), "KALIBRETA", "--dir", folder.c_str(),
                  static_cast<char*>(nullptr));
          ::_exit(127);
        }
        case Writer::Editor:
          ::close(fds[0]);
          editor(folder, lines_, fds[1]);
        case Writer::Recalculation:
          recalculation(folder, subject_);
      }
      ::_exit(8);
    }
    if (w == Writer::Editor) ::close(fds[1]);
    WriterRun run;
    int status = 0;
    if (delayUs >= 0) {
      ::usleep(static_cast<useconds_t>(delayUs));
      ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &status, 0);
    run.finished = WIFEXITED(status);
    run.exitCode = run.finished ? WEXITSTATUS(status) : -1;
    if (w == Writer::Editor) {
      SaveReport r;
      while (::read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) run.reports.push_back(r);
      ::close(fds[0]);
    }
    return run;
  }

  // What a station finds after the run; each violation described in
  // `violations`.
  void check(Writer w, const std::string& folder, const WriterRun& run, std::vector<std::string>& violations) {
    auto violation = [&](const std::string& what) { violations.push_back(what); };
    if (run.finished && run.exitCode != 0) violation("el proceso terminó solo con código " + std::to_string(run.exitCode));
    for (const SaveReport& r : run.reports)
      if (r.save < 0) violation("el editor falló con el código " + std::to_string(r.code));

    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".nuevo")) violation("queda un archivo privado " + name);
    }

    // Every file opens at once (no wait for other stations) and verifies clean.
    for (const store::FileDesc* desc : {&KAMATERIAS, &KAAPRENDE, &KALIBRETA}) {
      const std::string path = folder + "/" + std::string(desc->diskName);
      if (!fs::exists(path)) {
        if (desc != &KAAPRENDE) violation(std::string(desc->diskName) + " ya no existe");
        continue;
      }
      store::DataFile f(*desc, path);
      const store::Status opened = f.open(store::kSharedReadWrite);
      if (!opened.ok()) {
        violation(std::string(desc->diskName) + " no abre: " + std::to_string(opened.code()) + " " +
                  std::string(opened.text()) + " " + opened.detail());
        continue;
      }
      std::vector<std::string> problems;
      const store::Status verified = f.verify(problems);
      if (!verified.ok()) violation(std::string(desc->diskName) + ": verificar falla con " + std::to_string(verified.code()));
      for (const std::string& p : problems) violation(std::string(desc->diskName) + ": " + p);
    }

    // The lines as they are now.
    std::map<std::int32_t, LineState> now;
    int imported = 0;
    {
      store::DataFile grades(KALIBRETA, folder + "/KALIBRETA.TPS");
      KAL_RECORD kal;
      grades.bind(kal.image());
      if (!grades.open(store::kSharedReadOnly).ok() || !grades.setPhysical().ok()) {
        violation("KALIBRETA.TPS no se puede recorrer");
        return;
      }
      store::Status s;
      while ((s = grades.next()).ok()) {
        const std::int32_t id = kal.NRO_REGISTRO.get();
        if (id >= kImportFirst && id <= kImportLast) ++imported;
        else now[id] = stateOf(kal);
      }
      if (s.code() != store::kRecordNotAvailable) violation("el recorrido de KALIBRETA.TPS falla con " + std::to_string(s.code()));
    }

    // The import's adds are in the log exactly when its lines are there
    // (verify above has checked every other entry against its record).
    {
      store::DataFile grades(KALIBRETA, folder + "/KALIBRETA.TPS");
      KAL_RECORD kal;
      int logged = 0;
      if (!grades.open(store::kSharedReadOnly).ok() ||
          !grades.readChanges({}, [&](const store::ChangeEntry& e) {
                   if (e.kind != store::ChangeKind::Add || e.after.size() != KALIBRETA.recordSize) return true;
                   std::memcpy(kal.image(), e.after.data(), KALIBRETA.recordSize);
                   const std::int32_t id = kal.NRO_REGISTRO.get();
                   logged += id >= kImportFirst && id <= kImportLast;
                   return true;
                 }).ok())
        violation("el historial de KALIBRETA.TPS no se puede leer");
      else if (logged != imported)
        violation("el historial tiene " + std::to_string(logged) + " altas importadas y hay " +
                  std::to_string(imported) + " líneas importadas");
    }

    // An import is there whole or not at all; one that ended is there whole.
    if (imported != 0 && imported != kImportLines)
      violation("importación a medias: " + std::to_string(imported) + " de " + std::to_string(kImportLines) + " líneas");
    if (w == Writer::Import && run.finished && run.exitCode == 0 && imported != kImportLines)
      violation("la importación terminó bien pero hay " + std::to_string(imported) + " líneas");
    if (w != Writer::Import && imported != 0) violation("líneas importadas sin importación");

    // What each line may hold now.
    std::map<std::int32_t, std::set<LineState>> allowed;
    for (const auto& [id, st] : pristineLines_) allowed[id] = {st};
    if (w == Writer::Editor) {
      // Saves are made one after another and each is reported after its
      // commit returned: every reported save is there, unless a later save of
      // the same line replaced it; only the save after the last reported one
      // may be there unreported.
      std::int64_t last = -1;
      for (const SaveReport& r : run.reports) {
        if (r.save < 0) continue;
        if (r.save != last + 1) violation("el editor informó el guardado " + std::to_string(r.save) + " fuera de orden");
        last = r.save;
        LineState st = pristineLines_[r.line];
        st.anual = markOfSave(r.save);
        allowed[r.line] = {st};
      }
      const std::int64_t pending = last + 1;
      const std::int32_t line = lines_[static_cast<std::size_t>(pending) % lines_.size()];
      LineState st = pristineLines_[line];
      st.anual = markOfSave(pending);
      allowed[line].insert(st);
    }
    if (w == Writer::Recalculation)
      for (std::int32_t id : subjectLines_) allowed[id].insert(afterRule(pristineLines_[id]));

    for (const auto& [id, options] : allowed) {
      const auto it = now.find(id);
      if (it == now.end()) {
        violation("falta la línea " + std::to_string(id));
        continue;
      }
      if (!options.count(it->second))
        violation("la línea " + std::to_string(id) + " tiene nota " + std::to_string(it->second.anual) + ", final " +
                  std::to_string(it->second.final) + ", estado '" + it->second.estado + "', que ningún guardado dejó");
    }
    if (now.size() != allowed.size()) violation("hay líneas que nadie agregó");

    // The recalculation goes in record order and each put is its own
    // commit: the lines it did are a prefix of the subject's, all of them
    // when it ended.
    if (w == Writer::Recalculation) {
      bool gap = false;
      std::size_t done = 0;
      for (std::int32_t id : subjectLines_) {
        const bool recalculated = now[id] == afterRule(pristineLines_[id]) && !(now[id] == pristineLines_[id]);
        if (recalculated && gap) violation("la línea " + std::to_string(id) + " se recalculó pero una anterior no");
        if (!recalculated) gap = true;
        else ++done;
      }
      if (run.finished && run.exitCode == 0 && done != subjectLines_.size())
        violation("el recálculo terminó pero faltan líneas por recalcular");
    }

    // A new writer starts at once and saves.
    {
      store::DataFile grades(KALIBRETA, folder + "/KALIBRETA.TPS");
      KAL_RECORD kal;
      grades.bind(kal.image());
      kal.NRO_REGISTRO = lines_.front();
      store::Status s = grades.open(store::kSharedReadWrite);
      if (s.ok()) s = grades.fetch(KAL_RECORD::CLAVE_PRIMARIA);
      kal.OBSERVACION1 = "DESPUES";
      if (s.ok()) s = grades.begin(0);
      if (s.ok()) s = grades.put();
      if (s.ok()) s = grades.commit();
      if (!s.ok()) violation("un nuevo guardado falla: " + std::to_string(s.code()) + " " + std::string(s.text()));
    }
  }

  TempDir base_;
  fs::path pristine_;
  std::string csv_;
  std::int32_t subject_ = 0;
  std::vector<std::int32_t> lines_;         // every line, in record order
  std::vector<std::int32_t> subjectLines_;  // the recalculated subject's, in record order
  std::map<std::int32_t, LineState> pristineLines_;
};

TEST_F(CrashLoop, KilledWritersLoseNothingAndLeaveNothingBehind) {
  const long iterations = envNumber("KAMO_CRASH_ITERATIONS", KAMO_CRASH_DEFAULT_ITERATIONS);
  const auto seed = static_cast<std::uint64_t>(envNumber("KAMO_CRASH_SEED", 20240612));
  std::mt19937_64 rng(seed);

  // Each writer runs once to the end first: it works, its result checks
  // clean, and its length bounds the moments it is killed at.
  std::map<Writer, long> boundUs;
  for (Writer w : {Writer::Import, Writer::Recalculation}) {
    const std::string folder = freshSchool();
    const auto t0 = Clock::now();
    const WriterRun run = runWriter(w, folder, -1);
    const long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    ASSERT_TRUE(run.finished && run.exitCode == 0) << writerName(w) << " sin interrupción: código " << run.exitCode;
    std::vector<std::string> violations;
    check(w, folder, run, violations);
    for (const std::string& v : violations) ADD_FAILURE() << writerName(w) << " sin interrupción: " << v;
    ASSERT_TRUE(violations.empty());
    boundUs[w] = us + us / 2;  // some kills land after the end
  }
  boundUs[Writer::Editor] = 150000;
  std::cout << "[ crash    ] límites: importación " << boundUs[Writer::Import] << " µs, recálculo "
            << boundUs[Writer::Recalculation] << " µs, editor " << boundUs[Writer::Editor] << " µs\n";

  int violationsFound = 0;
  std::map<Writer, int> runs, killedMidway;
  std::size_t reportedSaves = 0;
  for (long i = 0; i < iterations; ++i) {
    const Writer w = static_cast<Writer>(i % 3);
    const long delay = std::uniform_int_distribution<long>(0, boundUs[w])(rng);
    const std::string folder = freshSchool();
    const WriterRun run = runWriter(w, folder, delay);
    ++runs[w];
    if (!run.finished) ++killedMidway[w];
    reportedSaves += run.reports.size();
    std::vector<std::string> violations;
    check(w, folder, run, violations);
    for (const std::string& v : violations)
      ADD_FAILURE() << "semilla " << seed << ", iteración " << i << " (" << writerName(w) << ", muerto a los " << delay
                    << " µs): " << v;
    violationsFound += static_cast<int>(violations.size());
  }
  std::cout << "[ crash    ] semilla " << seed << ": " << iterations << " iteraciones, " << violationsFound
            << " violaciones; muertos a medias: importación " << killedMidway[Writer::Import] << "/"
            << runs[Writer::Import] << ", editor " << killedMidway[Writer::Editor] << "/" << runs[Writer::Editor]
            << " (" << reportedSaves << " guardados informados), recálculo " << killedMidway[Writer::Recalculation]
            << "/" << runs[Writer::Recalculation] << "\n";
  EXPECT_EQ(violationsFound, 0);
}

}  // namespace

#include "common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "school/school.h"
#include "store/failure_text.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "store/ignoring_case.h"

namespace kamo::datos {

namespace fs = std::filesystem;

std::string fieldText(std::string_view ansi) {
  while (!ansi.empty() && ansi.back() == ' ') ansi.remove_suffix(1);
  return store::cp::ansiToUtf8(ansi);
}

bool openToRead(std::initializer_list<store::DataFile*> files, std::string& problem) {
  for (store::DataFile* f : files)
    if (store::Status s = f->open(store::kSharedReadOnly); !s.ok()) {
      problem = failureOf(*f, s);
      return false;
    }
  return true;
}

std::string failureOf(const store::DataFile& file, const store::Status& s) {
  return std::string(file.desc().diskName) + ": " + school::explain(s);
}

int fail(std::ostream& err, const std::string& message) {
  err << "kamo-datos: " << message << "\n";
  return 1;
}

int usage(std::ostream& err, std::string_view verb, const std::string& message) {
  err << "kamo-datos: " << message << "\n" << "Ayuda: kamo-datos " << verb << " --help\n";
  return 2;
}

std::string shown(std::string_view word) {
  // An origin is the whole word, or what follows "--option=".
  const std::size_t eq = word.rfind("--", 0) == 0 ? word.find('=') : std::string_view::npos;
  const std::string_view head = eq == std::string_view::npos ? std::string_view() : word.substr(0, eq + 1);
  const store::Origin o = store::Origin::parse(word.substr(head.size()));
  return std::string(head) + (o.hasPassword() ? o.describe() : std::string(word.substr(head.size())));
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const store::FileDesc* fileByName(const std::string& name) {
  for (const store::FileDesc* f : school::dataFiles())
    if (store::sameIgnoringCase(f->label, name) || store::sameIgnoringCase(f->diskName, name)) return f;
  return nullptr;
}

bool checkFolder(const std::string& dir, std::string& problem) {
  std::error_code ec;
  const auto st = fs::status(dir, ec);
  if (st.type() == fs::file_type::not_found) {
    problem = "la carpeta " + dir + " no existe";
    return false;
  }
  if (ec) {
    problem = "no se puede acceder a la carpeta " + dir + ": " + store::systemFailure(ec.value());
    return false;
  }
  if (!fs::is_directory(st)) {
    problem = dir + " no es una carpeta";
    return false;
  }
  return true;
}

bool checkOrigin(const store::Origin& origin, std::string& problem) {
  return origin.server() || checkFolder(origin.where, problem);
}

bool filesAt(const store::Origin& origin, std::vector<const store::FileDesc*>& present, std::string& problem) {
  present.clear();
  if (!checkOrigin(origin, problem)) return false;
  for (const store::FileDesc* f : school::dataFiles())
    if (school::holds(origin, *f)) present.push_back(f);
  return true;
}

std::vector<std::string> problemsOf(const store::FileDesc& desc, const store::Origin& origin) {
  store::DataFile file(desc, origin);
  std::vector<std::string> problems;
  store::Status s = file.open(store::kSharedReadOnly);
  if (s.ok()) s = file.verify(problems);
  if (!s.ok()) problems.push_back(school::explain(s));
  return problems;
}

std::string whyNotWritable(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    return path + " es una carpeta: se espera el nombre de un archivo, como todas.pdf";
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return "no se pudo crear la carpeta " + parent.string() + ": " + store::systemFailure(ec.value());
  }
  const bool existed = fs::exists(path, ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return "no se puede escribir " + path + ": " + store::systemFailure(errno);
  ::close(fd);
  if (!existed) ::unlink(path.c_str());
  return {};
}

std::string rescueHint(const store::Status& s) {
  if (s.code() != store::kFileDamaged) return {};
  return ". Para copiar a otra carpeta los registros que todavía se pueden leer: kamo-datos rescatar --hacia CARPETA";
}

bool columnOf(const store::FileDesc& f, const std::string& label, Column& c) {
  if (f.hasMemo() && label == f.memo.label) {
    c = {label, -1};
    return true;
  }
  const int i = f.findField(label);
  if (i < 0) return false;
  c = {label, i};
  return true;
}

}  // namespace kamo::datos

// What kamo-datos' verbs share: their messages, the files an origin holds, the
// columns of a CSV.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "store/layout.h"
#include "store/origin.h"
#include "store/status.h"

namespace store {
class DataFile;
}

namespace kamo::datos {

// "kamo-datos: message" on `err`; the work failed: 1.
int fail(std::ostream& err, const std::string& message);
// The message and where the verb's help is; a usage error: 2.
int usage(std::ostream& err, std::string_view verb, const std::string& message);
// A word of the command line as a message repeats it: any password in it
// (a connection typed in the wrong place, "--datos=postgresql://u:clave@...")
// hidden as describe() hides it.
std::string shown(std::string_view word);
// "1 registro", "3 registros".
std::string plural(std::int64_t n, const char* one, const char* many);

// A file named by its label (KALIBRETA) or its name on disk (KALIBRETA.TPS),
// in any letter case; null for none.
const store::FileDesc* fileByName(const std::string& name);

// A folder that does not exist, or is not a folder, is said so plainly before
// any file in it is looked at.
bool checkFolder(const std::string& dir, std::string& problem);
// A folder must exist before its files are looked at; a server is checked
// when a file is opened.
bool checkOrigin(const store::Origin& origin, std::string& problem);
// The data files the origin holds, in the school's order, after checking the
// origin as checkOrigin does; `present` may be empty.
bool filesAt(const store::Origin& origin, std::vector<const store::FileDesc*>& present, std::string& problem);
// The file at `origin` opened read-only and checked in full (verify): what
// was found wrong, in Spanish; empty when it is sound.
std::vector<std::string> problemsOf(const store::FileDesc& desc, const store::Origin& origin);

// Why a file cannot be written at `path`, found by trying to create it (and
// removing it again): its folder made first when it is missing, as --hacia
// makes its folder. Empty when it can be written.
std::string whyNotWritable(const std::string& path);

// A text field as the documents print it: UTF-8, without its trailing spaces.
std::string fieldText(std::string_view ansi);
// Opens each file shared and read-only; false with "FILE.TPS: why" in
// `problem` at the first that cannot be opened.
bool openToRead(std::initializer_list<store::DataFile*> files, std::string& problem);
// "FILE.TPS: why" for a failure of `file`.
std::string failureOf(const store::DataFile& file, const store::Status& s);

// What a message about a damaged file adds: how to save what is left of it.
std::string rescueHint(const store::Status& s);

// A column of a CSV or of an export: a field, or the memo (field == -1).
struct Column {
  std::string label;
  int field;
};
bool columnOf(const store::FileDesc& f, const std::string& label, Column& c);

}  // namespace kamo::datos

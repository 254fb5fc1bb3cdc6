// A school's data at an origin (a folder or a PostgreSQL server), as the
// program's start-up and kamo-datos both need it: which of the three data
// files are there, what a store result means in Spanish, and the demo school.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "store/layout.h"
#include "store/origin.h"
#include "store/server_rights.h"
#include "store/status.h"

namespace kamo::school {

// The three data files, in declaration order.
const std::vector<const store::FileDesc*>& dataFiles();

// Whether the origin holds the file: in a folder, whether something has its
// name; on a server, whatever answers other than "no such file" counts, so
// that the real open says what is wrong.
bool holds(const store::Origin& origin, const store::FileDesc& f);

// A store result as the school's staff should read it, in Spanish.
std::string explain(const store::Status& s);

// Why an origin whose connection carries a password is refused, and where
// the password belongs instead: KAMO never takes one written in the
// connection, where the process list, a shell's history or KAMOAPP.INI would
// show it to the other users of the PC.
std::string passwordInOriginMessage();

// What an origin holds, opening each data file read-only as a station would.
struct Survey {
  std::vector<const store::FileDesc*> present, missing;
  // The first file that is there but cannot be used, and why (a server that
  // does not answer, a file that is not KAMO's, ...); null when none.
  const store::FileDesc* refused = nullptr;
  store::Status why;
};
Survey survey(const store::Origin& origin);

// What a teacher's session writes, per data file: on KALIBRETA, the grade
// line's annual mark, final mark and status, and who changed it (entry code
// and operator); nothing in the other two. A school's server lets the
// teachers' role change exactly this (kamo-datos permisos).
std::vector<store::FileRights> teachersRights();

// A teacher's own login role on a school's server: the database's name and
// the D.N.I. ("escuela1_docente_20123456"); empty when the origin names no
// database or the D.N.I. is not one.
std::string teacherRole(const store::Origin& origin, std::int32_t dni);

// Creates the demo school at `origin` (which must hold no data file yet) and
// describes its teachers on `out`. Returns false with a message in `error`.
bool createDemoSchool(const store::Origin& origin, std::ostream& out, std::string& error);

}  // namespace kamo::school

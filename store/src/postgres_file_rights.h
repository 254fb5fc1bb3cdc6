// One file's rights on a school's server: the SQL that gives them, and what
// was given, kept on the server so that the owner's upgrade or rebuild of
// the file's tables gives them again by itself. Teachers keep saving
// through an upgrade with no step by the administrator, and the guard is
// never one made for other tables or keys.
//
//   kamo_rights(file, writers, readers, rights)
//       The owner's table, one row per file given rights, by its tables'
//       base name ("kalibreta"). `rights` is JSON, so that the owner can
//       read it with psql: "changeable" (field labels), "rules"
//       (ValueRule), "links" (LinkFacts) and "own_key". Nobody else may
//       read or write it.
#pragma once

#include <string>
#include <vector>

#include "postgres_guard.h"
#include "postgres_session.h"

namespace store::engine::pg {

// What the owner gave on one file (FileRights, with its links' facts).
struct KeptRights {
  std::string writers, readers;  // roles, as the server names them; no readers: empty
  std::vector<std::string> changeable;
  std::vector<ValueRule> rules;
  std::vector<LinkFacts> links;
  std::string ownKey;
};

// The table of kept rights in `schema`, made when missing.
std::string keptRightsTableSql(const std::string& schema);

// The SQL giving `kept` on `desc`'s tables in `schema` (quoted): privileges
// taken back and granted again, row security on the owned key, the guard,
// the change log's trigger and the owner-only triggers; `owner` (an SQL
// literal) is the tables' owner; `perPerson`: the writers are a group of
// people with roles of their own. The statements keep `kept` too.
Status fileRightsSql(Session& s, const FileDesc& desc, const std::string& schema, const std::string& owner,
                     bool perPerson, const KeptRights& kept, std::string& sql);

// Inside the owner's transaction that upgraded or rebuilt `desc`'s tables:
// the rights kept for the file given again. A guard with nothing kept for
// it (given by an older program, or kept in a row damaged since), or whose
// links read a file whose keys
// have other declarations now, is made to refuse every change until the
// owner gives the rights again, saying so; and so are the guards of other
// files that read this one, when its keys changed declarations.
Status giveRightsAgain(Session& s, const FileDesc& desc);

}  // namespace store::engine::pg

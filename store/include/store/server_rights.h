// Rights on a school kept on a PostgreSQL server: which roles besides the
// tables' owner may read the data files, which fields of existing records a
// role may change, and who may read the change log. The server enforces
// them itself (privileges, and guards on the tables), so a station that
// bypasses the program changes nothing else; and the server, not the
// station, writes the change log from then on.
//
// Run by the owner of the school's database and tables. Idempotent: each
// call takes back whatever else the roles had and grants exactly these
// rights again, so it is run again after a copy onto the server or an
// upgrade. Logins and passwords are the server administrator's: the roles
// must exist.
#pragma once

#include <string>
#include <vector>

#include "store/layout.h"
#include "store/origin.h"
#include "store/status.h"

namespace store {

struct ServerRoles {
  std::string writers;  // read every file; change what FileRights::changeable lists
  std::string readers;  // read every file and its change log; empty for none
  // The longest a writer's session may sit idle inside a transaction (and so
  // hold rows) before the server ends it, and its default lock wait.
  int idleSeconds = 30;
  int lockSeconds = 5;
};

// What the writers may change in one file: field labels ("KAL:FINAL").
struct FileRights {
  const FileDesc* file;
  std::vector<std::string> changeable;
};

// Grants the roles their rights on the database at `origin` (a server) and
// on `files` (each must exist there, of the current format), in one
// transaction. `granted`: one Spanish line per right, for the caller to
// show. kAccessDenied when the caller does not own the tables (or may not
// set a role's limits: the detail says what the server's administrator must
// run); kInvalidValue for a role that does not exist, is the owner or a
// superuser; kInvalidCommand for a folder.
Status grantServerRights(const Origin& origin, const ServerRoles& roles, const std::vector<FileRights>& files,
                         std::vector<std::string>& granted);

}  // namespace store

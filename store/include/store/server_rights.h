// Rights on a school kept on a PostgreSQL server: which roles besides the
// tables' owner may read the data files, which fields of existing records a
// role may change, and who may read the change log. The server enforces
// them itself (privileges, and guards on the tables), so a station that
// bypasses the program changes nothing else; and the server, not the
// station, writes the change log from then on.
//
// Run by the owner of the school's database and tables. Idempotent: each
// call takes back whatever else the roles had and grants exactly these
// rights again, so it is run again after a copy onto the server. The server
// keeps what was given, and the owner's upgrade of a file's format or
// rebuild of its keys gives it again by itself. Logins and passwords are
// the server administrator's (or store/server_people.h's): the roles must
// exist.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/layout.h"
#include "store/origin.h"
#include "store/status.h"

namespace store {

struct ServerRoles {
  // Read every file (but FileRights::ownKey); change what
  // FileRights::changeable lists. Either a login role that every writer's
  // station shares, or a group (NOLOGIN) whose members are people with a
  // login role each (store/server_people.h).
  std::string writers;
  std::string readers;  // read every file and its change log; empty for none
  // The longest a writer's session may sit idle inside a transaction (and so
  // hold rows) before the server ends it, and its default lock wait.
  int idleSeconds = 30;
  int lockSeconds = 5;
  // For people with roles of their own (the writers a group), each role's
  // longest statement, most connections at once, longest idle session
  // (the program connects again by itself) and most temporary file space:
  // one person's sessions can hold neither the server's time, nor its
  // connections, nor its disk. A person may lift the time limits for their
  // own session; only the administrator's job of ending long transactions
  // (the guide) binds those.
  int statementSeconds = 60;
  int connections = 4;
  int idleSessionMinutes = 15;
  int tempFileMegabytes = 256;
};

// A test of one field of the record a writer leaves, as the server makes
// it: a decimal (in hundredths) compared with a number or equal to another
// decimal field, or a string equal to a text (ASCII, padded with spaces as
// the field stores it).
struct FieldTest {
  enum class Op { Equal, AtLeast, AtMost, EqualsField };
  std::string field;       // label
  Op op = Op::Equal;
  std::int64_t cents = 0;  // Equal, AtLeast, AtMost on a decimal
  std::string text;        // Equal on a string
  std::string other;       // EqualsField: the other decimal's label
};

// What a writer may leave in a record: when a write changes any of `fields`,
// the new record passes every test of at least one of `alternatives`;
// otherwise the server refuses it, saying `why` (Spanish).
struct ValueRule {
  std::vector<std::string> fields;
  std::vector<std::vector<FieldTest>> alternatives;
  std::string why;
};

// A writer changes a record only when the record it names in another file
// is one the writer may read: the record of `file` whose key `key` (of one
// component) equals this record's field `field`. Each pair of `copies`
// (this file's field, that file's field) must then hold the same bytes
// whenever a writer changes the first: a writer cannot put there anything
// but what that record says.
struct LinkRule {
  const FileDesc* file = nullptr;
  std::string key;
  std::string field;
  std::vector<std::pair<std::string, std::string>> copies;
  std::string why;  // the refusal when the record is not the writer's (Spanish)
};

// What the writers may change in one file: field labels ("KAL:FINAL"), and
// the rules the values they leave there must keep. Besides the rules, a
// changeable string a writer changes may hold no control character.
// `ownKey`, when given, is a key of one component whose value a person owns
// (Person::number): a person reads only the records that hold their own
// value there (a writers' role shared by every station reads them all).
struct FileRights {
  const FileDesc* file;
  std::vector<std::string> changeable;
  std::vector<ValueRule> rules;
  std::vector<LinkRule> links = {};
  std::string ownKey = {};
};

// Grants the roles their rights on the database at `origin` (a server) and
// on `files` (each must exist there, of the current format), in one
// transaction. `granted`: one Spanish line per right, for the caller to
// show. kAccessDenied when the caller does not own the tables (or may not
// set a role's limits: the detail says what the server's administrator must
// run); kInvalidValue for a role that does not exist, is the owner or a
// superuser, or a rule on a field the writers may not change or that the
// server cannot test; kInvalidCommand for a folder.
Status grantServerRights(const Origin& origin, const ServerRoles& roles, const std::vector<FileRights>& files,
                         std::vector<std::string>& granted);

}  // namespace store

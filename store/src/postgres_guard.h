// The server's own guards on a school's tables, as SQL: whatever a role
// other than the tables' owner sends, the server itself keeps every record
// consistent and writes the change log. Private to the store; installed by
// grantServerRights (store/server_rights.h).
//
//   <file>_guard    BEFORE INSERT, UPDATE or DELETE of each record, except by
//                   the owner (and its members). Anyone else may only change
//                   existing records, and in them only the bytes of the
//                   fields the school lets that role change: the record
//                   number stays, the version goes up by one, the image
//                   unpacks to a whole record equal to the old one outside
//                   those fields, the sum is the new image's salted CRC-32C,
//                   and every key column holds the key the new image gives
//                   (computed here, in SQL, as store/key_codec.h encodes it);
//                   the values changed keep the school's rules, no
//                   string changed holds a control character, and the
//                   records the record links to are ones the writer reads.
//   <file>_history  AFTER each add, put or erase of a record, as the owner
//                   (SECURITY DEFINER): the change log's entry with the
//                   server's time, session_user and the client's address;
//                   the station's own name for itself is kept beside it, as
//                   reported. Only while the log is switched on, and only
//                   for a change: a put of the same image logs nothing.
//   <file>_owned    BEFORE any write of the meta, memos and changes tables by
//                   anyone but the owner: refused.
//
// Every refusal is SQLSTATE 42501 (the store's access error) with a Spanish
// message that names what was refused.
#pragma once

#include <string>
#include <vector>

#include "store/layout.h"
#include "store/server_rights.h"
#include "store/status.h"

namespace store::engine::pg {

// A link (LinkRule) with what the guard needs of the other file, taken from
// its declarations when the rights are given. Kept on the server with the
// rights (postgres_file_rights.h), so that a guard can be made again by an
// upgrade of this file alone.
struct LinkFacts {
  std::string field;        // this file's field, by label
  std::string file;         // the other file's label ("KAMATERIAS")
  std::string keys;         // the other file's key declarations then (its identity's keys)
  std::string key;          // the other file's key, by label
  int column = 0;           // that key's index among the other file's keys
  bool nocase = false;      // the key's string components compare folded
  bool descending = false;  // its one component descends
  int type = 0;             // its field's FieldType
  int recordSize = 0;       // the other file's record size
  struct Copy {
    std::string ours, theirs;  // labels
    int offset = 0, size = 0, type = 0;  // theirs, in the other file's records
  };
  std::vector<Copy> copies;
  std::string why;
};

// `link` of a record of `desc`, with the facts of the other file; kInvalidValue
// when the key or a field does not exist or does not fit.
Status linkFactsOf(const FileDesc& desc, const LinkRule& link, LinkFacts& out);

// The functions the guards call, in `schema` (a quoted identifier).
std::string guardFunctionsSql(const std::string& schema);

// `owner` (an SQL string literal) is the tables' owner, whose writes (and
// its members', and a superuser's) pass every guard unchecked.
//
// The guard of `desc`'s records, letting roles other than the owner change
// the fields `changeable` (indexes into desc.fields; none: no change at all),
// to values that keep `rules` and, in strings, hold no control character.
// kInvalidCommand when a key built on one of those fields has a component
// the server does not encode (a date); kInvalidValue for a rule on a field
// not changeable, or one the server cannot test.
Status guardSql(const FileDesc& desc, const std::string& schema, const std::string& owner,
                const std::vector<int>& changeable, const std::vector<ValueRule>& rules,
                const std::vector<LinkFacts>& links, std::string& sql);

// The guard function `function` ("kalibreta_guard()", as the server names
// it) of the file whose tables are named `base`, made to refuse every
// change, saying that only the owner can give the rights again: it was made
// for tables or keys that are no longer those.
std::string outdatedGuardSql(const std::string& base, const std::string& function);

// The change log's columns for the server's facts, and its trigger.
std::string historySql(const FileDesc& desc, const std::string& schema);

// The owner-only trigger of the meta, memos and changes tables.
std::string ownedSql(const FileDesc& desc, const std::string& schema, const std::string& owner);

// The key columns whose keys use one of the fields `changeable`.
std::vector<std::size_t> keysUsing(const FileDesc& desc, const std::vector<int>& changeable);

}  // namespace store::engine::pg

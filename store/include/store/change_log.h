// The change log of a data file: every write that changes a record's image
// (add, put, erase) appends one entry, in the same transaction as the write,
// so that a school can see who changed a mark and when. Kept in the file's
// container beside its records; the record layouts do not change. On by
// default where the declaration asks for it (FileDesc::logChanges), and
// switched per file (DataFile::setChangeLogging).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace store {

enum class ChangeKind : std::uint8_t { Add = 1, Put = 2, Erase = 3 };

struct ChangeEntry {
  std::int64_t seq = 0;   // order of the writes in this file, from 1
  std::int64_t atMs = 0;  // UTC, milliseconds since 1970-01-01
  std::int64_t recno = 0;
  ChangeKind kind = ChangeKind::Put;
  // Record images as the file holds them (OEM page, not packed); empty for
  // none (before an add, after an erase).
  std::string before, after;
  std::string host, user;  // the station: its host name and system user
  // Written by the server (a school whose server writes its log): then
  // host is the client's address as the server saw it ("local" for a local
  // socket), user the role it logged in as, atMs the server's clock, and the
  // station's own host name and system user are kept as it reported them.
  bool byServer = false;
  std::string reportedHost, reportedUser;
  // Where people sign in with roles of their own (server_people.h): the
  // name of the person whose role made the change, as the server knew it.
  std::string person;
};

// Which entries to read: all by default.
struct ChangeQuery {
  std::int64_t recno = 0;  // 0: every record
  std::int64_t fromMs = std::numeric_limits<std::int64_t>::min();
  std::int64_t toMs = std::numeric_limits<std::int64_t>::max();  // inclusive
};

}  // namespace store

// Where a school's data files live: a folder (SQLite, one file per data file)
// or a PostgreSQL database (a set of tables per data file). The text form is
// what users type: a folder's path, a URI "postgresql://..." or
// "postgres://...", or "service=NAME" from libpq's service file. Passwords
// come from libpq's own sources; an origin never holds one it prints.
#pragma once

#include <string>
#include <string_view>

namespace store {

struct Origin {
  enum class Kind { Folder, Server };
  Kind kind = Kind::Folder;
  std::string where = ".";  // the folder, or the libpq connection string

  bool server() const { return kind == Kind::Server; }
  // The origin named by `text`: a connection string when it is one (a
  // postgres URI, or key=value words with "service=", "host=" or "dbname="),
  // else a folder. Never empty: "" is the current folder.
  static Origin parse(std::string_view text);
  static Origin folder(std::string path) { return {Kind::Folder, std::move(path)}; }
  // For messages: the folder, or the connection without any password.
  std::string describe() const;
  // Whether the connection string holds a password (one that describe() hides):
  // such a string must not be written anywhere.
  bool hasPassword() const { return server() && describe() != where; }
  // The database the connection text names itself (not one a service file
  // or libpq's defaults would give); empty for a folder or none.
  std::string database() const;
  // The role the connection text names itself; empty for a folder or none
  // (a person signs in: store/server_sign_in.h).
  std::string user() const;
  // Why a connection to this server could be answered by an impostor: it
  // names a host across a network without sslmode=verify-full (Spanish;
  // empty when it does not, or for a folder, a Unix socket or this machine).
  std::string tlsWarning() const;
};

// The origin that data files opened without one use: the current folder
// unless the program chose another at start-up.
void setDefaultOrigin(Origin origin);
Origin defaultOrigin();

}  // namespace store

// The engines' failures in the form of store/failure_text.h: a Spanish
// explanation, then the engine's own text as a detail. Private to the store.
#pragma once

#include <string>
#include <string_view>

namespace store::detail {

// A SQLite result code and the text SQLite gave with it.
std::string sqliteFailure(int rc, std::string_view original);
// A line of SQLite's structural check ("*** in database main ***", "row 118
// missing from index kidx7").
std::string sqliteCheckFailure(std::string_view original);
// A PostgreSQL error: its SQLSTATE and the server's primary message.
std::string postgresFailure(std::string_view sqlstate, std::string_view original);
// Why libpq could not connect, from its message.
std::string postgresConnectFailure(std::string_view original);

}  // namespace store::detail

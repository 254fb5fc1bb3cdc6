// The data origin as users type it: a connection string is never taken for a
// folder, a folder is never taken for a connection, and no password is shown.
#include "store/origin.h"

#include <gtest/gtest.h>

namespace {

TEST(Origin, TellsServersFromFoldersAndNeverShowsAPassword) {
  using Kind = store::Origin::Kind;
  const struct {
    const char* text;
    Kind kind;
    const char* shown;
    bool password = false;
  } cases[] = {
      {"", Kind::Folder, "."},
      {".", Kind::Folder, "."},
      {"/srv/escuela", Kind::Folder, "/srv/escuela"},
      {"escuela", Kind::Folder, "escuela"},
      {"/srv/notas=2026", Kind::Folder, "/srv/notas=2026"},
      {"datos host=viejo", Kind::Folder, "datos host=viejo"},
      {"postgresql://srv/escuela", Kind::Server, "postgresql://srv/escuela"},
      {"postgres://docentes@srv:5433/escuela", Kind::Server, "postgres://docentes@srv:5433/escuela"},
      {"postgresql://docentes:secreto@srv/escuela", Kind::Server, "postgresql://docentes:***@srv/escuela", true},
      {"postgresql://srv/escuela?password=secreto&sslmode=require", Kind::Server,
       "postgresql://srv/escuela?password=***&sslmode=require", true},
      {"service=escuela", Kind::Server, "service=escuela"},
      {"host=srv dbname=escuela password=secreto", Kind::Server, "host=srv dbname=escuela password=***", true},
      {"dbname=escuela password='con espacios'", Kind::Server, "dbname=escuela password=***", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const store::Origin o = store::Origin::parse(c.text);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.describe(), c.shown);
    EXPECT_EQ(o.hasPassword(), c.password);
  }
}

}  // namespace

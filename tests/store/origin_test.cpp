// The data origin as users type it: a connection string is never taken for a
// folder, a folder is never taken for a connection, and no password is shown.
#include "store/origin.h"

#include <gtest/gtest.h>

#include "dictionary/records.h"
#include "store/data_file.h"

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
      // Any letter case: libpq refuses these words, but they are still secrets typed by someone.
      {"host=srv dbname=escuela PASSWORD=secreto", Kind::Server, "host=srv dbname=escuela PASSWORD=***", true},
      {"host=srv Password = secreto", Kind::Server, "host=srv Password = ***", true},
      {"postgresql://srv/escuela?PassWord=secreto", Kind::Server, "postgresql://srv/escuela?PassWord=***", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const store::Origin o = store::Origin::parse(c.text);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.describe(), c.shown);
    EXPECT_EQ(o.hasPassword(), c.password);
  }
}

// A connection that fails names what the origin named: its host and port, or
// its own text when it names no host (a service), or says libpq refused the
// text and why; never the default "local, 5432" the origin did not name, and
// never a password. Nothing listens on port 1.
TEST(Origin, AFailedConnectionNamesTheOriginsOwnHostAndPortOrSaysItsTextWasRefused) {
  const struct {
    const char* origin;
    std::vector<const char*> said;
  } cases[] = {
      {"host=127.0.0.1 port=1 dbname=escuela connect_timeout=5", {"no se pudo conectar con el servidor 127.0.0.1, puerto 1: "}},
      {"postgresql://docentes:secreto@127.0.0.1:1/escuela", {"el servidor 127.0.0.1, puerto 1: "}},
      {"service=kamo-no-existe", {"no se pudo conectar con «service=kamo-no-existe»: ", "kamo-no-existe"}},
      {"postgresql://127.0.0.1:1/escuela?foo=bar", {"no es válida", "foo"}},
      {"host=127.0.0.1 port=1 dbname=escuela PASSWORD=secreto", {"no es válida", "PASSWORD=***"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    store::DataFile file(KALIBRETA, store::Origin::parse(c.origin));
    const store::Status s = file.open(store::kSharedReadOnly);
    EXPECT_EQ(s.code(), store::kServerUnreachable);
    for (const char* part : c.said) EXPECT_NE(s.detail().find(part), std::string::npos) << s.detail();
    EXPECT_EQ(s.detail().find("5432"), std::string::npos) << s.detail();
    EXPECT_EQ(s.detail().find("local"), std::string::npos) << s.detail();
    EXPECT_EQ(s.detail().find("secreto"), std::string::npos) << s.detail();
  }
}

// A server across a network is warned about unless its certificate and name
// are checked (sslmode=verify-full); a socket or this machine is not; and the
// role and database are what the text itself names.
TEST(Origin, ANetworkServerWithoutVerifyFullIsWarnedAboutAndTheTextsOwnRoleAndDatabaseAreRead) {
  const struct {
    const char* origin;
    bool warned;
    const char* user;
    const char* database;
  } cases[] = {
      {"postgresql://escuela1_duenio@servidor/escuela1", true, "escuela1_duenio", "escuela1"},
      {"postgresql://servidor/escuela1?sslmode=require", true, "", "escuela1"},
      {"postgresql://servidor/escuela1?sslmode=verify-ca", true, "", "escuela1"},
      {"postgresql://servidor/escuela1?sslmode=verify-full&channel_binding=require", false, "", "escuela1"},
      {"host=servidor1,servidor2 dbname=escuela1 sslmode=verify-full", false, "", "escuela1"},
      {"host=/var/run/postgresql,servidor dbname=escuela1", true, "", "escuela1"},
      {"host=/var/run/postgresql dbname=escuela1 user=escuela1_docentes", false, "escuela1_docentes", "escuela1"},
      {"postgresql://localhost/escuela1", false, "", "escuela1"},
      {"hostaddr=192.168.0.5 dbname=escuela1", true, "", "escuela1"},
      {"service=escuela", false, "", ""},
      {"/srv/escuela", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const store::Origin o = store::Origin::parse(c.origin);
    EXPECT_EQ(!o.tlsWarning().empty(), c.warned) << o.tlsWarning();
    EXPECT_EQ(o.user(), c.user);
    EXPECT_EQ(o.database(), c.database);
  }
  EXPECT_NE(store::Origin::parse("postgresql://servidor/escuela1").tlsWarning().find("sslmode=verify-full"),
            std::string::npos);
}

}  // namespace

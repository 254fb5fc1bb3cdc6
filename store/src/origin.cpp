#include "store/origin.h"

#include <libpq-fe.h>

#include <mutex>
#include <regex>

namespace store {
namespace {
std::mutex gMutex;
Origin gDefault;

bool startsWith(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }
}  // namespace

Origin Origin::parse(std::string_view text) {
  if (text.empty()) return folder(".");
  if (startsWith(text, "postgresql://") || startsWith(text, "postgres://")) return {Kind::Server, std::string(text)};
  // libpq's key=value form: words such as "service=escuela" or
  // "host=srv dbname=escuela". A folder is only taken for one when it has
  // neither a slash nor a space before the first "=" of such a word.
  static const std::regex kKeywords(R"(^\s*(service|host|hostaddr|dbname|port|user)\s*=)");
  if (std::regex_search(std::string(text), kKeywords)) return {Kind::Server, std::string(text)};
  return folder(std::string(text));
}

std::string Origin::describe() const {
  if (!server()) return where;
  // Hide a password in a URI (user:secret@host) or a key=value word, in any
  // letter case: a mistyped PASSWORD= is as secret as password=.
  constexpr auto kNoCase = std::regex::ECMAScript | std::regex::icase;
  std::string s = where;
  if (s.find("://") != std::string::npos) {
    s = std::regex_replace(s, std::regex(R"(://([^:/@]*):[^@/]*@)"), "://$1:***@");
    return std::regex_replace(s, std::regex(R"(([?&]password=)[^&]*)", kNoCase), "$1***");
  }
  return std::regex_replace(s, std::regex(R"((password\s*=\s*)('[^']*'|\S+))", kNoCase), "$1***");
}

namespace {
// The value the connection text itself gives `keyword`; empty for none.
std::string named(const std::string& where, std::string_view keyword) {
  PQconninfoOption* all = PQconninfoParse(where.c_str(), nullptr);
  if (!all) return {};
  std::string value;
  for (PQconninfoOption* o = all; o->keyword; ++o)
    if (o->val && keyword == o->keyword) value = o->val;
  PQconninfoFree(all);
  return value;
}
}  // namespace

std::string Origin::database() const { return server() ? named(where, "dbname") : std::string(); }

std::string Origin::tlsWarning() const {
  if (!server()) return {};
  const std::string hosts = named(where, "host") + "," + named(where, "hostaddr");
  bool network = false;
  for (std::size_t from = 0; from < hosts.size();) {
    const std::size_t end = std::min(hosts.find(',', from), hosts.size());
    const std::string host = hosts.substr(from, end - from);
    // A Unix socket (a folder, or an abstract one) and this machine's own
    // addresses cross no network.
    if (!host.empty() && host[0] != '/' && host[0] != '@' && host != "localhost" && host != "127.0.0.1" && host != "::1")
      network = true;
    from = end + 1;
  }
  if (!network || named(where, "sslmode") == "verify-full") return {};
  return "la conexión con " + describe() + " cruza la red sin sslmode=verify-full: KAMO no comprueba que el "
         "servidor sea el de la escuela, y otra máquina podría hacerse pasar por él y recibir las contraseñas. "
         "Agregue sslmode=verify-full al origen (y el certificado de quien firmó el del servidor en "
         "~/.postgresql/root.crt)";
}
std::string Origin::user() const { return server() ? named(where, "user") : std::string(); }

void setDefaultOrigin(Origin origin) {
  std::lock_guard lock(gMutex);
  gDefault = std::move(origin);
}

Origin defaultOrigin() {
  std::lock_guard lock(gMutex);
  return gDefault;
}

}  // namespace store

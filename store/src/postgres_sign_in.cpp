// A person's sign-in to a server (store/server_sign_in.h): the roles and
// passwords this process signed in with, by connection text, and the two
// things a person does with their own role.
#include <libpq-fe.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "postgres_engine.h"
#include "store/server_sign_in.h"

namespace store {
namespace {

using engine::pg::Params;
using engine::pg::Result;
using engine::pg::Session;

struct Login {
  std::string role, password;
};

std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Login>& logins() {
  static std::map<std::string, Login> byConninfo;
  return byConninfo;
}

const Status kRefused{kAccessDenied, "el servidor no aceptó el usuario y la contraseña"};

}  // namespace

bool signedInAs(const std::string& conninfo, std::string& role, std::string& password) {
  const std::lock_guard<std::mutex> lock(mutex());
  const auto it = logins().find(conninfo);
  if (it == logins().end()) return false;
  role = it->second.role;
  password = it->second.password;
  return true;
}

void signOutOfServers() {
  {
    const std::lock_guard<std::mutex> lock(mutex());
    logins().clear();
  }
  engine::pg::forgetSharedSessions();
}

Status signInToServer(const Origin& origin, const std::string& role, const std::string& password, SignedIn& who,
                      const std::vector<const FileDesc*>& files) {
  if (!origin.server()) return {kInvalidCommand, "la contraseña es de un servidor PostgreSQL"};
  // libpq takes an empty password as none, and would look for one in the
  // user's files: a typed sign-in never does.
  if (role.empty() || password.empty()) return kRefused;
  // The connection that checks the sign-in is the one the person's files
  // then share (postgres_session.h): its start-up is not paid again.
  auto shared = std::make_shared<Session>(origin.where, origin.describe());
  Session& s = *shared;
  s.setLogin(role, password);
  if (Status st = s.connect(0); !st.ok()) return s.refusedLogin() ? kRefused : st;
  // Who signed in, and the files' identities, each stopping nothing else.
  static const std::string kMe = "SELECT role, name, number, must_change FROM kamo_me";
  std::deque<engine::pg::Tables> tables;
  std::deque<engine::pg::IdentityQuery> identities;
  std::vector<Session::Step> steps = {{&kMe, nullptr, true, true}};
  for (const FileDesc* f : files) {
    const auto more = identities.emplace_back(tables.emplace_back(*f)).steps();
    steps.insert(steps.end(), more.begin(), more.end());
  }
  std::vector<Result> answers = s.runTogether(steps);
  Result& r = answers[0];
  if (!r.ok()) {
    // A school whose server has no people, or a role that is not one of them.
    if (r.sqlstate() == "42P01" || r.sqlstate() == "42501") return kRefused;
    return s.failure(r, "leyendo quién ingresó");
  }
  if (r.rows() != 1) return kRefused;
  who.role = r.text(0, 0);
  who.name = r.text(0, 1);
  who.number = r.int64(0, 2);
  who.mustChangePassword = r.truth(0, 3);
  for (std::size_t i = 0; i < tables.size(); ++i)
    s.keepIdentity(tables[i].base, std::move(answers[1 + 2 * i]), std::move(answers[2 + 2 * i]));
  {
    const std::lock_guard<std::mutex> lock(mutex());
    logins()[origin.where] = {role, password};
  }
  s.followSignIn();
  engine::pg::keepSharedSession(origin.where, std::move(shared));
  return {};
}

Status changeOwnPassword(const Origin& origin, const std::string& newPassword) {
  std::string role, password;
  if (!origin.server() || !signedInAs(origin.where, role, password))
    return {kAccessDenied, "nadie ingresó con su contraseña en " + origin.describe()};
  if (newPassword.size() < kShortestPassword)
    return {kInvalidValue, "la contraseña nueva debe tener al menos " + std::to_string(kShortestPassword) + " caracteres"};
  if (newPassword == password) return {kInvalidValue, "la contraseña nueva debe ser distinta de la actual"};
  for (unsigned char c : newPassword)
    if (c < 0x20 || c == 0x7F) return {kInvalidValue, "la contraseña nueva no puede llevar caracteres de control"};
  // The person's shared connection, unless a file's transaction holds it.
  std::shared_ptr<Session> shared = engine::pg::sharedSession(origin.where, origin.describe(), false);
  if (shared->inTransaction_) shared = std::make_shared<Session>(origin.where, origin.describe());
  Session& s = *shared;
  if (!s.alive())
    if (Status st = s.connect(0); !st.ok()) return s.refusedLogin() ? kRefused : st;
  char* verifier = PQencryptPasswordConn(s.conn(), newPassword.c_str(), role.c_str(), "scram-sha-256");
  if (!verifier) return {kInvalidValue, "no se pudo cifrar la contraseña: " + engine::pg::firstLine(PQerrorMessage(s.conn()))};
  const std::string v = verifier;
  PQfreemem(verifier);
  Result r = s.run("SELECT kamo_new_password($1)", Params().text(v));
  if (!r.ok()) return s.failure(r, "cambiando la contraseña");
  const std::lock_guard<std::mutex> lock(mutex());
  logins()[origin.where] = {role, newPassword};
  return {};
}

}  // namespace store

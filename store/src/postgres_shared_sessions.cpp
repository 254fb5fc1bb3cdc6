// The sessions a thread's files share on each server (postgres_session.h):
// found by connection text, role signed in and read-only, and held while a
// file uses them, or from a sign-in to its sign-out.
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "postgres_session.h"
#include "store/server_sign_in.h"

namespace store::engine::pg {
namespace {

using Key = std::tuple<std::string, std::string, bool>;

// Per thread: a thread's files are used on that thread only (the
// dictionary's are per thread too), and a session is never used by two
// threads at once.
struct Registry {
  pid_t pid = getpid();
  std::map<Key, std::weak_ptr<Session>> live;
  std::vector<std::shared_ptr<Session>> kept;
};

Registry& registry() {
  thread_local Registry r;
  if (r.pid != getpid()) {
    // A child of fork() has copies of its parent's sessions, whose
    // sockets are the parent's: it makes its own, and never closes
    // those (closing would end the parent's connections).
    for (std::shared_ptr<Session>& s : r.kept) new std::shared_ptr<Session>(std::move(s));
    r = Registry();
  }
  return r;
}

Key keyOf(const std::string& conninfo, bool readOnly) {
  std::string role, password;
  signedInAs(conninfo, role, password);
  return {conninfo, role, readOnly};
}

}  // namespace

std::shared_ptr<Session> sharedSession(const std::string& conninfo, const std::string& name, bool readOnly) {
  const Key key = keyOf(conninfo, readOnly);
  std::weak_ptr<Session>& slot = registry().live[key];
  if (std::shared_ptr<Session> s = slot.lock()) return s;
  auto s = std::make_shared<Session>(conninfo, name);
  if (readOnly) s->setReadOnly();
  slot = s;
  return s;
}

void keepSharedSession(const std::string& conninfo, std::shared_ptr<Session> s) {
  registry().live[keyOf(conninfo, false)] = s;
  registry().kept.push_back(std::move(s));
}

void forgetSharedSessions() {
  registry().kept.clear();
  for (auto it = registry().live.begin(); it != registry().live.end();)
    it = it->second.expired() ? registry().live.erase(it) : std::next(it);
}

}  // namespace store::engine::pg

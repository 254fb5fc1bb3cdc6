// People who sign in to a school's server each with a login role of their
// own: members of the writers' group (ServerRoles::writers, a NOLOGIN role)
// that holds the rights. The server keeps who each role is in a table only
// the tables' owner writes; a person reads only their own row of it.
//
// A first password, and one given again, is the server's for a few days
// (VALID UNTIL) and must be replaced at the person's first sign-in
// (server_sign_in.h). Every password goes to the server only as a SCRAM
// verifier, made here: the owner never sends, and the server never logs, a
// password in clear, and never learns the one a person chooses.
//
// Run by the tables' owner, who needs CREATEROLE to make and change roles.
// Idempotent: a person already enrolled keeps role and password; a role of
// the table whose person is no longer listed is disabled (NOLOGIN), never
// dropped, since the change log names it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/layout.h"
#include "store/origin.h"
#include "store/status.h"

namespace store {

struct Person {
  std::string role;         // their login role on the server
  std::int64_t number = 0;  // the value of the owned key that is theirs (FileRights::ownKey)
  std::string name;         // as the change log names them (UTF-8)
};

struct Enrolled;

struct Enrolment {
  std::string group;               // the writers' group; made when missing
  const FileDesc* ownFile = nullptr;
  std::string ownKey;              // ownFile's key whose value a person owns
  std::vector<Person> people;      // every person who may sign in now
  std::vector<std::string> again;  // roles that get a new first password
  int days = 7;                    // how long a first password lasts
  // Called with what is about to be done, before it is committed: the
  // first passwords must reach their people (a printed slip) or nothing is
  // done. A failure rolls everything back.
  std::function<Status(const std::vector<Enrolled>&)> beforeCommit;
};

// What happened to one role.
struct Enrolled {
  enum class Change { Made, Kept, Enabled, GivenAgain, Disabled, GroupClosed };
  Change change = Change::Kept;
  std::string role, name;
  std::string password;    // a first password, for Made, Enabled and GivenAgain
  std::string validUntil;  // until when it lasts, as the server says
};

// Brings the server's people to `enrolment`, in one transaction; `done`
// says what changed, role by role. kAccessDenied when the caller cannot
// make roles (the detail says what the server's administrator grants);
// kInvalidValue for a group that is a superuser or the owner, a person
// whose role is one of the school's other roles, or two people with one
// number; kInvalidCommand for a folder.
Status enrolPeople(const Origin& origin, const Enrolment& enrolment, std::vector<Enrolled>& done);

}  // namespace store

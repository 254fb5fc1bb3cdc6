// The server's table of people (store/server_people.h), as SQL. Private to
// the store; installed by enrolPeople and grantServerRights, so the guards
// and row security that read it find it whichever ran first.
//
//   kamo_people        a row per person's role: their number, their name,
//                      the owned key's value that is theirs, whether their
//                      password is a first one, whether they may sign in.
//                      Only the owner reads or writes it.
//   kamo_me            the signed-in person's own row (current_user), for
//                      the writers: the sign-in, row security and the
//                      guards read it.
//   kamo_new_password  (SECURITY DEFINER) sets the calling person's
//                      password from a SCRAM verifier, valid with no end,
//                      and marks it as theirs; refuses anything else that
//                      looks like a password in clear.
#pragma once

#include <string>

namespace store::engine::pg {

// In `schema` (a quoted identifier), the view and function granted to
// `writers` (a quoted identifier).
std::string peopleSql(const std::string& schema, const std::string& writers);

}  // namespace store::engine::pg

// A person's sign-in to a school's server (server_people.h), for this
// process: after signInToServer, every connection the process makes to that
// origin is made as the person's role with the person's password, which is
// held in this process's memory only and never written anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/layout.h"
#include "store/origin.h"
#include "store/status.h"

namespace store {

// Who is signed in, as the server's table of people says.
struct SignedIn {
  std::string role, name;
  std::int64_t number = 0;
  bool mustChangePassword = false;  // a first password: replace it before anything else
};

// Connects once as `role` with `password` and reads who that is. On
// success later connections to `origin` use them, and the files this
// thread opens there share that connection. The identities of `files`
// (those the person's windows will open) are read in the same round trip,
// and their opens then take them instead of asking again. kAccessDenied when the
// server refuses the role or the password (whichever it was: the server
// does not say, and neither does this), or when the role is not an enrolled
// person's; kServerUnreachable when there is no server to ask.
Status signInToServer(const Origin& origin, const std::string& role, const std::string& password, SignedIn& who,
                      const std::vector<const FileDesc*>& files = {});

// Replaces the signed-in person's password: sent as a SCRAM verifier, made
// here. Later connections use the new one. kInvalidValue for a password
// the server would not keep (see kShortestPassword), kAccessDenied when
// nobody is signed in to `origin`.
constexpr std::size_t kShortestPassword = 8;
Status changeOwnPassword(const Origin& origin, const std::string& newPassword);

// Forgets every sign-in of this process.
void signOutOfServers();

// The role and password this process signed in with to the server at
// `conninfo` (Origin::where); false when none.
bool signedInAs(const std::string& conninfo, std::string& role, std::string& password);

}  // namespace store

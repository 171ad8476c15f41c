// Acting as another, unprivileged user (POSIX): the tests of what one local user can
// do to another run as root and let a child process do the other user's part as
// `nobody`.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "test_support.h"

namespace qx::test {

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

// The user `nobody`, when this process may act as it (it runs as root and the user
// exists); otherwise nothing, with the reason in why.
std::optional<OtherUser> other_user(std::string &why);

// Runs fn in a child process as that user (its groups dropped) and gives what fn
// returned (-1000 when the child did not end normally).
int run_as(const OtherUser &user, const std::function<int()> &fn);

// A folder that every user may write and only an entry's owner may remove (mode
// 01777, as /tmp), inside dir, which is opened to every user for the purpose.
std::string shared_folder(const TempDir &dir, const std::string &name);

} // namespace qx::test

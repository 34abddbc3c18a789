#pragma once

// A piece of a test run where a fault could delete or change folders of the
// host (/var/lib, /mnt): in a child process with a mount namespace of its
// own, fresh tmpfs mounts standing on those folders.

#include <functional>
#include <string>
#include <vector>

namespace varnex::testkit {

/// Runs `body` in a forked child inside a new private mount namespace with a
/// tmpfs of 16 MiB on each of `mounts` (folders that exist). The result is
/// what `body` returns (by convention "" when all went well, else the
/// failures as text), with "\nchild did not exit cleanly" added when the
/// child died. A namespace or mount that cannot be made (not root, no
/// CAP_SYS_ADMIN) gives "SKIP: <why>" and runs nothing.
std::string InPrivateMounts(const std::vector<std::string>& mounts,
                            const std::function<std::string()>& body);

}  // namespace varnex::testkit

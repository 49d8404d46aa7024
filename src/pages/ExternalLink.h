#pragma once
// Opening a web address in the desktop's browser without a shell: only http and https addresses without control
// characters are passed on, as one argument of "xdg-open", started through a spawner that does not wait for it.
#include <functional>
#include <string>
#include <vector>

namespace pages {

// Starts a program given its argument vector (argv[0] is looked up in PATH); true when it started.
using Spawner = std::function<bool(const std::vector<std::string>& argv)>;

// An http:// or https:// address (scheme in any case) with something after the scheme and no byte below 0x20 or 0x7f.
bool isOpenableWebAddress(const std::string& address);

// posix_spawnp without a shell; the child is reaped by a detached thread, so the caller never waits for it.
bool spawnDetached(const std::vector<std::string>& argv);

// Runs {"xdg-open", address} through `spawner` when the address is openable; false when it is refused or the
// spawner fails.
bool openWebAddress(const std::string& address, const Spawner& spawner = spawnDetached);

} // namespace pages

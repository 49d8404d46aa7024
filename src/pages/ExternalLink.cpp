/*
 * Vets a web address and hands it to a starter as an argument vector; success means that the
 * program was started, since its exit status is dropped.
 */
#include "ExternalLink.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <thread>

extern char** environ;

namespace pages {

namespace {

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    // Only `s` is lowered, so `prefix` must be given in lower case.
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

bool isOpenableWebAddress(const std::string& address)
{
    std::size_t scheme = 0;
    if (startsWithNoCase(address, "https://"))
        scheme = 8;
    else if (startsWithNoCase(address, "http://"))
        scheme = 7;
    if (scheme == 0 || address.size() == scheme)
        return false;
    for (const char ch : address) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7f)
            return false;
    }
    return true;
}

bool spawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    // The pointers aim into `copies`, which must stay unchanged until the spawn call has returned.
    for (std::string& a : copies)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    // `pid` is captured by value because the thread can outlive this call; without the wait the
    // ended child would remain a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

bool openWebAddress(const std::string& address, const Spawner& spawner)
{
    if (!spawner || !isOpenableWebAddress(address))
        return false;
    return spawner({"xdg-open", address});
}

} // namespace pages

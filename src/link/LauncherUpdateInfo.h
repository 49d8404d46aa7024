#pragma once
#include <string>

// The launcher offer, copied out of the updater as one value.
struct LauncherUpdateInfo {
    std::string version;     // first 8 characters of the hash, shown as the version
    std::string hash;        // expected SHA-256 of the new launcher, as the manifest gives it
    std::string downloadUrl; // base address followed by the manifest's "url"
    bool valid = false;      // filled by a check and not installed yet
};

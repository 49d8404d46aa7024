#pragma once
// "Git Commits": one table row per control board that reports its firmware identity (a multi-frame text of a
// "<board>_GIT_COMMIT_ID" message), with the dirty and new-branch flags, the branch, the commit hash and a button
// that opens the commit's web page in the browser. Rows are sorted by board name. No settings.
#include "ExternalLink.h"
#include "Widget.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class GitCommitWidget : public Widget {
public:
    GitCommitWidget(KelmController* controller, KelmGUI* gui);
    GitCommitWidget();
    ~GitCommitWidget() override;

    void render() override;

    // What one identity text says. Without a match the flags and the hash read "N/A", the branch holds the whole
    // text after the two flag bytes and there is no link.
    struct Identity {
        bool matched = false;
        std::string dirty, newBranch, branch, hash;
        std::string link; // repository address + "/commit/" + hash
    };
    // Byte 0 '0' means dirty, byte 1 '1' a new branch; from byte 2 up to the first zero byte (or the block's end)
    // a 40-character hash, the branch, '~' and the repository address.
    static Identity parse(const uint8_t* block, std::size_t size);

    // Tests only: what starts "xdg-open" when a link is pressed.
    void setSpawnerForTests(pages::Spawner s) { spawner = std::move(s); }

private:
    const Identity& identityOf(const uint8_t* block, std::size_t size);

    pages::Spawner spawner = pages::spawnDetached;
    // Parses by identity text: the regular expression runs once per text a board sends, not once per frame.
    std::unordered_map<std::string, Identity> parsed;
};

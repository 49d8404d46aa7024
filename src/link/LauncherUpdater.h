#pragma once
// Keeps the separate launcher program (the file "launcher" in the parent of the executable's folder)
// up to date. One background check at start-up compares the local file's SHA-256 with the update
// server's manifest and records an offer; the interface then runs downloadUpdate on a thread of its
// own, which fetches the new launcher, verifies it and swaps it in, keeping the previous one as ".old".
//
// Threads: the check thread (owned, joined by the destructor), the interface's download thread (not
// owned) and the GUI thread polling isUpdateAvailable. The mutex guards the offer and is held for the
// whole of a download, so the destructor can wait for a running download by taking it.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "LauncherUpdateInfo.h"

class LauncherUpdater {
public:
    static constexpr const char* kDefaultBaseUrl = "https://updates.morvela.example/kelm/";
    // Longest manifest read: it holds a digest and a file name. The transfer of a longer answer ends when it
    // passes the bound (an endless one would otherwise fill memory until the check's time-out), and the check
    // makes no offer.
    static constexpr size_t kMaxManifestBytes = 64 * 1024;

    // Only tests change these: their local server's certificate and a launcher file of their own.
    struct TestSettings {
        std::string caFile;
        std::string launcherPath;
    };

    // baseUrl: an HTTPS address ending in "/"; the manifest and the launcher are found under it.
    explicit LauncherUpdater(const std::string& baseUrl = kDefaultBaseUrl);
    LauncherUpdater(const std::string& baseUrl, const TestSettings& settings);
    // Aborts a transfer in progress, joins the check and waits for a running download to return.
    ~LauncherUpdater();

    LauncherUpdater(const LauncherUpdater&) = delete;
    LauncherUpdater& operator=(const LauncherUpdater&) = delete;

    void checkOnce();
    bool isUpdateAvailable() const { return updateAvailable; }
    LauncherUpdateInfo getUpdateInfo();
    void dismissUpdate();
    // At shut-down, before the download's owner joins it: a transfer in progress aborts at its next
    // progress call and no download starts from now on.
    void abortDownloads() { closing = true; }
    // Downloads, verifies and installs the offered launcher; true when the new file is in place.
    // progress (may be empty) receives the percentage while the file arrives.
    bool downloadUpdate(std::function<void(int)> progress);
    bool isRunning() const { return running; }
    static std::string getCurrentPlatform() { return "linux"; }

    const std::string& getLauncherPath() const { return launcherPath; }
    // SHA-256 of a file as 64 lower-case hexadecimal digits; empty when it cannot be read.
    static std::string calculateFileHash(const std::string& path);

private:
    void checkForUpdates();
    bool downloadFile(const std::string& url, const std::string& path, std::function<void(int)> progress);
    bool install(const std::string& newPath);

    std::string baseUrl;
    std::string launcherPath;
    std::string caFile;
    std::thread checkThread;
    std::atomic<bool> running{false};
    std::atomic<bool> updateAvailable{false};
    // Set once by the destructor: every transfer aborts at its next progress call and no new one
    // starts. Kept apart from `running`, which a download sets again when it begins.
    std::atomic<bool> closing{false};
    std::mutex mutex;
    LauncherUpdateInfo updateInfo;
};

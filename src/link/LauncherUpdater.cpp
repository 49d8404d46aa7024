#include "LauncherUpdater.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "BoundedJson.h"
#include "HttpClient.h"

namespace {

std::string lowerCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Digests are hexadecimal text; a manifest written in upper case names the same file.
bool sameDigest(const std::string& a, const std::string& b) { return lowerCase(a) == lowerCase(b); }

bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string launcherBesideExecutable()
{
    char buffer[1024];
    ssize_t n = readlink("/proc/self/exe", buffer, 1023);
    if (n < 0)
        return {};
    buffer[n] = '\0';
    std::filesystem::path exe(buffer);
    return exe.parent_path().parent_path().string() + "/launcher";
}

} // namespace

LauncherUpdater::LauncherUpdater(const std::string& baseUrl) : LauncherUpdater(baseUrl, TestSettings{}) {}

LauncherUpdater::LauncherUpdater(const std::string& baseUrl, const TestSettings& settings)
    : baseUrl(baseUrl),
      launcherPath(settings.launcherPath.empty() ? launcherBesideExecutable() : settings.launcherPath),
      caFile(settings.caFile)
{
}

LauncherUpdater::~LauncherUpdater()
{
    closing = true;
    running = false;
    if (checkThread.joinable())
        checkThread.join();
    // A download holds the mutex until it returns; its transfer has been aborted by `closing`.
    std::lock_guard lock(mutex);
}

void LauncherUpdater::checkOnce()
{
    if (checkThread.joinable())
        return; // the check runs once per start
    running = true;
    checkThread = std::thread(&LauncherUpdater::checkForUpdates, this);
}

LauncherUpdateInfo LauncherUpdater::getUpdateInfo()
{
    std::lock_guard lock(mutex);
    return updateInfo;
}

void LauncherUpdater::dismissUpdate()
{
    std::lock_guard lock(mutex);
    updateAvailable = false;
}

void LauncherUpdater::checkForUpdates()
{
    HttpClient::Options options;
    options.timeoutMs = 10000;
    options.connectTimeoutMs = 5000;
    options.followRedirects = true;
    options.caFile = caFile;
    options.shouldAbort = [this] { return closing.load(); };
    options.maxBodyBytes = kMaxManifestBytes;

    // Without the executable's own path there is no launcher to compare or replace.
    if (!launcherPath.empty()) {
        const std::string manifestUrl = baseUrl + "manifest-launcher-" + getCurrentPlatform() + ".json";
        HttpClient::Result answer = HttpClient::get(manifestUrl, options);
        if (answer.tooLarge)
            std::cerr << "Error: launcher manifest refused: " << answer.error << std::endl;
        // The status code is not looked at: an error page fails as JSON, a wrong file fails the digest.
        if (answer.ok() && !answer.body.empty() && !closing) {
            try {
                const auto manifest = BoundedJson::parse(answer.body);
                const auto hash = manifest.at("hash").get<std::string>();
                const auto url = manifest.at("url").get<std::string>();
                if (!sameDigest(calculateFileHash(launcherPath), hash)) {
                    std::lock_guard lock(mutex);
                    updateInfo.version = hash.substr(0, 8);
                    updateInfo.hash = hash;
                    updateInfo.downloadUrl = baseUrl + url;
                    updateInfo.valid = true;
                    updateAvailable = true;
                }
            } catch (const BoundedJson::TooDeep& e) {
                // Not a manifest this program wrote: said, but otherwise like any unreadable one.
                std::cerr << "Error: launcher manifest refused: " << e.what() << std::endl;
            } catch (const std::exception&) {
                // A manifest we cannot read makes no offer; the next start checks again.
            }
        }
    }
    // Cleared under the mutex so that a download started on the fresh offer cannot have its own
    // running flag cleared by this check.
    std::lock_guard lock(mutex);
    running = false;
}

std::string LauncherUpdater::calculateFileHash(const std::string& path)
{
    if (path.empty() || !exists(path))
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    char block[8192];
    while (in) {
        in.read(block, sizeof block);
        std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block, static_cast<size_t>(n)) != 1)
            return {};
    }
    if (in.bad())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

bool LauncherUpdater::downloadFile(const std::string& url, const std::string& path, std::function<void(int)> progress)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    HttpClient::Options options;
    options.timeoutMs = 300000;
    options.connectTimeoutMs = 10000;
    options.followRedirects = true;
    options.caFile = caFile;
    options.shouldAbort = [this] { return closing.load(); };
    if (progress)
        options.progress = [&progress](int64_t received, int64_t total) {
            if (total > 0)
                progress(static_cast<int>(received * 100 / total));
        };
    HttpClient::Result result = HttpClient::getToFile(url, file, options);
    // A failed close may have lost the last bytes; the digest would catch it, but say so here.
    bool closed = std::fclose(file) == 0;
    return result.ok() && closed;
}

// Swaps the verified file in. Every failure leaves the launcher that was there before in place and
// returns false, so the operator is never told that an update succeeded when it did not.
bool LauncherUpdater::install(const std::string& newPath)
{
    if (chmod(newPath.c_str(), 0755) != 0)
        return false;
    const std::string oldPath = launcherPath + ".old";
    const bool hadLauncher = exists(launcherPath);
    if (hadLauncher) {
        std::remove(oldPath.c_str());
        if (std::rename(launcherPath.c_str(), oldPath.c_str()) != 0)
            return false;
    }
    if (std::rename(newPath.c_str(), launcherPath.c_str()) != 0) {
        if (hadLauncher)
            std::rename(oldPath.c_str(), launcherPath.c_str());
        return false;
    }
    return true;
}

bool LauncherUpdater::downloadUpdate(std::function<void(int)> progress)
{
    std::lock_guard lock(mutex);
    if (closing || !updateInfo.valid || launcherPath.empty())
        return false;
    running = true;
    struct ClearRunning {
        std::atomic<bool>& flag;
        ~ClearRunning() { flag = false; }
    } clearRunning{running};

    const std::string newPath = launcherPath + ".new";
    if (!downloadFile(updateInfo.downloadUrl, newPath, std::move(progress)) ||
        !sameDigest(calculateFileHash(newPath), updateInfo.hash) || !install(newPath)) {
        std::remove(newPath.c_str());
        return false;
    }
    updateAvailable = false;
    updateInfo.valid = false;
    return true;
}

// The launcher updater against a local HTTPS server: the one check, the download with its digest
// check and the swap of files beside the launcher, and destruction while a transfer hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "HttpTestServer.h"
#include "LauncherUpdater.h"

namespace fs = std::filesystem;
using httptest::json;

namespace {

// Reads in binary to the end of the file. A file that cannot be opened gives an empty string
// instead of an exception, so a missing launcher shows up as a failed comparison with the expected
// text.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The temporary stream is destroyed at the end of the statement,
// so the content is flushed and closed before the caller hashes or serves the file. Folders are
// not created: the parent must exist already.
void writeFile(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

std::string upper(std::string s)
{
    // The parameter is an unsigned char because std::toupper is undefined for negative values
    // other than EOF, which a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

} // namespace

TEST(LauncherUpdaterHash, KnownDigests)
{
    const auto dir = httptest::makeTempDir("kelm-hash-");
    struct Case {
        std::string content, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // many 8 KiB blocks and a partial last one
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The cases share one file, each overwriting the last. One million bytes are 122 blocks of
    // 8192 and a rest of 576, so a hash that dropped or padded the short last read would differ. A
    // failure prints the size, not the content, to keep the output readable.
    for (const auto& c : cases) {
        writeFile(dir / "f", c.content);
        EXPECT_EQ(LauncherUpdater::calculateFileHash((dir / "f").string()), c.digest) << c.content.size();
    }
    // A file that cannot be read gives an empty string, which stays distinct from the digest of an
    // empty file in the first case above.
    EXPECT_EQ(LauncherUpdater::calculateFileHash((dir / "missing").string()), "");
    EXPECT_EQ(LauncherUpdater::calculateFileHash(""), "");
    fs::remove_all(dir);
}

TEST(LauncherUpdaterPath, LauncherLivesInTheParentOfTheExecutablesFolder)
{
    // Built without TestSettings, so the updater has to work out the launcher path itself. No
    // check is started, so there must be no offer yet.
    LauncherUpdater updater("https://127.0.0.1:1/");
    // The first parent_path() gives the executable's folder, the second the folder above it:
    // /a/bin/test leads to /a/launcher.
    const auto exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(updater.getLauncherPath(), exe.parent_path().parent_path().string() + "/launcher");
    EXPECT_FALSE(updater.isUpdateAvailable());
    EXPECT_FALSE(updater.getUpdateInfo().valid);
    EXPECT_EQ(LauncherUpdater::getCurrentPlatform(), "linux");
}

// Gives each test its own server and an install folder below the server's folder, so the server's
// destructor removes everything and no TearDown is needed. The server has to stay the first
// member: the paths after it are built from server.folder(), and members are initialised in order
// of declaration.
class LauncherUpdaterTest : public ::testing::Test {
protected:
    httptest::Server server;
    fs::path installDir = server.folder() / "install";
    fs::path launcher = installDir / "launcher";
    fs::path served = server.folder() / "served-launcher";
    const std::string manifestPath = "/manifest-launcher-linux.json";

    void SetUp() override { fs::create_directories(installDir); }

    // Makes an updater but starts no check. The base address ends in a slash because the
    // manifest's relative url is appended to it. The settings supply the certificate to trust and
    // put the launcher in the test's folder instead of beside the test executable.
    std::unique_ptr<LauncherUpdater> make()
    {
        return std::make_unique<LauncherUpdater>(server.base() + "/",
                                                 LauncherUpdater::TestSettings{server.caFile(), launcher.string()});
    }

    // Polls until the check has ended or the deadline passes. It relies on isRunning() being true
    // by the time checkOnce() returns. The ASSERT needs a void function and leaves only this
    // helper, not the calling test.
    static void waitForCheck(const LauncherUpdater& u)
    {
        const auto end = std::chrono::steady_clock::now() + httptest::kDeadline;
        while (u.isRunning() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_FALSE(u.isRunning()) << "check did not end";
    }

    // Puts a new launcher on the server under /files/launcher and returns its digest.
    std::string serveLauncher(const std::string& content, const std::string& mode = "normal")
    {
        // The server opens this file anew for each request, so the content can be changed between
        // downloads. It goes through a file because a route's "body" is JSON text and cannot carry
        // arbitrary bytes.
        writeFile(served, content);
        server.route("/files/launcher", {{"bodyFile", served.string()}, {"mode", mode}});
        return LauncherUpdater::calculateFileHash(served.string());
    }

    // An updater whose check has run against the given manifest.
    std::unique_ptr<LauncherUpdater> checked(const json& manifest)
    {
        server.route(manifestPath, {{"body", manifest.dump()}});
        auto u = make();
        // The manifest request stays queued in the server's output: a test that wants to look at
        // the download request must first take this one with nextRequest().
        u->checkOnce();
        waitForCheck(*u);
        return u;
    }
};

TEST_F(LauncherUpdaterTest, CheckComparesManifestWithLocalLauncher)
{
    writeFile(launcher, "old launcher");
    const std::string local = LauncherUpdater::calculateFileHash(launcher.string());
    // 56 zeros and 8 letters make 64 characters, the length of a real digest. The leading zeros
    // also make the expected version below easy to recognise.
    const std::string other = std::string(56, '0') + "deadbeef";
    struct Case {
        const char* what;
        std::string body;
        bool offer;
    } cases[] = {
        {"same digest", json{{"hash", local}, {"url", "files/launcher"}}.dump(), false},
        {"same digest in upper case", json{{"hash", upper(local)}, {"url", "files/launcher"}}.dump(), false},
        {"other digest", json{{"hash", other}, {"url", "files/launcher"}, {"extra", 1}}.dump(), true},
        {"no url", json{{"hash", other}}.dump(), false},
        {"hash not a string", json{{"hash", 5}, {"url", "files/launcher"}}.dump(), false},
        {"not an object", "[1,2]", false},
        {"malformed", "{\"hash\": ", false},
        {"empty body", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.route(manifestPath, {{"body", c.body}});
        testing::internal::CaptureStderr();
        auto u = make();
        u->checkOnce();
        waitForCheck(*u);
        EXPECT_EQ(u->isUpdateAvailable(), c.offer);
        const auto info = u->getUpdateInfo();
        EXPECT_EQ(info.valid, c.offer);
        if (c.offer) {
            // The version is the first eight characters of the hash, here all zeros; the
            // "deadbeef" at the end must not appear in it.
            EXPECT_EQ(info.version, "00000000");
            EXPECT_EQ(info.hash, other);
            EXPECT_EQ(info.downloadUrl, server.base() + "/files/launcher");
        }
        // The updater is destroyed before the capture is read, so anything it writes up to its end
        // is included. Even the malformed and empty manifests must leave the error output empty.
        u.reset();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Taking one request per round keeps the queue in step, so each case looks at its own
        // request.
        auto seen = server.nextRequest();
        ASSERT_TRUE(seen);
        EXPECT_EQ((*seen)["method"], "GET");
        EXPECT_EQ((*seen)["path"], manifestPath);
    }
}

// A manifest nested far deeper than any manifest is refused with an error line and makes no offer.
TEST_F(LauncherUpdaterTest, DeeplyNestedManifestIsRefused)
{
    writeFile(launcher, "old launcher");
    const std::string other = std::string(56, '0') + "deadbeef";
    // Hash and url are valid and would make an offer, so only the nesting can prevent it: the
    // outer object and 10,000 arrays make 10,001 levels against a limit of 128.
    const std::string body = "{\"hash\":\"" + other + "\",\"url\":\"files/launcher\",\"x\":" + std::string(10000, '[') +
                             std::string(10000, ']') + "}";
    server.route(manifestPath, {{"body", body}});
    testing::internal::CaptureStderr();
    auto u = make();
    u->checkOnce();
    waitForCheck(*u);
    EXPECT_FALSE(u->isUpdateAvailable());
    EXPECT_FALSE(u->getUpdateInfo().valid);
    u.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: launcher manifest refused: the document is nested more than 128 levels deep\n");
}

// A manifest longer than any manifest is refused once it passes the bound (an endless answer filled 2 GB before the
// check's time-out), even when what it holds would make an offer.
TEST_F(LauncherUpdaterTest, OverlongManifestIsRefused)
{
    writeFile(launcher, "old launcher");
    const std::string other = std::string(56, '0') + "deadbeef";
    const std::string offer = json{{"hash", other}, {"url", "files/launcher"}}.dump();
    // With "normal" the length is announced in a header; with "nolength" it is not, so the bound
    // must also hold by counting the bytes received.
    for (const std::string mode : {"normal", "nolength"}) {
        SCOPED_TRACE(mode);
        // The padding alone is as long as the bound, so the offer in front pushes the body past
        // it. Spaces after a JSON value are legal, so the text would parse if it were read.
        server.route(manifestPath,
                     {{"body", offer + std::string(LauncherUpdater::kMaxManifestBytes, ' ')}, {"mode", mode}});
        testing::internal::CaptureStderr();
        auto u = make();
        u->checkOnce();
        waitForCheck(*u);
        EXPECT_FALSE(u->isUpdateAvailable());
        u.reset();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Error: launcher manifest refused: " + server.base() + manifestPath +
                           ": the answer is longer than " + std::to_string(LauncherUpdater::kMaxManifestBytes) +
                           " bytes\n");
    }
    // At the bound it is read as any other.
    server.route(manifestPath, {{"body", offer + std::string(LauncherUpdater::kMaxManifestBytes - offer.size(), ' ')}});
    // The padding was shortened by the length of the offer, so this body is exactly
    // kMaxManifestBytes long: the bound itself is still allowed.
    auto u = make();
    u->checkOnce();
    waitForCheck(*u);
    EXPECT_TRUE(u->isUpdateAvailable());
}

TEST_F(LauncherUpdaterTest, DismissHidesTheOfferButKeepsItValid)
{
    auto u = checked({{"hash", "ab"}, {"url", "x"}}); // no local launcher: any hash is an offer
    ASSERT_TRUE(u->isUpdateAvailable());
    // A hash shorter than eight characters is used whole as the version.
    EXPECT_EQ(u->getUpdateInfo().version, "ab");
    u->dismissUpdate();
    EXPECT_FALSE(u->isUpdateAvailable());
    EXPECT_TRUE(u->getUpdateInfo().valid);
}

TEST_F(LauncherUpdaterTest, InstallKeepsPreviousLauncherAsOld)
{
    // The files should move along by one: the download becomes "launcher", the present launcher
    // becomes "launcher.old", and the "older launcher" already there is overwritten.
    writeFile(launcher, "old launcher");
    writeFile(installDir / "launcher.old", "older launcher");
    // Since 7 is odd, i * 7 runs through all 256 byte values before repeating, so zero bytes and
    // line ends are covered. Any text-mode or C-string handling on the way would damage the
    // content.
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const std::string digest = serveLauncher(content);
    // An upper-case manifest digest names the same file.
    auto u = checked({{"hash", upper(digest)}, {"url", "files/launcher"}});
    ASSERT_TRUE(u->isUpdateAvailable());

    std::vector<int> progress;
    EXPECT_TRUE(u->downloadUpdate([&](int p) { progress.push_back(p); }));
    EXPECT_EQ(readFile(launcher), content);
    EXPECT_EQ(readFile(installDir / "launcher.old"), "old launcher");
    EXPECT_FALSE(fs::exists(installDir / "launcher.new"));
    struct stat st {};
    ASSERT_EQ(stat(launcher.c_str(), &st), 0);
    // HTTP carries no file mode, so the updater must make the file executable itself. The mask
    // drops the file-type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(u->isUpdateAvailable());
    // Unlike a dismissal, an installation clears the offer itself, not just its visibility.
    EXPECT_FALSE(u->getUpdateInfo().valid);
    EXPECT_FALSE(u->isRunning());

    // This must be an ASSERT: front() and back() below are undefined on an empty vector. The
    // percentages may repeat but must not fall.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);

    // The offer is used up: a second call does nothing.
    EXPECT_FALSE(u->downloadUpdate({}));
}

TEST_F(LauncherUpdaterTest, FirstInstallMakesNoOldFileAndUnknownLengthGivesNoProgress)
{
    const std::string digest = serveLauncher("first launcher", "nolength");
    auto u = checked({{"hash", digest}, {"url", "files/launcher"}});
    ASSERT_TRUE(u->isUpdateAvailable());
    int calls = 0;
    EXPECT_TRUE(u->downloadUpdate([&](int) { ++calls; }));
    // Without a Content-Length there is no total to work out a percentage from, so the callback is
    // never called, yet the download succeeds.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(readFile(launcher), "first launcher");
    EXPECT_FALSE(fs::exists(installDir / "launcher.old"));
}

// Every failure leaves the installed launcher as it was, removes the partial file and keeps the offer
// for another try.
TEST_F(LauncherUpdaterTest, FailedDownloadsLeaveTheLauncherAlone)
{
    // The digest is the true one for the served file, so in the cut case the offer itself is right
    // and the fault lies in the transfer, which delivers 25,000 of 50,000 bytes. Only the first
    // case offers a wrong digest for a file that arrives whole.
    const std::string newContent(50000, 'n');
    writeFile(served, newContent);
    const std::string digest = LauncherUpdater::calculateFileHash(served.string());
    struct Case {
        const char* what;
        json route;
        std::string offeredDigest;
    } cases[] = {
        {"digest differs", {{"bodyFile", served.string()}}, std::string(64, 'f')},
        {"connection cut mid-file", {{"bodyFile", served.string()}, {"mode", "truncate"}}, digest},
        {"error page", {{"status", 404}, {"body", "not here"}}, digest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(launcher, "old launcher");
        server.route("/files/launcher", c.route);
        auto u = checked({{"hash", c.offeredDigest}, {"url", "files/launcher"}});
        ASSERT_TRUE(u->isUpdateAvailable());
        EXPECT_FALSE(u->downloadUpdate({}));
        EXPECT_EQ(readFile(launcher), "old launcher");
        EXPECT_FALSE(fs::exists(installDir / "launcher.new"));
        // No ".old" file may appear, which shows that the installed launcher is not moved aside
        // before the download has proved good.
        EXPECT_FALSE(fs::exists(installDir / "launcher.old"));
        EXPECT_TRUE(u->isUpdateAvailable());
        EXPECT_TRUE(u->getUpdateInfo().valid);
        EXPECT_FALSE(u->isRunning());
    }
}

// When the old launcher cannot be moved aside (here a folder sits at its ".old" name), the update
// fails and the launcher stays where it was.
TEST_F(LauncherUpdaterTest, FailedSwapIsReportedAndKeepsTheLauncher)
{
    writeFile(launcher, "old launcher");
    // The inner folder keeps "launcher.old" from being empty, so neither renaming a file onto it
    // nor a plain remove can succeed. The download and its digest are good, which leaves the swap
    // as the only step to fail.
    fs::create_directories(installDir / "launcher.old" / "blocker");
    const std::string digest = serveLauncher("new launcher");
    auto u = checked({{"hash", digest}, {"url", "files/launcher"}});
    ASSERT_TRUE(u->isUpdateAvailable());
    EXPECT_FALSE(u->downloadUpdate({}));
    EXPECT_EQ(readFile(launcher), "old launcher");
    EXPECT_FALSE(fs::exists(installDir / "launcher.new"));
    EXPECT_TRUE(u->isUpdateAvailable());
}

TEST_F(LauncherUpdaterTest, DownloadWithoutOfferFails)
{
    // No check has run, so there is no offer to download.
    auto u = make();
    EXPECT_FALSE(u->downloadUpdate({}));
    EXPECT_FALSE(fs::exists(installDir / "launcher.new"));
}

TEST_F(LauncherUpdaterTest, DestroyingDuringHangingCheckReturns)
{
    server.route(manifestPath, {{"mode", "hang"}});
    auto u = make();
    u->checkOnce();
    // Waiting for the request makes sure the transfer is under way when the updater is destroyed.
    // The server would sleep for an hour, so finishing within the deadline means the transfer was
    // aborted.
    ASSERT_TRUE(server.nextRequest());
    auto done = std::async(std::launch::async, [&] { u.reset(); });
    ASSERT_EQ(done.wait_for(httptest::kDeadline), std::future_status::ready);
}

// The download runs on a thread the updater does not own; destruction aborts its transfer and waits
// until it has returned, so that thread never touches a released updater.
TEST_F(LauncherUpdaterTest, DestroyingDuringStalledDownloadWaitsForIt)
{
    writeFile(launcher, "old launcher");
    // In "stall" mode the server sends 50,000 of the 100,000 bytes and then goes quiet, so the
    // download is stuck with a partial file on disk.
    const std::string digest = serveLauncher(std::string(100000, 'n'), "stall");
    auto u = checked({{"hash", digest}, {"url", "files/launcher"}});
    ASSERT_TRUE(u->isUpdateAvailable());
    server.nextRequest(); // the manifest

    LauncherUpdater* updater = u.get(); // the download thread holds a plain pointer, as the interface does
    // The lambda copies the pointer instead of capturing u, because reset() below changes u on
    // another thread while this one runs.
    auto download = std::async(std::launch::async, [updater] { return updater->downloadUpdate({}); });
    // Destruction may start only once the server has seen the download request; earlier, the other
    // thread might not have entered downloadUpdate() yet and would call it on a destroyed updater.
    auto seen = server.nextRequest();
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["path"], "/files/launcher");
    auto destroyed = std::async(std::launch::async, [&] { u.reset(); });
    ASSERT_EQ(destroyed.wait_for(httptest::kDeadline), std::future_status::ready);
    ASSERT_EQ(download.wait_for(httptest::kDeadline), std::future_status::ready);
    // An aborted download counts as a failure like the others: it returns false, leaves the
    // launcher alone and removes the partial file.
    EXPECT_FALSE(download.get());
    EXPECT_EQ(readFile(launcher), "old launcher");
    EXPECT_FALSE(fs::exists(installDir / "launcher.new"));
}

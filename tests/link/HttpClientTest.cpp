// The transfer helper against a local HTTPS server: what goes out, what comes back, and that a dead or
// untrusted server ends a transfer instead of hanging it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "HttpClient.h"
#include "HttpTestServer.h"

namespace {

HttpClient::Options trusting(const httptest::Server& server)
{
    HttpClient::Options o;
    o.caFile = server.caFile();
    o.connectTimeoutMs = 5000;
    o.timeoutMs = 10000;
    return o;
}

// A local port that nothing listens on.
int closedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

TEST(HttpClient, PostSendsBodyAndHeaderAndReturnsAnswer)
{
    httptest::Server server;
    server.route("/echo", {{"status", 201}, {"body", "[1,2]"}});
    auto r = HttpClient::post(server.url("/echo"), "id=0", {"Content-Type: application/x-www-form-urlencoded"},
                              trusting(server));
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "[1,2]");
    auto seen = server.nextRequest();
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["method"], "POST");
    EXPECT_EQ((*seen)["body"], "id=0");
    EXPECT_EQ((*seen)["contentType"], "application/x-www-form-urlencoded");
}

TEST(HttpClient, StatusErrorsAreAnswersNotTransferFailures)
{
    httptest::Server server;
    server.route("/broken", {{"status", 500}, {"body", "oops"}});
    auto r = HttpClient::get(server.url("/broken"), trusting(server));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "oops");
}

TEST(HttpClient, UntrustedCertificateIsRefused)
{
    httptest::Server server;
    server.route("/x", {{"body", "secret"}});
    HttpClient::Options o = trusting(server);
    o.caFile.clear(); // the system store does not know the test certificate
    auto r = HttpClient::get(server.url("/x"), o);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_NE(r.error.find("127.0.0.1"), std::string::npos) << r.error; // errors name the address
}

TEST(HttpClient, RefusedConnectionFails)
{
    auto r = HttpClient::get("https://127.0.0.1:" + std::to_string(closedPort()) + "/", HttpClient::Options{});
    EXPECT_EQ(r.code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(r.status, 0);
}

TEST(HttpClient, SilentServerTimesOut)
{
    httptest::Server server;
    server.route("/hang", {{"mode", "hang"}});
    HttpClient::Options o = trusting(server);
    o.timeoutMs = 300;
    auto r = HttpClient::post(server.url("/hang"), "id=0", {}, o);
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(r.status, 0);
}

// The abort hook is polled even while no byte moves, so an owner can end a transfer to a silent
// server without waiting for its time-out.
TEST(HttpClient, AbortHookEndsAnIdleTransfer)
{
    httptest::Server server;
    server.route("/hang", {{"mode", "hang"}});
    HttpClient::Options o = trusting(server);
    o.timeoutMs = 0; // no time-out at all: only the hook can end it
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    o.shouldAbort = [&] {
        ++polls;
        return stop.load();
    };
    std::thread request([&] {
        auto r = HttpClient::get(server.url("/hang"), o);
        EXPECT_EQ(r.code, CURLE_ABORTED_BY_CALLBACK);
    });
    ASSERT_TRUE(server.nextRequest());
    stop = true;
    request.join();
    EXPECT_GT(polls.load(), 0);
}

TEST(HttpClient, GetToFileWritesTheBodyAndReportsATruncatedOne)
{
    httptest::Server server;
    std::string payload(100000, 'k');
    server.route("/whole", {{"body", payload}});
    server.route("/cut", {{"body", payload}, {"mode", "truncate"}});
    const auto path = server.folder() / "out.bin";

    FILE* f = std::fopen(path.c_str(), "wb");
    auto r = HttpClient::getToFile(server.url("/whole"), f, trusting(server));
    std::fclose(f);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(std::filesystem::file_size(path), payload.size());

    f = std::fopen(path.c_str(), "wb");
    r = HttpClient::getToFile(server.url("/cut"), f, trusting(server));
    std::fclose(f);
    EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
}

#pragma once
// A local HTTPS server for the transfer tests: a small python3 script started by the test, with a
// self-signed certificate made by the openssl command when the first server starts. Answers are
// scripted per path through a routes file that the server rereads on every request, so a test can
// change them while a client keeps asking. Every request is reported on the script's standard output
// as one JSON line; nextRequest() waits for the next one with a deadline, so tests synchronise on what
// the server saw instead of sleeping.
//
// A route is a JSON object, or an array of them used in turn (the last one repeats):
//   "status"   HTTP status (200)
//   "body"     text to send, or "bodyFile" a file whose bytes are sent
//   "mode"     "normal"; "hang" (never answers); "nolength" (no Content-Length, ends by closing);
//              "truncate" (announces the whole body, sends half, closes);
//              "stall" (announces the whole body, sends half, then never sends more)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

extern char** environ;

namespace httptest {

using namespace std::chrono_literals;
using nlohmann::json;
constexpr auto kDeadline = 15s; // only reached when something is broken
// Starting python3 and importing ssl and http.server takes a fraction of a second on a quiet machine, but
// over 15 s on a loaded one when python3 is a version manager's shim that starts several processes first.
constexpr auto kStartDeadline = 120s;

inline const char* kServerScript = R"PY(
import json, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, routes_path = sys.argv[1], sys.argv[2], sys.argv[3]
counts = {}
lock = threading.Lock()

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length).decode('utf-8', 'replace') if length else ''
        with lock:
            print(json.dumps({'method': self.command, 'path': self.path, 'body': body,
                              'contentType': self.headers.get('Content-Type')}), flush=True)
            with open(routes_path) as f:
                routes = json.load(f)
            route = routes.get(self.path)
            if isinstance(route, list):
                n = counts.get(self.path, 0)
                counts[self.path] = n + 1
                route = route[min(n, len(route) - 1)]
        if route is None:
            route = {'status': 404, 'body': 'not found'}
        mode = route.get('mode', 'normal')
        if mode == 'hang':
            time.sleep(3600)
            return
        if 'bodyFile' in route:
            with open(route['bodyFile'], 'rb') as f:
                data = f.read()
        else:
            data = route.get('body', '').encode('utf-8')
        self.send_response(route.get('status', 200))
        if mode != 'nolength':
            self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        if mode in ('truncate', 'stall'):
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            if mode == 'stall':
                time.sleep(3600)
            return
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer

server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print('PORT %d' % server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Runs a shell command; true when it exits with status 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::filesystem::path makeTempDir(const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp " + pattern);
    return pattern;
}

// One certificate for the whole test program; made on first use, removed at exit.
struct Certificate {
    std::filesystem::path dir, cert, key;
    Certificate()
    {
        dir = makeTempDir("kelm-cert-");
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                                " -keyout '" +
                                key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
        if (!run(cmd))
            throw std::runtime_error("openssl could not make a test certificate in " + dir.string());
    }
    ~Certificate()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static const Certificate& get()
    {
        static Certificate c;
        return c;
    }
};

class Server {
public:
    explicit Server(bool tls = true) : dir(makeTempDir("kelm-http-")), tls(tls)
    {
        routesPath = dir / "routes.json";
        writeRoutes();
        const auto script = dir / "server.py";
        std::ofstream(script) << kServerScript;

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const auto& c = Certificate::get();
        std::string certArg = tls ? c.cert.string() : "", keyArg = tls ? c.key.string() : "";
        std::string scriptArg = script.string(), routesArg = routesPath.string();
        char* argv[] = {const_cast<char*>("python3"),
                        const_cast<char*>("-u"),
                        scriptArg.data(),
                        certArg.data(),
                        keyArg.data(),
                        routesArg.data(),
                        nullptr};
        int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start python3");
        readFd = out[0];
        auto first = readLine(kStartDeadline);
        if (!first || first->rfind("PORT ", 0) != 0)
            throw std::runtime_error("test server did not start");
        port = std::stoi(first->substr(5));
    }

    ~Server()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (readFd >= 0)
            close(readFd);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string base() const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port); }
    std::string url(const std::string& path) const { return base() + path; }
    std::string caFile() const { return tls ? Certificate::get().cert.string() : ""; }
    const std::filesystem::path& folder() const { return dir; }

    // Sets the answer for a path; takes effect with the next request.
    void route(const std::string& path, json answer)
    {
        routes[path] = std::move(answer);
        writeRoutes();
    }

    // The next request the server received, or nothing when none came within the time given.
    std::optional<json> nextRequest(std::chrono::milliseconds within = kDeadline)
    {
        auto line = readLine(within);
        if (!line)
            return std::nullopt;
        return json::parse(*line);
    }

private:
    void writeRoutes()
    {
        // Written beside and renamed, so the server never reads half a file.
        const auto tmp = dir / "routes.tmp";
        std::ofstream(tmp) << routes.dump();
        std::filesystem::rename(tmp, routesPath);
    }

    std::optional<std::string> readLine(std::chrono::milliseconds within)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            if (auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() < 0)
                return std::nullopt;
            pollfd p{readFd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) != 1)
                return std::nullopt;
            char buf[4096];
            ssize_t n = read(readFd, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            pending.append(buf, static_cast<size_t>(n));
        }
    }

    std::filesystem::path dir, routesPath;
    bool tls;
    json routes = json::object();
    pid_t pid = -1;
    int readFd = -1;
    int port = 0;
    std::string pending;
};

} // namespace httptest

#pragma once
// A program of tools/ (record_server, serial_feed) started as a child process for a test; its
// standard output is read line by line with a deadline. Destroying it ends the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

class ToolProcess {
public:
    ToolProcess(const std::string& tool, std::vector<std::string> args)
    {
        const std::string path = std::string(KELM_BINARY_DIR) + "/tools/" + tool;
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
    }
    ~ToolProcess()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
    ToolProcess(const ToolProcess&) = delete;
    bool started() const { return pid > 0; }
    ToolProcess& operator=(const ToolProcess&) = delete;

    // The next line of output, or "" at the deadline or the end of the output.
    std::string readLine(std::chrono::milliseconds within = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            const size_t nl = buffered.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out, POLLIN, 0};
            if (out < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
                return "";
            char buf[512];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                return "";
            buffered.append(buf, static_cast<size_t>(n));
        }
    }

    // The port of record_server's first line "listening on P", or "".
    std::string listeningPort(std::chrono::milliseconds within = std::chrono::seconds(10))
    {
        const std::string line = readLine(within);
        return line.rfind("listening on ", 0) == 0 ? line.substr(13) : "";
    }

    void sendSignal(int number)
    {
        if (pid > 0)
            kill(pid, number);
    }

    // Waits for the child to end; its exit status, or -1 when it did not exit normally.
    int exitStatus()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    int out = -1;
    std::string buffered;
};

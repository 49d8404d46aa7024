#pragma once
// The few HTTP(S) transfers the program makes (lap times, launcher manifest and download) go through
// libcurl's easy interface here, one fresh handle per transfer. Nothing is thrown: every outcome,
// including a refused connection or a time-out, comes back in the Result.
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class HttpClient {
public:
    struct Options {
        long connectTimeoutMs = 0; // 0 leaves libcurl's default
        long timeoutMs = 0;        // whole transfer; 0 means none
        bool followRedirects = false;
        // An extra trust anchor in PEM form; empty uses the system's certificate store. Only tests set
        // it, for the self-signed certificate of their local server.
        std::string caFile;
        // Polled by libcurl during the transfer (at least about once a second, even while no byte
        // moves); returning true aborts it with CURLE_ABORTED_BY_CALLBACK.
        std::function<bool()> shouldAbort;
        // Bytes received so far and the announced total (0 while the server has not said).
        std::function<void(int64_t received, int64_t total)> progress;
        // Longest body kept in memory; a longer one ends the transfer (CURLE_WRITE_ERROR, tooLarge set).
        // 0 means no bound. Transfers written to a file ignore it.
        size_t maxBodyBytes = 0;
    };

    struct Result {
        CURLcode code = CURLE_FAILED_INIT;
        long status = 0;  // HTTP status; 0 when no answer arrived
        std::string body; // empty for transfers written to a file
        std::string error;
        bool tooLarge = false; // the body passed Options::maxBodyBytes; what arrived before is dropped

        bool ok() const { return code == CURLE_OK; }
    };

    static Result post(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                       const Options& options);
    static Result get(const std::string& url, const Options& options);
    // Writes the body to an open file; a short write ends the transfer with CURLE_WRITE_ERROR.
    static Result getToFile(const std::string& url, FILE* file, const Options& options);
};

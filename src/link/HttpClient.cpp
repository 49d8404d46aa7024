/*
 * Runs blocking HTTP transfers through libcurl. The three public calls differ only in what they
 * pass to perform(), which creates a handle for the one transfer, sets the options, runs it and
 * fills in the result. The answer goes either into the result's body or into the caller's file,
 * through write callbacks that curl calls during the transfer. Another callback reports progress
 * and lets the caller abort.
 */
#include "HttpClient.h"

#include <memory>
#include <string>
#include <mutex>

namespace {

// curl_global_init is not safe to run on several threads at once, and the fetcher and the updater
// start their first transfers on threads of their own.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodyTarget {
    HttpClient::Result* result;
    size_t limit; // 0: none
};

size_t writeToString(char* data, size_t size, size_t count, void* target)
{
    auto* t = static_cast<BodyTarget*>(target);
    const size_t n = size * count;
    std::string& body = t->result->body;
    // Checked before the bytes are kept, so a hostile server can never make the body grow past the limit.
    if (t->limit > 0 && n > t->limit - body.size()) {
        // Taking fewer bytes than offered makes curl end the transfer with a write error; the flag
        // lets perform() tell this case from others. With a limit of 100 and 90 bytes kept, a
        // block of 11 is refused and one of 10 still fits.
        t->result->tooLarge = true;
        return 0;
    }
    body.append(data, n);
    return n;
}

size_t writeToFile(char* data, size_t size, size_t count, void* file)
{
    // curl counts bytes; anything short of the full block is a write error for it.
    return std::fwrite(data, 1, size * count, static_cast<FILE*>(file));
}

// Called by curl on the thread that runs the transfer. A result other than 0 aborts it, so an
// abort request is looked at before progress is reported.
int onProgress(void* context, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    const auto* options = static_cast<const HttpClient::Options*>(context);
    if (options->shouldAbort && options->shouldAbort())
        return 1;
    if (options->progress)
        options->progress(dlnow, dltotal);
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

HttpClient::Result perform(const std::string& url, const HttpClient::Options& options, const std::string* postBody,
                           const std::vector<std::string>* headers, FILE* file)
{
    initialiseOnce();
    HttpClient::Result result;
    // Owning the handle here frees it on the early returns too.
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "cannot create a transfer handle for " + url;
        return result;
    }
    // Starts out empty, so that an error for which curl writes no text can be recognised below and
    // described by curl_easy_strerror instead.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    BodyTarget bodyTarget{&result, options.maxBodyBytes};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // Transfers run on worker threads; without this a time-out during name resolution may use signals.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A value of 0 or less leaves curl's own default in force.
    if (options.connectTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    if (options.timeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    if (options.followRedirects)
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    if (!options.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());

    if (file) {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToFile);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, file);
    } else {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToString);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &bodyTarget);
    }
    if (options.shouldAbort || options.progress) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &options);
        // curl leaves its progress callback uncalled unless this option is set to 0.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    std::unique_ptr<curl_slist, ListDeleter> headerList;
    if (headers) {
        for (const auto& h : *headers) {
            curl_slist* next = curl_slist_append(headerList.get(), h.c_str());
            if (!next) {
                result.error = "cannot build the request headers for " + url;
                return result;
            }
            // The append returns the head of the list, which is the old pointer from the second
            // header on. Without the release, reset() would free the list it is meant to keep.
            // When the append fails, headerList still owns the earlier entries and frees them.
            headerList.release();
            headerList.reset(next);
        }
        if (headerList)
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    }
    if (postBody) {
        // With the size given, curl does not look for a terminating zero, so a body with zero
        // bytes in it is sent whole. curl keeps only the pointer to the body, which must stay
        // valid until the transfer ends.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->c_str());
    }

    result.code = curl_easy_perform(c);
    // An HTTP error such as 404 still leaves code at CURLE_OK, so callers have to look at status
    // as well.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    // Tested first because code then holds only curl's general write error. The part already
    // received is dropped, so no cut-off body reaches the caller.
    if (result.tooLarge) {
        result.body.clear();
        result.body.shrink_to_fit();
        result.error = url + ": the answer is longer than " + std::to_string(options.maxBodyBytes) + " bytes";
    } else if (result.code != CURLE_OK)
        result.error = url + ": " + (errorBuffer[0] ? errorBuffer : curl_easy_strerror(result.code));
    return result;
}

} // namespace

HttpClient::Result HttpClient::post(const std::string& url, const std::string& body,
                                    const std::vector<std::string>& headers, const Options& options)
{
    return perform(url, options, &body, &headers, nullptr);
}

HttpClient::Result HttpClient::get(const std::string& url, const Options& options)
{
    // Without a post body curl keeps its default method, GET.
    return perform(url, options, nullptr, nullptr, nullptr);
}

HttpClient::Result HttpClient::getToFile(const std::string& url, FILE* file, const Options& options)
{
    if (!file) {
        Result r;
        r.error = "no file to write " + url + " into";
        return r;
    }
    return perform(url, options, nullptr, nullptr, file);
}

#pragma once

// Blocking HTTP(S) downloads over libcurl, for the cloud updater's worker
// thread. Deliberately narrow: one GET, the body handed to a sink piece by
// piece, and a stop flag that ends the transfer promptly.
//
// What every transfer gets, whatever the caller asks:
//   - http and https only, also for redirects (at most `maxRedirects`);
//   - TLS certificates and host names verified;
//   - the proxy variables of the environment (http_proxy, https_proxy,
//     all_proxy, no_proxy) honoured, as libcurl reads them;
//   - a connect time-out, a stall limit (less than 1 byte/s for
//     `stallSeconds` ends the transfer) and an overall deadline (a server
//     that trickles a byte a second is given up after `totalSeconds`);
//   - a body limit: a larger declared length is refused before the body
//     comes, a longer body is cut off when it passes the limit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct HttpLimits {
    long connectTimeoutSeconds = 15;
    long stallSeconds = 30;
    // The whole transfer, redirects included: 64 MB at 110 KB/s.
    long totalSeconds = 600;
    long maxRedirects = 5;
    std::uint64_t maxBodyBytes = 64ull << 20;
};

// What a server said identifies a body ("ETag", "Last-Modified"), for asking
// it later whether the body changed. Values the server sent with control
// characters or beyond 1024 bytes are left out.
struct HttpValidators {
    std::string etag;
    std::string lastModified;
    bool Empty() const { return etag.empty() && lastModified.empty(); }
};

enum class HttpOutcome {
    Complete,    // the whole body arrived with a 2xx status
    NotModified, // asked only if changed: the server says it did not (304)
    HttpStatus,  // the server answered with a status outside 200..299
    TooLarge,    // declared or actual body beyond maxBodyBytes
    SinkFailed,  // the sink refused a piece (for example a full disk)
    Stopped,     // the stop flag was raised
    Failed,      // anything else: address, protocol, DNS, TLS, time-out, cut connection
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::Failed;
    long status = 0;           // status of the last response, 0 when none came
    std::uint64_t bytes = 0;   // body bytes handed to the sink
    std::string message;       // one line for a log, empty when Complete
    HttpValidators validators; // of the last response

    bool Ok() const { return outcome == HttpOutcome::Complete; }
};

// Receives the body piece by piece; false aborts the transfer (SinkFailed).
using HttpBodySink = std::function<bool(const char* data, std::size_t size)>;

// Fetches `url` with `userAgent`. `stop` may be null; when it becomes true the
// call returns within about 50 ms, also while the server sends nothing.
// Bodies of non-2xx answers are never handed to the sink. With
// `onlyIfChanged` the request asks for the body only when it differs from
// the one those validators came with (If-None-Match, If-Modified-Since).
HttpResult HttpGet(const std::string& url, const std::string& userAgent, const HttpLimits& limits,
                   const HttpBodySink& sink, const std::atomic<bool>* stop,
                   const HttpValidators* onlyIfChanged = nullptr);

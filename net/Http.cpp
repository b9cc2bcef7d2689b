/*
 * Runs one blocking GET by driving a libcurl easy handle through the multi interface. HttpGet
 * keeps a Transfer on its stack and passes its address to the header, body and progress callbacks,
 * which libcurl calls on the same thread from within curl_multi_perform. They note validators,
 * byte count and the reason for a refusal there. After the loop HttpGet merges its own stop and
 * deadline flags, libcurl's result code and those notes into one outcome.
 */
#include "net/Http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

// Longest wait for network activity before the stop flag is looked at again.
constexpr int kStopPollMilliseconds = 50;

// State of one request, shared by HttpGet and its callbacks. The pointers are borrowed from
// HttpGet and its caller and have to stay valid until the transfer is over.
struct Transfer {
    CURL* easy = nullptr;
    const HttpBodySink* sink = nullptr;
    const std::atomic<bool>* stop = nullptr;
    // 0 switches the limit off.
    std::uint64_t maxBodyBytes = 0;
    std::uint64_t bytes = 0;
    // Why the write callback refused a piece, when it did.
    HttpOutcome refusal = HttpOutcome::Complete;
    long refusedStatus = 0;
    HttpValidators validators; // of the response being received
};

// Longest validator kept, bytes; real ones are a few dozen.
constexpr std::size_t kMaxValidatorBytes = 1024;

// Only `text` is lowered, and only its ASCII letters, so `prefix` has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A header's value without the blanks around it, or empty when it holds a
// control character (it could not be sent back in a header) or is too long.
std::string HeaderValue(std::string_view line, std::size_t nameLength)
{
    std::string_view value = line.substr(nameLength);
    // libcurl hands over the line with its CR LF; left in place, these would fail the
    // control-character test below and empty the value.
    while (!value.empty()
           && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    if (value.size() > kMaxValidatorBytes)
        return {};
    // As unsigned char, bytes from 0x80 up stay above 0x20 instead of turning negative. A tab
    // inside the value still empties it.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F)
            return {};
    }
    return std::string(value);
}

// One header line of any response (redirects too): a status line starts a
// new response, whose validators replace the last one's.
size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    // The data has no terminating null, so the length comes from the arguments.
    const std::string_view line(data, size * count);
    if (StartsWithNoCase(line, "http/"))
        transfer->validators = HttpValidators();
    else if (StartsWithNoCase(line, "etag:"))
        transfer->validators.etag = HeaderValue(line, 5);
    else if (StartsWithNoCase(line, "last-modified:"))
        transfer->validators.lastModified = HeaderValue(line, 14);
    // Any other return value would make libcurl fail the transfer.
    return size * count;
}

// A null flag counts as not raised. Relaxed order is enough while the flag alone is read and no
// other data is handed over with it.
bool StopRequested(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Returning less than the given length makes libcurl end with CURLE_WRITE_ERROR, whatever the
// cause. Each refusal therefore notes its reason in the Transfer before returning 0.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        // An error page is not the file asked for; stop reading it.
        transfer->refusal = HttpOutcome::HttpStatus;
        transfer->refusedStatus = status;
        return 0;
    }
    // Tested before the sink sees the piece, so the sink gets no byte past the limit. With a limit
    // of 100 and 90 bytes stored, a piece of 10 passes and one of 11 is refused whole.
    if (transfer->maxBodyBytes && transfer->bytes + length > transfer->maxBodyBytes) {
        transfer->refusal = HttpOutcome::TooLarge;
        return 0;
    }
    if (!(*transfer->sink)(data, length)) {
        transfer->refusal = HttpOutcome::SinkFailed;
        return 0;
    }
    transfer->bytes += length;
    return length;
}

// A nonzero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which HttpGet reports as
// Stopped.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return StopRequested(static_cast<Transfer*>(user)->stop) ? 1 : 0;
}

void GlobalInit()
{
    // The global set-up has to be complete before a handle is made; call_once also holds back a
    // second thread until the first has finished it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCloser {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCloser {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string MegabytesText(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

} // namespace

HttpResult HttpGet(const std::string& url, const std::string& userAgent, const HttpLimits& limits,
                   const HttpBodySink& sink, const std::atomic<bool>* stop, const HttpValidators* onlyIfChanged)
{
    GlobalInit();
    HttpResult result;
    std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiCloser> multi(curl_multi_init());
    if (!easy || !multi) {
        result.message = "libcurl could not be initialised";
        return result;
    }
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = &sink;
    transfer.stop = stop;
    transfer.maxBodyBytes = limits.maxBodyBytes;
    // Starts empty, so that the failure branch below can tell whether libcurl wrote a detailed
    // text or the general one for the code is needed.
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Acts on a declared length only; a body that comes without one is measured piece by piece in
    // WriteBody.
    if (limits.maxBodyBytes)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    std::unique_ptr<curl_slist, HeaderListCloser> headers;
    if (onlyIfChanged) {
        // curl_slist_append copies the text, so the temporary strings may go at once. The list
        // itself is still read during the transfer, which is why `headers` holds it. With both
        // validators empty it stays null and a plain request goes out.
        curl_slist* list = nullptr;
        if (!onlyIfChanged->etag.empty())
            list = curl_slist_append(list, ("If-None-Match: " + onlyIfChanged->etag).c_str());
        if (!onlyIfChanged->lastModified.empty())
            list = curl_slist_append(list, ("If-Modified-Since: " + onlyIfChanged->lastModified).c_str());
        headers.reset(list);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    }

    // The multi interface so the stop flag is seen between short waits even
    // while the server sends nothing (the easy interface's progress callback
    // may then come only once a second).
    curl_multi_add_handle(multi.get(), e);
    bool stopped = false;
    bool pastDeadline = false;
    CURLcode code = CURLE_OK;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.totalSeconds);
    for (;;) {
        int running = 0;
        const CURLMcode step = curl_multi_perform(multi.get(), &running);
        if (step != CURLM_OK) {
            result.message = curl_multi_strerror(step);
            curl_multi_remove_handle(multi.get(), e);
            return result;
        }
        // Looked at before the stop flag, so a transfer that ends in this very step keeps its own
        // result.
        if (!running)
            break;
        if (StopRequested(stop)) {
            stopped = true;
            break;
        }
        if (limits.totalSeconds > 0 && std::chrono::steady_clock::now() >= deadline) {
            pastDeadline = true;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, kStopPollMilliseconds, nullptr);
    }
    if (!stopped && !pastDeadline) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e)
                code = message->data.result;
        }
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
    curl_multi_remove_handle(multi.get(), e);
    result.bytes = transfer.bytes;
    result.validators = transfer.validators;

    // The loop's own flags come first: after a stop or a passed deadline `code` is still CURLE_OK,
    // and a half-received body with status 200 would otherwise end up as Complete.
    if (pastDeadline) {
        result.outcome = HttpOutcome::Failed;
        result.message = "gave up after " + std::to_string(limits.totalSeconds) + " s with "
                         + std::to_string(transfer.bytes) + " bytes received";
    } else if (stopped || code == CURLE_ABORTED_BY_CALLBACK) {
        result.outcome = HttpOutcome::Stopped;
        result.message = "stopped";
    } else if (code == CURLE_WRITE_ERROR && transfer.refusal != HttpOutcome::Complete) {
        result.outcome = transfer.refusal;
        if (transfer.refusal == HttpOutcome::HttpStatus) {
            result.status = transfer.refusedStatus;
            result.message = "HTTP status " + std::to_string(transfer.refusedStatus);
        } else if (transfer.refusal == HttpOutcome::TooLarge) {
            result.message = "the body is larger than " + MegabytesText(limits.maxBodyBytes);
        } else {
            result.message = "the body could not be stored";
        }
    } else if (code == CURLE_FILESIZE_EXCEEDED) {
        result.outcome = HttpOutcome::TooLarge;
        result.message = "the declared length is larger than " + MegabytesText(limits.maxBodyBytes);
    } else if (code != CURLE_OK) {
        result.outcome = HttpOutcome::Failed;
        result.message = errorText[0] ? errorText : curl_easy_strerror(code);
    } else if (onlyIfChanged && result.status == 304) {
        // Has to come before the general status test, as 304 lies outside 200..299. A 304 nobody
        // asked for falls through to HttpStatus.
        result.outcome = HttpOutcome::NotModified;
        result.message = "not modified";
    } else if (result.status < 200 || result.status > 299) {
        // Reached by error answers without a body, for which WriteBody was not called to refuse
        // them.
        result.outcome = HttpOutcome::HttpStatus;
        result.message = "HTTP status " + std::to_string(result.status);
    } else {
        result.outcome = HttpOutcome::Complete;
    }
    return result;
}

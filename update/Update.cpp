/*
 * Looks for a newer release in an appcast feed and hands the outcome to a presenter callback.
 * CheckIfDue and CheckWithUi both lead to Start, which runs one worker thread at a time; Run on
 * that thread fetches the feed, ParseAppcast picks the highest version and CompareVersions sets it
 * against the current one. The feed is read by searching its text for tags, not by building an XML
 * tree. lock_ guards starting and joining the worker, while running_ and stop_ are also used by
 * the worker without the lock.
 */
#include "update/Update.h"

#include "net/Http.h"
#include "text/Ascii.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

namespace {

// The largest feed read; real appcasts are a few kilobytes.
constexpr size_t kMaxFeedBytes = 1 << 20;

// `at` may not exceed text.size(), or compare throws. A remainder shorter than the prefix simply
// does not match.
bool StartsWith(const std::string& text, size_t at, const char* prefix)
{
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Writes one code point as one to four bytes: 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC. The
// caller has already ruled out surrogates and values above 0x10FFFF.
void AppendUtf8(unsigned long code, std::string* out)
{
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// XML character data: CDATA sections kept as they are, the five named
// entities and numeric references decoded, anything unknown kept literally.
std::string DecodeText(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        if (StartsWith(raw, i, "<![CDATA[")) {
            // 9 is the length of the CDATA opening. A section that is never closed runs to the end
            // of the text.
            const size_t end = raw.find("]]>", i + 9);
            const size_t stop = end == std::string::npos ? raw.size() : end;
            out.append(raw, i + 9, stop - (i + 9));
            i = end == std::string::npos ? raw.size() : end + 3;
            continue;
        }
        if (raw[i] != '&') {
            out.push_back(raw[i++]);
            continue;
        }
        const size_t semicolon = raw.find(';', i);
        // The longest plain reference, "&#x10FFFF;", has its semicolon 9 characters on. A
        // semicolon further off than 10 belongs to other text, so the ampersand is kept as an
        // ordinary character.
        if (semicolon == std::string::npos || semicolon - i > 10) {
            out.push_back(raw[i++]);
            continue;
        }
        const std::string name = raw.substr(i + 1, semicolon - i - 1);
        static const std::pair<const char*, char> named[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (const auto& entry : named) {
            if (name == entry.first) {
                out.push_back(entry.second);
                done = true;
            }
        }
        if (!done && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            char* end = nullptr;
            const unsigned long code = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // `end` stays null when there are no digits, and points at the leftover when something
            // else follows them. Zero, surrogates and values past the Unicode range are refused as
            // well, and the reference is then copied as it stands.
            if (end && *end == '\0' && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                AppendUtf8(code, &out);
                done = true;
            }
        }
        if (!done) {
            out.append(raw, i, semicolon - i + 1);
        }
        // Decoded output is not looked at again, so "&amp;lt;" gives "&lt;" and not "<".
        i = semicolon + 1;
    }
    return out;
}

std::string Trim(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && ascii::IsSpace(text[first]))
        ++first;
    while (last > first && ascii::IsSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Where the start tag `<name` (followed by white space, '>' or '/') begins in
// [from, to), or npos.
size_t FindStartTag(const std::string& xml, const std::string& name, size_t from, size_t to)
{
    // Every search stays inside [from, to): an item without the element
    // must not cost a scan of the rest of the feed.
    const std::string open = "<" + name;
    // The view begins at the start of xml, not at `from`, so positions found in it are valid in
    // xml too.
    const std::string_view range(xml.data(), std::min(to, xml.size()));
    for (size_t at = range.find(open, from); at != std::string::npos; at = range.find(open, at + 1)) {
        const size_t next = at + open.size();
        if (next >= range.size())
            return std::string::npos;
        // The character after the name must end it, so a search for "item" passes over "<items>".
        const char c = range[next];
        if (c == '>' || c == '/' || ascii::IsSpace(c))
            return at;
    }
    return std::string::npos;
}

// The decoded text of the first element `name` in [from, to), empty when
// there is none.
std::string ElementText(const std::string& xml, const std::string& name, size_t from, size_t to)
{
    const size_t start = FindStartTag(xml, name, from, to);
    if (start == std::string::npos)
        return {};
    const std::string_view range(xml.data(), std::min(to, xml.size()));
    const size_t tagEnd = range.find('>', start);
    // A self-closing element such as "<link/>" has no text.
    if (tagEnd == std::string::npos || xml[tagEnd - 1] == '/')
        return {};
    const size_t close = range.find("</" + name, tagEnd + 1);
    if (close == std::string::npos)
        return {};
    return Trim(DecodeText(xml.substr(tagEnd + 1, close - tagEnd - 1)));
}

// The decoded value of attribute `name` in the start tag at `start`.
std::string AttributeValue(const std::string& xml, size_t start, const std::string& name)
{
    const size_t tagEnd = xml.find('>', start);
    if (tagEnd == std::string::npos)
        return {};
    // Skips the tag name, then takes one name=value pair per turn. In `<enclosure url="a"
    // length="5"/>` the first turn reads url and the second length; after that no '=' is left
    // before the tag's end and the search gives up.
    size_t i = xml.find_first_of(" \t\r\n", start);
    while (i != std::string::npos && i < tagEnd) {
        while (i < tagEnd && ascii::IsSpace(xml[i]))
            ++i;
        const size_t equals = xml.find('=', i);
        if (equals == std::string::npos || equals >= tagEnd)
            return {};
        const std::string attribute = Trim(xml.substr(i, equals - i));
        size_t quote = equals + 1;
        while (quote < tagEnd && ascii::IsSpace(xml[quote]))
            ++quote;
        if (quote >= tagEnd || (xml[quote] != '"' && xml[quote] != '\''))
            return {};
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        const size_t closing = xml.find(xml[quote], quote + 1);
        if (closing == std::string::npos || closing > tagEnd)
            return {};
        if (attribute == name)
            return Trim(DecodeText(xml.substr(quote + 1, closing - quote - 1)));
        i = closing + 1;
    }
    return {};
}

// Accepts http and https links in either letter case. White space, control characters and DEL
// anywhere refuse the link, as does an empty string.
bool IsWebLink(const std::string& link)
{
    const auto lower = ascii::Lower(link.substr(0, 8));
    const bool web = StartsWith(lower, 0, "https://") || StartsWith(lower, 0, "http://");
    // The bytes must be unsigned: as negative chars, those of non-ASCII characters would fall
    // below 0x20 and be refused.
    for (unsigned char c : link)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return web;
}

// Splits "1.2.3-beta+build" into its release part and its pre-release part.
void SplitVersion(std::string version, std::string* release, std::string* preRelease)
{
    version = Trim(version);
    if (!version.empty() && (version[0] == 'v' || version[0] == 'V'))
        version.erase(0, 1);
    // Build data goes first, so a dash inside it is not taken for the start of a pre-release:
    // "1.0+a-b" is plain "1.0".
    const size_t plus = version.find('+');
    if (plus != std::string::npos)
        version.erase(plus);
    const size_t dash = version.find('-');
    *release = version.substr(0, dash);
    *preRelease = dash == std::string::npos ? std::string() : version.substr(dash + 1);
}

// Compares two runs of digits of any length by value.
int CompareNumbers(std::string a, std::string b)
{
    // An empty run and one of zeros only both end up empty, so they count as equal.
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer run is the larger number, and runs of equal length sort as
    // text just as they do by value. "010" against "9" becomes "10" against "9", and the first is
    // greater. Nothing is converted, so nothing can overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Compares one dot-separated part: first the leading digits by value, then the rest as text. A
// part without leading digits counts as number 0.
int ComparePart(const std::string& a, const std::string& b)
{
    size_t digitsA = 0;
    while (digitsA < a.size() && ascii::IsDigit(a[digitsA]))
        ++digitsA;
    size_t digitsB = 0;
    while (digitsB < b.size() && ascii::IsDigit(b[digitsB]))
        ++digitsB;
    if (const int numbers = CompareNumbers(a.substr(0, digitsA), b.substr(0, digitsB)))
        return numbers;
    const std::string restA = a.substr(digitsA);
    const std::string restB = b.substr(digitsB);
    if (restA == restB)
        return 0;
    // "2rc1" comes before "2".
    if (restA.empty() || restB.empty())
        return restA.empty() ? 1 : -1;
    return restA < restB ? -1 : 1;
}

} // namespace

// Items may come in any order, as each is compared with the best so far; of two equal versions the
// first stays. When no item has a version, *newest is left untouched. `error` may be null.
bool ParseAppcast(const std::string& xml, AppcastRelease* newest, std::string* error)
{
    bool found = false;
    for (size_t item = FindStartTag(xml, "item", 0, xml.size()); item != std::string::npos;) {
        // An item without an end tag reaches to the end of the feed. The next search starts from
        // this end, so items do not overlap.
        size_t end = xml.find("</item", item);
        if (end == std::string::npos)
            end = xml.size();
        AppcastRelease release;
        // The version is taken from the first place that has one: the item's short version
        // element, its version element, then the same two names as attributes of the enclosure.
        release.version = ElementText(xml, "sparkle:shortVersionString", item, end);
        if (release.version.empty())
            release.version = ElementText(xml, "sparkle:version", item, end);
        const size_t enclosure = FindStartTag(xml, "enclosure", item, end);
        if (release.version.empty() && enclosure != std::string::npos) {
            release.version = AttributeValue(xml, enclosure, "sparkle:shortVersionString");
            if (release.version.empty())
                release.version = AttributeValue(xml, enclosure, "sparkle:version");
        }
        release.title = ElementText(xml, "title", item, end);
        release.link = ElementText(xml, "link", item, end);
        // The enclosure's url stands in for a missing or unusable link. If that is no web link
        // either, the release is still reported, with an empty link.
        if (!IsWebLink(release.link))
            release.link = enclosure != std::string::npos ? AttributeValue(xml, enclosure, "url") : "";
        if (!IsWebLink(release.link))
            release.link.clear();
        if (!release.version.empty() && (!found || CompareVersions(release.version, newest->version) > 0)) {
            *newest = release;
            found = true;
        }
        item = FindStartTag(xml, "item", end, xml.size());
    }
    if (!found && error)
        *error = "the update feed names no release with a version";
    return found;
}

int CompareVersions(const std::string& a, const std::string& b)
{
    std::string releaseA, preA, releaseB, preB;
    SplitVersion(a, &releaseA, &preA);
    SplitVersion(b, &releaseB, &preB);
    size_t i = 0;
    size_t j = 0;
    // A position one past the size marks a version as used up, and its missing parts then count as
    // "0". "1.2" against "1.2.0" compares 1 with 1, 2 with 2 and 0 with 0, so the two are equal.
    while (i <= releaseA.size() || j <= releaseB.size()) {
        const size_t dotA = std::min(releaseA.find('.', i), releaseA.size());
        const size_t dotB = std::min(releaseB.find('.', j), releaseB.size());
        const std::string partA = i <= releaseA.size() ? releaseA.substr(i, dotA - i) : "0";
        const std::string partB = j <= releaseB.size() ? releaseB.substr(j, dotB - j) : "0";
        if (const int order = ComparePart(partA, partB))
            return order;
        i = i <= releaseA.size() ? dotA + 1 : i;
        j = j <= releaseB.size() ? dotB + 1 : j;
    }
    if (preA == preB)
        return 0;
    // A pre-release comes before its release: "2.0-beta" is older than "2.0". Two different
    // pre-releases are ordered as text.
    if (preA.empty() || preB.empty())
        return preA.empty() ? 1 : -1;
    return preA < preB ? -1 : 1;
}

bool FetchUrl(const std::string& url, size_t maxBytes, std::string* body, std::string* error,
              const std::atomic<bool>* stop)
{
    body->clear();
    HttpLimits limits;
    limits.maxBodyBytes = maxBytes;
    const HttpResult result = HttpGet(
        url, "Lumora update check", limits,
        [body](const char* data, std::size_t size) {
            body->append(data, size);
            return true;
        },
        stop);
    if (result.Ok())
        return true;
    *error = result.outcome == HttpOutcome::TooLarge
                 ? "the answer is larger than " + std::to_string(maxBytes) + " bytes"
                 : result.message;
    // Part of the answer may have been appended already; the caller gets a whole body or an empty
    // one.
    body->clear();
    return false;
}

CUpdateChecker::CUpdateChecker(std::string feedUrl, std::string currentVersion, Presenter present)
    : builtInFeed_(std::move(feedUrl)), currentVersion_(std::move(currentVersion)), present_(std::move(present)),
      now_([] { return static_cast<std::int64_t>(std::time(nullptr)); })
{
    // The function keeps `this` and the address of stop_, so the checker has to stay at one
    // address while it is in use.
    fetch_ = [this](const std::string& url, std::string* body, std::string* error) {
        return FetchUrl(url, kMaxFeedBytes, body, error, &stop_);
    };
}

void CUpdateChecker::SetRegistryPath(const std::string& keyPath, HKEY hive)
{
    keyPath_ = keyPath;
    hive_ = hive;
}

// A non-empty FeedURL value in the registry takes the place of the built-in feed; without a path,
// key or value the built-in one is used.
std::string CUpdateChecker::FeedUrl() const
{
    std::string url;
    HKEY key = nullptr;
    if (!keyPath_.empty() && RegOpenKeyEx(hive_, keyPath_, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegGetString(key, "FeedURL", &url);
        RegCloseKey(key);
    }
    return url.empty() ? builtInFeed_ : url;
}

void CUpdateChecker::CheckIfDue()
{
    if (keyPath_.empty())
        return;
    HKEY key = nullptr;
    if (RegCreateKeyEx(hive_, keyPath_, 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
        return;
    std::string enabled;
    std::string last;
    RegGetString(key, "CheckForUpdates", &enabled);
    RegGetString(key, "LastCheckTime", &last);
    const std::int64_t now = now_();
    char* end = nullptr;
    const long long lastTime = std::strtoll(last.c_str(), &end, 10);
    // Due when no time is stored, when the stored text is not a whole number, or when the interval
    // has passed.
    const bool due = last.empty() || !end || *end != '\0' || now - lastTime >= kAutomaticCheckInterval
                     || lastTime > now; // a clock set back must not silence the checks for years
    if (enabled == "1" && due) {
        // Stored before the check runs, so a check that fails also waits a full interval before it
        // is tried again.
        RegSetString(key, "LastCheckTime", std::to_string(now));
        RegCloseKey(key);
        Start(false);
        return;
    }
    RegCloseKey(key);
}

void CUpdateChecker::CheckWithUi() { Start(true); }

void CUpdateChecker::Start(bool interactive)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A request made while a check is running is dropped, not queued.
    if (running_.load())
        return;
    // Assigning to a std::thread that is still joinable ends the program, so the finished one must
    // be joined first.
    if (worker_.joinable())
        worker_.join(); // the last check has ended; its thread is released here
    running_ = true;
    // Cleared only after the old worker has been joined, so that worker cannot miss a request to
    // stop.
    stop_ = false;
    // FeedUrl runs here, on the caller's thread; the worker gets its own copy of the address and
    // does not read the registry.
    worker_ = std::thread(&CUpdateChecker::Run, this, interactive, FeedUrl());
}

void CUpdateChecker::Run(bool interactive, std::string url)
{
    UpdateCheckResult result;
    result.interactive = interactive;
    std::string body;
    if (url.empty()) {
        result.error = "no update feed is configured";
    } else if (fetch_(url, &body, &result.error)) {
        AppcastRelease newest;
        if (ParseAppcast(body, &newest, &result.error)) {
            result.release = newest;
            result.outcome = CompareVersions(newest.version, currentVersion_) > 0
                                 ? UpdateCheckResult::Outcome::NewerAvailable
                                 : UpdateCheckResult::Outcome::UpToDate;
        }
    }
    // The presenter is called on the worker thread. An automatic check speaks up only for a newer
    // version, while one the user asked for also reports failures and being up to date.
    if (!stop_.load() && present_ && (interactive || result.outcome == UpdateCheckResult::Outcome::NewerAvailable))
        present_(result);
    // Last, so that no new check can start while the presenter is still busy.
    running_ = false;
}

// Lets the check finish normally, presenter included. It must not be called from the presenter,
// which runs on the very thread being joined.
void CUpdateChecker::Wait()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (worker_.joinable())
        worker_.join();
}

void CUpdateChecker::Cleanup()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Set before joining, so a worker that has not yet reached the presenter skips it. Holding the
    // lock keeps Start from clearing the flag in between.
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
}

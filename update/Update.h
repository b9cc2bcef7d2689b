#pragma once

// Checking for a newer release: an appcast feed (RSS 2.0 with Sparkle's
// attributes) read over HTTP(S), its newest release compared with ours. The
// checker only tells; it never downloads or runs a release.
//
// CUpdateChecker offers the four calls the program makes of an update
// library, by their roles: SetRegistryPath, Init (once at start-up; starts an
// automatic check when "CheckForUpdates" is "1" and the last check is a day
// old; CheckIfDue does the same later on), CheckWithUi (the tray's command)
// and Cleanup (at exit).

#include "store/Registry.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct AppcastRelease {
    std::string version; // what is compared: shortVersionString, else version
    std::string title;
    std::string link; // the release page (http or https only), may be empty
};

// Finds the release with the highest version among the feed's <item>s: its
// version from <sparkle:shortVersionString>, <sparkle:version> or the same
// attributes of <enclosure>; title and <link> (or the enclosure's url). Items
// without a version are skipped, links that are not http(s) dropped. Pure:
// reads nothing but `xml`. False with `error` set when no release is found.
bool ParseAppcast(const std::string& xml, AppcastRelease* newest, std::string* error = nullptr);

// Compares dotted versions number by number ("1.10" > "1.9", "1.0" == "1");
// a part with letters compares after its leading digits as text, and a
// pre-release suffix ("1.2-beta") is older than the plain number. <0, 0, >0.
int CompareVersions(const std::string& a, const std::string& b);

// Reads `url` into `body` with HttpGet's rules (http and https only, 15 s to
// connect, a stall limit), at most `maxBytes`. HTTP errors are failures. A set
// `stop` flag ends the transfer within a fraction of a second.
bool FetchUrl(const std::string& url, size_t maxBytes, std::string* body, std::string* error,
              const std::atomic<bool>* stop = nullptr);

struct UpdateCheckResult {
    enum class Outcome { UpToDate, NewerAvailable, Failed } outcome = Outcome::Failed;
    bool interactive = false; // asked for by the user (show every outcome)
    AppcastRelease release;   // NewerAvailable: the release found
    std::string error;        // Failed: why, one line
};

class CUpdateChecker {
public:
    // Shows a result. Runs on the checker's worker thread: a UI must hand it
    // over to its own thread.
    using Presenter = std::function<void(const UpdateCheckResult& result)>;
    using Fetcher = std::function<bool(const std::string& url, std::string* body, std::string* error)>;

    // `feedUrl`: the built-in feed; the value "FeedURL" of the registry key
    // overrides it. `currentVersion`: the running program's version.
    CUpdateChecker(std::string feedUrl, std::string currentVersion, Presenter present);
    ~CUpdateChecker() { Cleanup(); }
    CUpdateChecker(const CUpdateChecker&) = delete;
    CUpdateChecker& operator=(const CUpdateChecker&) = delete;

    // The key ("SOFTWARE\Lumora\Update") below `hive` holding "CheckForUpdates",
    // "LastCheckTime" (seconds since 1970, text) and the optional "FeedURL".
    void SetRegistryPath(const std::string& keyPath, HKEY hive = HKEY_CURRENT_USER);
    // Starts the automatic check when it is due; results are shown only when a
    // newer release exists.
    void Init() { CheckIfDue(); }
    void CheckIfDue();
    // Whether there is a feed to check: the built-in one or "FeedURL".
    bool HasFeed() const { return !FeedUrl().empty(); }
    // Checks now and shows whatever comes out. Ignored while a check runs.
    void CheckWithUi();
    // Waits for a running check to end (its transfer is given up at once).
    void Cleanup();
    // Waits for a running check to end and show its result.
    void Wait();

    // For tests: the clock (seconds since 1970) and the transfer.
    void SetClock(std::function<std::int64_t()> now) { now_ = std::move(now); }
    void SetFetcher(Fetcher fetch) { fetch_ = std::move(fetch); }

    static constexpr std::int64_t kAutomaticCheckInterval = 24 * 60 * 60; // seconds

private:
    void Start(bool interactive);
    void Run(bool interactive, std::string url);
    std::string FeedUrl() const;

    std::string builtInFeed_;
    std::string currentVersion_;
    Presenter present_;
    Fetcher fetch_;
    std::function<std::int64_t()> now_;
    std::string keyPath_;
    HKEY hive_ = HKEY_CURRENT_USER;

    std::mutex lock_; // guards worker_ and the start of a check
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
};

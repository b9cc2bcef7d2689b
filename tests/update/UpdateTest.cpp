// Update check: the appcast parser, version order, the transfer against a
// server on 127.0.0.1, and when the checker checks and tells.
#include "update/Update.h"
#include "support/Process.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using lumora_test::CTempStore;
using lumora_test::WaitFor;

namespace {

// A one-answer-per-connection HTTP server on 127.0.0.1 with a fixed reply.
class CTinyServer {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns; early connections wait in the backlog.
    explicit CTinyServer(std::string reply) : reply_(std::move(reply))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Value-initialising leaves sin_port at 0, which makes the kernel pick a free port.
        // Several servers can therefore live side by side in one test.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The port is known only after bind, so it is read back with getsockname and turned from
        // network into host order for Url().
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd poller{fd_, POLLIN, 0};
                // The 50 ms timeout is what lets the loop look at stop_ again. A plain blocking
                // accept would leave the destructor waiting in join() for a connection that never
                // comes.
                if (::poll(&poller, 1, 50) <= 0)
                    continue;
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0)
                    continue;
                char buffer[4096];
                (void)!::recv(peer, buffer, sizeof buffer, 0);
                // Counted before the reply goes out, so a client that has its answer is already in
                // Requests(). For a stalled server the count is the only sign that the request
                // arrived.
                ++requests_;
                // An empty reply selects the stalling mode: the connection stays open and silent
                // until stop_ is set, and no other client is served meanwhile.
                if (!reply_.empty())
                    (void)!::send(peer, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                else
                    while (!stop_) // stall: say nothing until the test ends
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::close(peer);
            }
        });
    }
    // The order matters: the flag ends the loop, join() waits until the thread has let go of the
    // descriptor, and only then is it closed.
    ~CTinyServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path = "/feed.xml") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // May be called from the test's threads while the server thread counts, hence the atomic.
    int Requests() const { return requests_; }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Content-Length is taken from the body, so "hello" announces 5 bytes. "Connection: close" matches
// the server, which closes the connection after one reply.
std::string HttpReply(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

// The channel has a title and a link of its own. Cases that expect an empty title or link would
// show it if the parser took these for an item's.
std::string Feed(const std::string& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel><title>Lumora</title><link>https://example.org/</link>\n"
           + items + "</channel></rss>\n";
}

// Each item is 13 bytes and the loop stops at the first total that reaches the request, so the
// result may be up to 12 bytes longer than asked.
std::string BareItems(std::size_t bytes)
{
    std::string items;
    while (items.size() < bytes)
        items += "<item></item>";
    return items;
}

} // namespace

TEST(Appcast, FindsTheNewestRelease)
{
    struct Case {
        const char* what;
        std::string xml;
        bool found;
        const char* version;
        const char* title;
        const char* link;
    };
    // In the first case 0.10 must beat 0.9 because the parts are numbers (10 > 9); as text 0.9
    // would win. The character references come out as UTF-8: 233 becomes C3 A9 and hexadecimal
    // 263A becomes E2 98 BA.
    const std::vector<Case> cases = {
        {"element versions, newest not first",
         Feed("<item><title>Lumora 0.9</title><sparkle:version>0.9</sparkle:version>"
              "<link>https://example.org/0.9</link></item>"
              "<item><title>Lumora 0.10 &amp; more</title><sparkle:version>0.10</sparkle:version>"
              "<link>https://example.org/0.10</link></item>"),
         true, "0.10", "Lumora 0.10 & more", "https://example.org/0.10"},
        {"enclosure attributes, short version preferred, url as link",
         Feed("<item><title><![CDATA[Version <2.1>]]></title>"
              "<enclosure url=\"https://example.org/dl/2.1\" sparkle:version=\"2100\" "
              "sparkle:shortVersionString='2.1' length=\"0\" type=\"application/octet-stream\"/></item>"),
         true, "2.1", "Version <2.1>", "https://example.org/dl/2.1"},
        {"links that are not http(s) are dropped",
         Feed("<item><title>x</title><sparkle:version>3</sparkle:version>"
              "<link>javascript:alert(1)</link><enclosure url=\"file:///etc/passwd\"/></item>"),
         true, "3", "x", ""},
        {"numeric character references",
         Feed("<item><title>Caf&#233; &#x263A;</title><sparkle:version>1</sparkle:version></item>"), true, "1",
         "Caf\xC3\xA9 \xE2\x98\xBA", ""},
        {"items without versions are skipped", Feed("<item><title>no version</title></item>"), false, "", "", ""},
        {"not a feed", "<html><body>404</body></html>", false, "", "", ""},
        {"cut off in the middle", Feed("<item><title>a</title><sparkle:version>4").substr(0, 190), false, "", "", ""},
        {"empty", "", false, "", "", ""},
        // A feed as large as a fetch takes, of items that lack every element
        // looked for, then one release: each search stays inside its item
        // (searching on to the end of the feed took minutes here).
        {"a megabyte of bare items",
         Feed(BareItems((1 << 20) - 200) + "<item><sparkle:version>5</sparkle:version></item>"), true, "5", "", ""},
    };
    for (const Case& c : cases) {
        // A fresh release and error for each case, so that nothing left by an earlier feed can
        // satisfy a later one.
        AppcastRelease release;
        std::string error;
        // A wrong result ends the whole test here, since the fields compared below mean nothing
        // unless a release was found.
        ASSERT_EQ(ParseAppcast(c.xml, &release, &error), c.found) << c.what;
        if (!c.found) {
            // A refused feed must also say why; the wording is left open.
            EXPECT_FALSE(error.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(release.version, c.version) << c.what;
        EXPECT_EQ(release.title, c.title) << c.what;
        EXPECT_EQ(release.link, c.link) << c.what;
    }
}

TEST(Appcast, VersionOrder)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The rows fix these rules: a missing part counts as 0 (1.0 equals 1), a leading "v", leading
    // zeros and a "+" suffix do not count, and a suffix such as "-beta" or "rc1" sorts before the
    // plain version. The twenty-digit part exceeds 64 bits (about 1.8e19), so it must not wrap
    // round to something small.
    const std::vector<Case> cases = {
        {"1.10", "1.9", 1},    {"1.0", "1", 0},          {"0.1.0", "0.1.1", -1},
        {"v2.0", "2.0", 0},    {"1.2-beta", "1.2", -1},  {"1.2-alpha", "1.2-beta", -1},
        {"1.2rc1", "1.2", -1}, {"1.0+build7", "1.0", 0}, {"99999999999999999999.0", "1.0", 1},
        {"", "0.1", -1},       {"1.01", "1.1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // The swapped call must give the exact opposite, which catches a rule applied to only one
        // of the two arguments.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(UpdateFetch, ReadsFailsAndStops)
{
    CTinyServer ok(HttpReply("200 OK", "hello"));
    std::string body, error;
    EXPECT_TRUE(FetchUrl(ok.Url(), 1024, &body, &error)) << error;
    EXPECT_EQ(body, "hello");

    CTinyServer missing(HttpReply("404 Not Found", "gone"));
    EXPECT_FALSE(FetchUrl(missing.Url(), 1024, &body, &error));
    // The body still held "hello" from the call before, so this shows that a failed fetch empties
    // it instead of leaving old data.
    EXPECT_TRUE(body.empty());
    EXPECT_NE(error.find("404"), std::string::npos) << error;

    // 5000 bytes against a limit of 1000: the transfer has to fail, not hand back a shortened
    // body.
    CTinyServer large(HttpReply("200 OK", std::string(5000, 'x')));
    EXPECT_FALSE(FetchUrl(large.Url(), 1000, &body, &error));
    EXPECT_NE(error.find("larger"), std::string::npos) << error;

    EXPECT_FALSE(FetchUrl("file:///etc/hostname", 1024, &body, &error)) << "only http and https";

    CTinyServer stalled("");
    std::atomic<bool> stop{false};
    // Stopped once the transfer is under way and the server holds it.
    std::thread stopper([&] {
        // Setting the flag only after the server has counted the request makes sure that a running
        // transfer is stopped, not one that has yet to begin. It needs a thread of its own because
        // FetchUrl blocks this one.
        WaitFor([&] { return stalled.Requests() > 0; });
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FetchUrl(stalled.Url(), 1024, &body, &error, &stop));
    // The thread uses stop and stalled by reference, so it has to end before they go out of scope.
    stopper.join();
    // Ten seconds is a generous bound for slow machines, not the delay to expect.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "the stop flag ends a stalled transfer";
}

// All steps share one store and one clock set by hand, and each builds on the state the previous
// one left, so their order must be kept.
TEST(UpdateChecker, AutomaticCheckAtMostDailyAndOnlyNewsIsShown)
{
    const std::string key = "SOFTWARE\\Lumora\\Update";
    CTinyServer newer(HttpReply("200 OK", Feed("<item><title>Lumora 9.0</title><sparkle:version>9.0</sparkle:version>"
                                               "<link>https://example.org/9.0</link></item>")));
    CTinyServer same(HttpReply("200 OK", Feed("<item><sparkle:version>1.0</sparkle:version></item>")));
    CTempStore store("update");
    {
        // The handle is closed at the end of this block, before the first checker uses the key.
        UniqueHKEY update;
        HKEY raw = nullptr;
        ASSERT_EQ(RegCreateKeyEx(store.Hive(), key, 0, KEY_ALL_ACCESS, &raw, nullptr), ERROR_SUCCESS);
        update.reset(raw);
        RegSetString(raw, "CheckForUpdates", "1");
        RegSetString(raw, "FeedURL", newer.Url());
    }
    // Seconds, moved forward by the test, so days pass without waiting.
    std::int64_t now = 1700000000;
    std::vector<UpdateCheckResult> shown;
    std::mutex lock;
    // Each run builds a new checker, like a restart of the program, so the time of the last check
    // has to carry over from one checker to the next.
    auto run = [&](std::function<void(CUpdateChecker&)> act, const std::string& version = "1.0") {
        // The built-in address leads nowhere useful. Requests counted by the local server
        // therefore prove that the stored "FeedURL" takes precedence.
        CUpdateChecker checker("http://127.0.0.1:1/never-used", version, [&](const UpdateCheckResult& r) {
            std::lock_guard<std::mutex> guard(lock);
            shown.push_back(r);
        });
        // Store and clock are set before act(), since Init() may start a check at once.
        checker.SetRegistryPath(key, store.Hive());
        checker.SetClock([&] { return now; });
        act(checker);
        // Waits for a running check, so that the assertions afterwards can read shown without
        // taking the lock.
        checker.Wait();
    };

    run([](CUpdateChecker& c) { c.Init(); });
    ASSERT_EQ(shown.size(), 1u) << "the first start checks";
    EXPECT_EQ(shown[0].outcome, UpdateCheckResult::Outcome::NewerAvailable);
    EXPECT_FALSE(shown[0].interactive);
    EXPECT_EQ(shown[0].release.link, "https://example.org/9.0");
    EXPECT_EQ(newer.Requests(), 1);

    now += 3600;
    run([](CUpdateChecker& c) { c.CheckIfDue(); });
    EXPECT_EQ(newer.Requests(), 1) << "an hour later nothing is checked";

    // Added on top of the hour above, so the first check is now one interval and 3600 seconds old,
    // clear of the boundary.
    now += CUpdateChecker::kAutomaticCheckInterval;
    // The checker now claims to be 9.0, the version in the feed: the request is made, but there is
    // no news to show.
    run([](CUpdateChecker& c) { c.Init(); }, "9.0");
    EXPECT_EQ(newer.Requests(), 2) << "a day later it checks again";
    EXPECT_EQ(shown.size(), 1u) << "being up to date is not announced";

    // The clock has not moved since the last check, so this also shows that the daily limit does
    // not hold back a check the user asks for.
    run([](CUpdateChecker& c) { c.CheckWithUi(); }, "9.0");
    ASSERT_EQ(shown.size(), 2u) << "the tray's check always answers";
    EXPECT_EQ(shown[1].outcome, UpdateCheckResult::Outcome::UpToDate);
    EXPECT_TRUE(shown[1].interactive);

    {
        HKEY raw = nullptr;
        ASSERT_EQ(RegOpenKeyEx(store.Hive(), key, 0, KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
        // Nothing is expected to listen on port 1, so the connection fails and the user's check
        // has to report an error.
        RegSetString(raw, "FeedURL", "http://127.0.0.1:1/refused");
        RegCloseKey(raw);
    }
    run([](CUpdateChecker& c) { c.CheckWithUi(); });
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].outcome, UpdateCheckResult::Outcome::Failed);
    EXPECT_FALSE(shown[2].error.empty());

    {
        HKEY raw = nullptr;
        ASSERT_EQ(RegOpenKeyEx(store.Hive(), key, 0, KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
        RegSetString(raw, "CheckForUpdates", "0");
        RegCloseKey(raw);
    }
    // Ten intervals make a check long overdue, which leaves the switch as the only reason for
    // silence.
    now += 10 * CUpdateChecker::kAutomaticCheckInterval;
    run([](CUpdateChecker& c) { c.Init(); });
    EXPECT_EQ(shown.size(), 3u) << "automatic checks switched off";
}

TEST(UpdateChecker, AFeedIsTheBuiltInOneOrTheStoredOne)
{
    const std::string key = "SOFTWARE\\Lumora\\Update";
    CTempStore store("update");
    // No check is started in this test, so no callback is needed.
    CUpdateChecker none("", "1.0", nullptr);
    none.SetRegistryPath(key, store.Hive());
    EXPECT_FALSE(none.HasFeed()) << "a build without a feed, nothing stored";
    CUpdateChecker builtIn("https://example.org/appcast.xml", "1.0", nullptr);
    builtIn.SetRegistryPath(key, store.Hive());
    EXPECT_TRUE(builtIn.HasFeed());
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyEx(store.Hive(), key, 0, KEY_ALL_ACCESS, &raw, nullptr), ERROR_SUCCESS);
    RegSetString(raw, "FeedURL", "https://example.org/other.xml");
    RegCloseKey(raw);
    // The same object answered false before the value was written, so HasFeed() has to look at the
    // store on each call and not only at construction.
    EXPECT_TRUE(none.HasFeed()) << "\"FeedURL\" names one";
}

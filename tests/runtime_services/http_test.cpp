/*
 * Checks rt::http_get_file against a real HTTP server on the loopback interface rather than a
 * mock. The fixture gives each test its own LocalHttpServer; a test registers routes, fetches
 * their URLs with the blocking call and compares the bytes that come back. The server answers on
 * threads of its own, so it can serve a test thread that is blocked in the fetch. Workers look up
 * routes without taking a lock, so a route has to be registered while no request is being looked
 * up. Time limits are changed through rt::seam and restored after each test.
 */
#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/services/net.h"
#include "support.h"

namespace svc_test {
namespace {

using namespace std::chrono_literals;

// The fetch runs its own event loop in a thread; Qt wants an application object for that.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        // An application object that already exists is left alone: app then stays null and the
        // delete in TearDown does nothing, so only an object made here is destroyed.
        if (!QCoreApplication::instance()) app = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app; }

private:
    // QCoreApplication takes argc by reference and goes on using argv, so both must outlive it. As
    // members they last as long as this environment.
    int argc = 1;
    char name[16] = "services_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication* app = nullptr;
};
// Runs during static initialisation, before main. googletest takes ownership of the object and
// calls its SetUp and TearDown around the whole run.
const auto* const qt_environment = ::testing::AddGlobalTestEnvironment(new QtApplication);

// send may accept only part of the data, so the loop goes on from the offset reached. MSG_NOSIGNAL
// turns a peer that hung up into an error return; without it SIGPIPE would end the whole test
// process. False tells a route to stop sending.
bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A small HTTP/1.0-style server on 127.0.0.1 at a free port, one thread per connection.
// Each route writes its whole answer and the connection is closed after it.
class LocalHttpServer {
public:
    using Route = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    // The port is left at zero in the cleared address, which makes the kernel choose a free one;
    // getsockname then reads back which. The acceptor starts last, in the body, when the listener
    // is ready and the members declared after acceptor_ exist too.
    LocalHttpServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listener_, 16);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LocalHttpServer() {
        // The order matters. The flag is set before shutdown wakes the blocked accept4, so the
        // acceptor takes the failure as the end and does not retry. Joining the acceptor first
        // means workers_ can no longer grow while its threads are joined.
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        close(listener_);
        std::lock_guard<std::mutex> g(lock_);
        for (auto& t : workers_) t.join();
    }

    void route(const std::string& path, Route r) { routes_[path] = std::move(r); }
    void answer(const std::string& path, const std::string& status, const std::string& body,
                const std::string& extra_headers = "") {
        // Captures by value, because the route runs later on a worker thread when the arguments
        // are gone. Each line in extra_headers must bring its own CRLF, since the blank line that
        // ends the header follows directly.
        route(path, [=](int fd, const std::atomic<bool>&) {
            send_all(fd, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body);
        });
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_; }

private:
    void accept_loop() {
        for (;;) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            std::lock_guard<std::mutex> g(lock_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string request;
        char buf[4096];
        // Reads up to the blank line that ends the request header. A client that stays silent for
        // 5000 ms is given up, so a stuck connection cannot block the destructor's join for good.
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        // Counted even when the loop above broke off early, so a connection without a complete
        // request shows up in requests() as well.
        ++requests_;
        // For "GET /bin HTTP/1.1" the blanks are at 3 and 8, so substr(4, 4) gives "/bin". A query
        // string stays part of the path and so of the route key.
        size_t sp1 = request.find(' ');
        size_t sp2 = request.find(' ', sp1 + 1);
        std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
        auto it = routes_.find(path);
        if (it != routes_.end()) it->second(fd, stopping_);
        else send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nno route\n");
        // For an answer without Content-Length, this end of the stream is what marks the end of
        // the body.
        shutdown(fd, SHUT_WR);
        close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> workers_;
    std::map<std::string, Route> routes_;
};

// Sleeps in small steps so the server can stop.
void hold(const std::atomic<bool>& stopping, std::chrono::milliseconds total) {
    // The 20 ms step bounds how long the server's destructor waits for a worker in here, however
    // long the total is.
    for (auto end = std::chrono::steady_clock::now() + total; !stopping && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
}

class HttpGet : public ::testing::Test {
protected:
    // The limits outlast the fixture, so a test that shortened them would otherwise affect the
    // tests after it.
    void TearDown() override { rt::seam::set_http_timeouts(rt::http_idle_timeout_ms, rt::http_total_timeout_ms); }
    LocalHttpServer server;
};

TEST_F(HttpGet, BodiesOfAnswers) {
    const std::string ini = "[Main]\r\nname=" + rt::gbk("魔兽") + "\r\n";
    server.answer("/ravlok.ini", "200 OK", ini);
    server.answer("/gone.ini", "404 Not Found", "<html><body>404 Not Found</body></html>");
    server.answer("/broken", "500 Internal Server Error", "oops");
    server.answer("/empty", "200 OK", "");
    std::string binary;
    // 7 is odd, so 256 consecutive steps give every byte value once, NUL, CR and LF included; 4096
    // bytes are 16 such rounds.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 7));
    server.answer("/bin", "200 OK", binary, "Content-Type: application/octet-stream\r\n");
    // The target is relative, so the fetch has to resolve it against the address it asked for.
    server.answer("/moved", "302 Found", "", "Location: /ravlok.ini\r\n");
    server.route("/chunked", [](int fd, const std::atomic<bool>&) {
        // Two chunks of 5 and 6 bytes, then the zero chunk that ends the body; the sizes must not
        // appear in the result.
        send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    });
    server.route("/no-length", [](int fd, const std::atomic<bool>&) {
        send_all(fd, "HTTP/1.0 200 OK\r\n\r\nuntil the end");
    });

    EXPECT_EQ(rt::http_get_file(server.url("/ravlok.ini")), ini);
    // The status does not matter to the caller: the body of a 404 or 500 is returned like that of
    // a 200.
    EXPECT_EQ(rt::http_get_file(server.url("/gone.ini")), "<html><body>404 Not Found</body></html>");
    EXPECT_EQ(rt::http_get_file(server.url("/broken")), "oops");
    EXPECT_EQ(rt::http_get_file(server.url("/empty")), "");
    EXPECT_EQ(rt::http_get_file(server.url("/bin")), binary);
    EXPECT_EQ(rt::http_get_file(server.url("/moved")), ini);
    EXPECT_EQ(rt::http_get_file(server.url("/chunked")), "hello world");
    EXPECT_EQ(rt::http_get_file(server.url("/no-length")), "until the end");
    EXPECT_EQ(rt::http_get_file(server.url("/unknown")), "no route\n");
}

TEST_F(HttpGet, FiftyMegabyteBody) {
    std::string big(50u << 20, '\0');
    // A varying pattern, so that lost or swapped blocks change the content and not just the
    // length.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    server.answer("/big", "200 OK", big);
    const rt::ByteBlock got = rt::http_get_file(server.url("/big"));
    ASSERT_EQ(got.size(), big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 50 MB strings.
    EXPECT_TRUE(got == big);
}

TEST_F(HttpGet, BodyOverTheLimitIsAFailure) {
    // One byte over the limit. The route really sends that much, and stops when the client hangs
    // up or the server is being destroyed.
    const size_t size = static_cast<size_t>(rt::http_max_body) + 1;
    server.route("/huge", [size](int fd, const std::atomic<bool>& stopping) {
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n")) return;
        const std::string block(1u << 20, 'z');
        for (size_t sent = 0; sent < size && !stopping;) {
            size_t n = std::min(block.size(), size - sent);
            if (!send_all(fd, block.substr(0, n))) return;
            sent += n;
        }
    });
    EXPECT_EQ(rt::http_get_file(server.url("/huge")), "");
}

TEST_F(HttpGet, NetworkFailuresGiveNothing) {
    // A bound port with no listener refuses the connection.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(rt::http_get_file("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/ravlok.ini"), "");
    // Closed only after the fetch: while the port is bound here, no other process can start
    // listening on it.
    close(s);

    // The connection dies before the announced length arrived.
    server.route("/cut", [](int fd, const std::atomic<bool>&) {
        // 9 of the announced 1000 bytes arrive. The part received is dropped, not returned as a
        // short body.
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this");
    });
    EXPECT_EQ(rt::http_get_file(server.url("/cut")), "");
    // Not HTTP at all.
    server.route("/garbage", [](int fd, const std::atomic<bool>&) { send_all(fd, "\x01\x02 no http here\r\n\r\n"); });
    EXPECT_EQ(rt::http_get_file(server.url("/garbage")), "");
    // A name that does not resolve.
    EXPECT_EQ(rt::http_get_file("http://" + unresolvable_host + "/ravlok.ini"), "");
}

TEST_F(HttpGet, MalformedAddressesAreRefusedWithoutAsking) {
    for (const rt::Text& a : std::vector<rt::Text>{"", "ravlok.ini", "not an address", "ftp://127.0.0.1/x",
                                                    "http://", "file:///etc/passwd", " " + server.url("/x"),
                                                    server.url("/a\r\nX-Injected: 1")}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(rt::http_get_file(a), "");
    }
    // The last two addresses in the list point at this live server, so a count of zero shows they
    // were refused before any request went out.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(HttpGet, GbkBytesInThePathAreSentPercentEncoded) {
    // The server compares the path as received, without decoding, so this route matches only if
    // the client sent exactly these escapes. The second fetch shows that existing escapes are not
    // encoded again as %25C9.
    server.answer("/tb.q?city=%C9%CF%BA%A3", "200 OK", "shanghai");
    EXPECT_EQ(rt::http_get_file(server.url("/tb.q?city=") + rt::gbk("上海")), "shanghai");
    EXPECT_EQ(rt::http_get_file(server.url("/tb.q?city=%C9%CF%BA%A3")), "shanghai");
}

TEST_F(HttpGet, SilentServerTimesOutAtTheDefaultIdleLimit) {
    server.route("/silent", [](int, const std::atomic<bool>& stopping) { hold(stopping, 30s); });
    EXPECT_EQ(rt::http_get_file(server.url("/silent")), "");
}

TEST_F(HttpGet, DrippingServerHitsTheTotalLimit) {
    // Idle limit 1000 ms, total 2500 ms. A byte every 100 ms keeps the idle limit from being
    // reached, and at that pace 100000 bytes would take hours, so only the total limit can end the
    // fetch.
    rt::seam::set_http_timeouts(1000, 2500);
    server.route("/drip", [](int fd, const std::atomic<bool>& stopping) {
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
        for (int i = 0; i < 300 && !stopping; ++i) {
            if (!send_all(fd, "x")) return;
            hold(stopping, 100ms);
        }
    });
    EXPECT_EQ(rt::http_get_file(server.url("/drip")), "");
}

// The caller's queued events must not run inside the call.
TEST_F(HttpGet, RunsNoEventsOfTheCallingThread) {
    server.route("/slowish", [](int fd, const std::atomic<bool>& stopping) {
        hold(stopping, 300ms);
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    bool fired = false;
    // Due at once, so it would fire during the 300 ms wait if the fetch ran this thread's event
    // loop.
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_EQ(rt::http_get_file(server.url("/slowish")), "ok");
    EXPECT_FALSE(fired);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);   // the timer was live: it runs once the loop gets its turn
}

}  // namespace
}  // namespace svc_test

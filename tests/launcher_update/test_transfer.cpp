// The file transfer component against a real local server that sends its body in pieces:
// the file grows on disk as the bytes come, and only a whole download is ever left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "net_fixtures.h"
#include "runtime/services/transfer.h"
#include "runtime/ui/ui_seam.h"

namespace fs = std::filesystem;
namespace seam = rt::seam;

namespace {

// Answers one GET: the head with a length of `body`, then `send` bytes of it in pieces of
// `piece` bytes with `gap_ms` between them; then it holds the connection for `hold_ms` and
// closes it. `status` other than 200 sends no body.
class PieceServer {
public:
    // `send` may be smaller than the body: the head still promises the full length, and the client
    // then sees a body cut short. `piece` must not be zero, since the send loop advances by it.
    struct Plan { int status = 200; std::string body; size_t send = 0; size_t piece = 65536; int gap_ms = 0; int hold_ms = 0; };
    // Port 0 lets the system choose a free port, which is read back for url(). The thread starts
    // last because serve() uses the socket and the plan at once.
    explicit PieceServer(Plan p) : plan_(std::move(p)) {
        fd_ = testnet::listen_on("127.0.0.1", 0);
        port_ = testnet::bound_port(fd_);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag ends the sending and holding loops early, and the shutdown wakes a thread still
    // blocked in accept4. Without them the join could wait for a client that never comes, or for
    // the whole hold time.
    ~PieceServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/update.exe"; }

private:
    // Serves a single connection and returns, so a second request to the same server would find
    // nobody accepting.
    void serve() {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::string req;
        if (!testnet::read_request_head(c, &req)) {
            ::close(c);
            return;
        }
        const bool ok = plan_.status == 200;
        testnet::send_all(c, testnet::answer_head(plan_.status, ok ? plan_.body.size() : 0));
        // For a 2 MiB body with `send` at 1 MiB and pieces of 128 KiB this makes eight passes. The
        // min() shortens the last piece when `send` is not a multiple of `piece`.
        for (size_t off = 0; ok && off < plan_.send && !stop_; off += plan_.piece) {
            testnet::send_all(c, plan_.body.substr(off, std::min(plan_.piece, plan_.send - off)));
            if (plan_.gap_ms) std::this_thread::sleep_for(std::chrono::milliseconds(plan_.gap_ms));
        }
        // Sleeps in steps of 10 ms rather than once, so that a hold of 20000 ms ends soon after
        // the destructor sets the flag.
        for (int i = 0; i < plan_.hold_ms / 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(c);
    }
    Plan plan_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// on_notice is a free function with no object to write to, so the notices go into this global; it
// has to be cleared before each download whose notices are checked.
std::vector<std::pair<int32_t, int32_t>> notices;
int32_t on_notice(int32_t code, int32_t, int32_t value, int32_t, int32_t) {
    notices.emplace_back(code, value);
    return 0;
}

std::string random_bytes(size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(gen());
    return s;
}

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// `slot` stands for the transfer in all calls, and `local` is the file it writes. The tests judge
// a download by three things: the notices, the received count and what is on disk.
class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        seam::reset();
        notices.clear();
        dir = fs::temp_directory_path() / ("orvessa-transfer-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        local = dir / "HVKTMD5.exe.tmp";
    }
    void TearDown() override {
        // The transfer is released first, while its folder is still there and before the seam is
        // reset.
        rt::transfer_release(&slot);
        seam::reset();
        fs::remove_all(dir);
    }
    // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
    void start(const std::string& url) {
        rt::TransferTask t;
        t.at4_address = url;
        t.at8_local_file = rt::gbk(local.string());
        t.at56_notify = on_notice;
        ASSERT_TRUE(rt::transfer_start(&slot, t));
    }
    bool completed() const {
        return std::any_of(notices.begin(), notices.end(), [](auto& n) { return n.first == rt::transfer_complete; });
    }
    fs::path dir, local;
    intptr_t slot = 0;
};

TEST_F(Transfer, TheFileGrowsOnDiskAsTheBytesComeAndTheCountFollowsIt) {
    // 3 MiB and 4321 bytes go out as twelve pieces of 256 KiB and one of 4321 bytes. With 40 ms
    // after each, the download lasts about half a second, long enough to be sampled part-way.
    const std::string body = random_bytes(3 * 1024 * 1024 + 4321);
    PieceServer server({.body = body, .send = body.size(), .piece = 256 * 1024, .gap_ms = 40});
    start(server.url());
    int samples = 0, between = 0;
    bool count_ahead_of_disk = false;
    seam::wait_until([&] {
        // The count is read before the file size. The file can only grow between the two reads, so
        // a count above the size shows that the count really ran ahead; in the other order a write
        // in between could look the same.
        int32_t r = rt::transfer_received(&slot);
        std::error_code ec;
        auto on_disk = static_cast<int64_t>(fs::file_size(local, ec));
        // The file may not exist yet at the first polls; such a poll is not counted as a sample.
        if (!ec) {
            ++samples;
            if (r > on_disk) count_ahead_of_disk = true;
            if (r > 0 && r < static_cast<int32_t>(body.size())) ++between;
        }
        return completed();
    }, 20000);
    ASSERT_TRUE(completed());
    EXPECT_FALSE(count_ahead_of_disk) << "the count says more than the file holds";
    EXPECT_GT(between, 3) << "seen part-way " << between << " times in " << samples << " samples";
    EXPECT_EQ(rt::transfer_received(&slot), static_cast<int32_t>(body.size()));
    // The size has to be announced before anything else, and completion has to be the last notice.
    EXPECT_EQ(notices.front(), std::make_pair(rt::transfer_size_known, static_cast<int32_t>(body.size())));
    EXPECT_EQ(notices.back().first, rt::transfer_complete);
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not megabytes of
    // random bytes.
    EXPECT_TRUE(read_all(local) == body) << "the file differs from what was sent";
}

// What may not be taken for a whole download later: a body cut short, an error answer, a
// refused connection, a download stopped while the server stalls.
TEST_F(Transfer, ADownloadThatDoesNotFinishLeavesNoFile) {
    const std::string body = random_bytes(2 * 1024 * 1024);
    struct Case { const char* what; PieceServer::Plan plan; bool stop_while_stalled; };
    // "Cut short" promises 2 MiB, sends 1 MiB and closes. "Stalled" sends 699050 bytes, a third
    // rounded down, and then keeps the connection open, so only the release can end that download.
    const Case cases[] = {
        {"cut short", {.body = body, .send = body.size() / 2, .piece = 128 * 1024}, false},
        {"error answer", {.status = 404, .body = body}, false},
        {"stalled, then stopped", {.body = body, .send = body.size() / 3, .hold_ms = 20000}, true},
    };
    for (const Case& c : cases) {
        notices.clear();
        {
            // an earlier, whole download of the same name is replaced, not kept
            std::ofstream(local, std::ios::binary) << "an earlier download";
            PieceServer server(c.plan);
            start(server.url());
            if (c.stop_while_stalled) {
                // Waits for the full third to arrive, so the release meets a transfer that has
                // data on disk and is waiting for more.
                seam::wait_until([&] { return rt::transfer_received(&slot) >= static_cast<int32_t>(body.size() / 3); }, 10000);
                EXPECT_TRUE(fs::exists(local)) << c.what << ": the part is on disk while it runs";
                rt::transfer_release(&slot);
            } else {
                seam::wait_until([&] { return !fs::exists(local); }, 10000);
                // The extra 300 ms give a wrong, late completion notice time to arrive before the
                // checks.
                seam::wait(300);
            }
        }
        EXPECT_FALSE(completed()) << c.what;
        EXPECT_FALSE(fs::exists(local)) << c.what;
        // In the stopped case this releases the same slot a second time, and TearDown does it once
        // more, so the tests count on transfer_release accepting a slot that was already released.
        rt::transfer_release(&slot);
    }

    notices.clear();
    const int fd = testnet::listen_on("127.0.0.1", 0);
    const int closed = testnet::bound_port(fd);   // a port that was just free, closed again
    ::close(fd);
    start("http://127.0.0.1:" + std::to_string(closed) + "/update.exe");
    seam::wait_until([&] { return !fs::exists(local); }, 10000);
    seam::wait(300);
    EXPECT_FALSE(completed());
    EXPECT_FALSE(fs::exists(local)) << "refused connection";
}

}  // namespace

// Name resolution and the ICMP echo. ping_host takes numeric IPv4 or IPv6 addresses only:
// a host name gives -1 at once (callers that have a name resolve it first), so the
// echo never waits on a name server. The round trip is whole milliseconds, rounded down.
// Ways to send the echo, tried in turn: a raw ICMP socket (needs CAP_NET_RAW), an ICMP
// datagram socket (needs net.ipv4.ping_group_range), the system's ping program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "runtime/services/net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#else
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/services/process.h"
#endif

namespace rt {
namespace {

// One setting for the whole process. Only the non-Windows part of ping_host reads it, once per
// call, so a change made during a ping takes effect from the next one.
std::atomic<seam::PingWay> ping_way{seam::PingWay::automatic};

#ifdef _WIN32
void start_winsock() {
    // The static initialiser runs once, even when several threads arrive together, so each entry
    // point can call this freely. A failed start is not reported here; it shows up as failures of
    // the socket calls that follow.
    static const bool started = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)started;
}
#endif

// The storage has room for either family, and length holds the size of the one actually stored,
// which sendto needs.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
};

// Numeric addresses only: dotted IPv4, or IPv6 (with a scope such as "%lo").
bool parse_address(const std::string& text, Address& out) {
    if (text.empty()) return false;
    sockaddr_in v4{};
    // Takes all four dotted parts only: "10.1" fails here, and the IPv6-only lookup below refuses
    // it too.
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        std::memcpy(&out.storage, &v4, sizeof v4);
        out.length = sizeof v4;
        return true;
    }
    // getaddrinfo is used for IPv6 because it also turns a scope such as "%lo" into the scope id,
    // which inet_pton cannot do. AI_NUMERICHOST keeps it from asking a name server.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    std::memcpy(&out.storage, found->ai_addr, found->ai_addrlen);
    out.length = static_cast<socklen_t>(found->ai_addrlen);
    freeaddrinfo(found);
    return true;
}

#ifndef _WIN32
using Clock = std::chrono::steady_clock;

// Internet checksum: the complement of the one's-complement sum of big-endian 16-bit words. Words
// FFFF and 0002 add up to 10001, the carry folds back to give 0002, and the result is FFFD. The
// packet's own checksum field must still be zero when this runs.
uint16_t checksum(const unsigned char* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n % 2) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Compares only the address bytes; port and scope play no part. Whatever is not IPv4 is read as
// IPv6, which holds because parse_address produces just these two families.
bool same_host(const sockaddr_storage& a, const Address& b) {
    if (a.ss_family != b.family()) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b.storage).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b.storage).sin6_addr, sizeof(in6_addr)) == 0;
}

// Owns the descriptor, so every return path of echo_over_socket closes it. Copying is disabled
// because two owners would close the same number twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { if (fd_ >= 0) close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// One echo over a socket of the given type: -1 when it cannot be sent or no answer came.
// `unavailable` tells the caller to try the next way (the socket type is not permitted).
int echo_over_socket(const Address& to, int type, int timeout_ms, bool& unavailable) {
    const bool v6 = to.family() == AF_INET6;
    const int protocol = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    Socket s(socket(to.family(), type | SOCK_CLOEXEC, protocol));
    // Only a socket that cannot be created counts as unavailable. Once it is open, a failed send
    // or a time-out is the final result and no other way is tried.
    unavailable = s.fd() < 0;
    if (unavailable) return -1;
    const bool raw = type == SOCK_RAW;

    // A raw socket sees every echo reply of the machine; keep only replies, then match ours.
    if (raw && !v6) {
        icmp_filter f{};
        // A set bit blocks that ICMP type. ICMP_ECHOREPLY is 0, so the mask is FFFFFFFE and type 0
        // alone passes. The receive loop checks the type again, so it does not depend on the
        // filter being accepted.
        f.data = ~(1u << ICMP_ECHOREPLY);
        setsockopt(s.fd(), SOL_RAW, ICMP_FILTER, &f, sizeof f);
    } else if (raw) {
        icmp6_filter f;
        ICMP6_FILTER_SETBLOCKALL(&f);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &f);
        setsockopt(s.fd(), IPPROTO_ICMPV6, ICMP6_FILTER, &f, sizeof f);
    }

    // The sequence is shared by all threads and wraps after 65535. With the random identifier and
    // the 64-bit cookie it tells this echo from concurrent ones and from late answers to earlier
    // ones.
    static std::atomic<uint16_t> next_sequence{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const uint16_t id = static_cast<uint16_t>(rng());
    const uint16_t sequence = next_sequence++;
    const uint64_t cookie = rng();

    // Layout: an 8-byte ICMP header, the 8-byte cookie, then 48 filler bytes. The code and
    // checksum bytes start at zero.
    unsigned char packet[64] = {};
    packet[0] = v6 ? ICMP6_ECHO_REQUEST : 8;
    packet[4] = static_cast<unsigned char>(id >> 8);
    packet[5] = static_cast<unsigned char>(id);
    packet[6] = static_cast<unsigned char>(sequence >> 8);
    packet[7] = static_cast<unsigned char>(sequence);
    std::memcpy(packet + 8, &cookie, sizeof cookie);
    for (size_t i = 16; i < sizeof packet; ++i) packet[i] = static_cast<unsigned char>(i);
    if (!v6) {   // the kernel fills in the ICMPv6 checksum itself
        // Must come after every other byte is set, since a later change to the packet would make
        // the sum wrong.
        uint16_t sum = checksum(packet, sizeof packet);
        packet[2] = static_cast<unsigned char>(sum >> 8);
        packet[3] = static_cast<unsigned char>(sum);
    }

    const auto sent = Clock::now();
    // The deadline is fixed once, so unrelated packets arriving in the loop cannot prolong the
    // wait. The steady clock keeps it unaffected by changes to the system time.
    const auto deadline = sent + std::chrono::milliseconds(timeout_ms);
    if (sendto(s.fd(), packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to.storage), to.length) !=
        static_cast<ssize_t>(sizeof packet))
        return -1;

    unsigned char buf[2048];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than one whole millisecond left counts as expired. This also keeps a negative value
        // from poll, which would wait without limit.
        if (left <= 0) return -1;
        pollfd p{s.fd(), POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(s.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        const auto arrived = Clock::now();
        size_t at = 0;
        if (raw && !v6) {   // a raw IPv4 socket hands over the IP header too
            if (n < 20) continue;
            // The low four bits give the IP header length in 32-bit words: 0x45 means 5 * 4 = 20
            // bytes, and options make it longer.
            at = static_cast<size_t>(buf[0] & 0x0F) * 4;
        }
        // Needs the 8-byte header and the cookie; the comparisons below read up to icmp[15].
        if (static_cast<size_t>(n) < at + 16) continue;
        const unsigned char* icmp = buf + at;
        if (icmp[0] != (v6 ? ICMP6_ECHO_REPLY : 0) || icmp[1] != 0) continue;
        if (!same_host(from, to)) continue;
        // A datagram socket's identifier is set by the kernel, which also routes replies to it.
        if (raw && (icmp[4] != packet[4] || icmp[5] != packet[5])) continue;
        // A mismatch goes back to waiting instead of failing, because the real answer may still be
        // on its way.
        if (icmp[6] != packet[6] || icmp[7] != packet[7] || std::memcmp(icmp + 8, &cookie, sizeof cookie) != 0)
            continue;
        // An answer in 12.9 ms gives 12 and one under a millisecond gives 0, so 0 is a success and
        // only -1 means no answer.
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(arrived - sent).count());
    }
}

// The system's ping: "-c 1 -W seconds", numeric output, the whole milliseconds of its
// "time=" read back (the digits before the decimal mark, whatever the locale makes of it).
int echo_by_program(const std::string& address, int family, int timeout_ms, bool& unavailable) {
    std::string program = detail::find_program("ping");
    unavailable = program.empty();
    if (unavailable) return -1;
    // Rounded up so that ping does not give up before the deadline kept here: 1500 ms becomes 2
    // seconds and 1 ms becomes 1. The sum is done in long long so that a huge time-out cannot
    // overflow.
    const std::string wait_seconds = std::to_string((static_cast<long long>(timeout_ms) + 999) / 1000);
    detail::Spawned child = detail::spawn(
        {program, "-n", family == AF_INET6 ? "-6" : "-4", "-c", "1", "-W", wait_seconds, address}, false, true);
    if (!child.started) {
        unavailable = true;
        return -1;
    }
    // -W counts whole seconds; the time-out asked for is kept here.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string output;
    char buf[1024];
    bool killed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // Leaves the loop without returning, so the pipe is still closed and the child still
            // waited for below.
            kill(child.pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{child.output_fd, POLLIN, 0};
        // The cap keeps the value within an int. When a slice ends with no output, the loop simply
        // checks the deadline again.
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        ssize_t n = read(child.output_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit the output is still read but dropped, so the child never blocks on a full
        // pipe.
        if (output.size() < 65536) output.append(buf, static_cast<size_t>(n));
    }
    close(child.output_fd);
    int status = detail::wait_child(child.pid);
    // ping exits with a non-zero status when no reply came, so its output is parsed only after a
    // success.
    if (killed || status != 0) return -1;
    size_t t = output.find("time=");
    if (t == std::string::npos) t = output.find("time<");
    if (t == std::string::npos) return -1;
    // "time<1 ms" has no exact figure and reads as 0, while "time=12.3 ms" reads as 12. The mark
    // sits at t + 4 and the digits start at t + 5.
    if (output[t + 4] == '<') return 0;
    long long ms = 0;
    size_t i = t + 5, digits = 0;
    // Nine digits at most, so the value fits an int.
    for (; i < output.size() && output[i] >= '0' && output[i] <= '9' && digits < 9; ++i, ++digits)
        ms = ms * 10 + (output[i] - '0');
    return digits ? static_cast<int>(ms) : -1;
}
#endif

}  // namespace

// Returns the first IPv4 address in the resolver's order, and the first IPv6 address only when
// there is no IPv4 one.
Text resolve_host(const Text& host) {
    if (host.empty()) return {};
#ifdef _WIN32
    start_winsock();
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(utf8_of(host).c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    const addrinfo* pick = nullptr;
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET) { pick = a; break; }
    if (!pick)
        for (const addrinfo* a = found; a; a = a->ai_next)
            if (a->ai_family == AF_INET6) { pick = a; break; }
    char text[INET6_ADDRSTRLEN] = {};
    bool ok = false;
    if (pick && pick->ai_family == AF_INET)
        ok = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(pick->ai_addr)->sin_addr, text, sizeof text);
    else if (pick)
        ok = inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(pick->ai_addr)->sin6_addr, text, sizeof text);
    // pick points into this list, so the text has to be made before the list is freed.
    freeaddrinfo(found);
    return ok ? Text(text) : Text();
}

int ping_host(const Text& address, int timeout_ms) {
    // Done before anything else, so every way of pinging gets a positive time-out.
    if (timeout_ms <= 0) timeout_ms = ping_default_timeout_ms;
#ifdef _WIN32
    start_winsock();
#endif
    Address to;
    if (!parse_address(address, to)) return -1;
#ifdef _WIN32
    // IcmpSendEcho handles IPv4 only, so on Windows an IPv6 address gives -1.
    if (to.family() != AF_INET) return -1;
    HANDLE icmp = IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE) return -1;
    char payload[32] = {};
    // Room for one reply record, the echoed payload, and the 8 further bytes the call requires for
    // an ICMP error message.
    char reply[sizeof(ICMP_ECHO_REPLY) + sizeof payload + 8];
    DWORD n = IcmpSendEcho(icmp, reinterpret_cast<sockaddr_in&>(to.storage).sin_addr.s_addr, payload,
                           sizeof payload, nullptr, reply, sizeof reply, static_cast<DWORD>(timeout_ms));
    IcmpCloseHandle(icmp);
    auto* r = reinterpret_cast<ICMP_ECHO_REPLY*>(reply);
    // The reply buffer is looked at only when n says a reply was stored in it.
    return n > 0 && r->Status == IP_SUCCESS ? static_cast<int>(r->RoundTripTime) : -1;
#else
    const seam::PingWay way = ping_way.load();
    bool unavailable = false;
    if (way == seam::PingWay::automatic || way == seam::PingWay::raw_socket) {
        int ms = echo_over_socket(to, SOCK_RAW, timeout_ms, unavailable);
        // In automatic mode only an unavailable socket type leads on to the next way; a time-out
        // returns at once, so the waits do not add up. A way that was chosen explicitly returns
        // its own result, -1 when unavailable.
        if (!unavailable || way != seam::PingWay::automatic) return ms;
    }
    if (way == seam::PingWay::automatic || way == seam::PingWay::datagram_socket) {
        int ms = echo_over_socket(to, SOCK_DGRAM, timeout_ms, unavailable);
        if (!unavailable || way != seam::PingWay::automatic) return ms;
    }
    return echo_by_program(address, to.family(), timeout_ms, unavailable);
#endif
}

}  // namespace rt

namespace rt::seam {

// Stays in force for the whole process until set again, so a test that forces one way has to set
// automatic afterwards.
void set_ping_way(PingWay way) { ping_way = way; }

}  // namespace rt::seam

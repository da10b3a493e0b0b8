/*
 * Checks rt::ping_host and rt::resolve_host, using loopback addresses so that no outside host has
 * to answer. ping_host gives a value of 0 or more for a host that answered and -1 otherwise. It
 * can work through a raw socket, a datagram socket or the ping program; since machines differ in
 * what they permit, a test probes first and then forces each way that is available. The fixture
 * returns the choice to automatic afterwards.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "runtime/services/net.h"
#include "support.h"

namespace svc_test {
namespace {

using rt::seam::PingWay;

// Opening the socket is the test itself: on Linux raw sockets need a privilege, and ICMP datagram
// sockets depend on a system setting for the user's group.
bool socket_permitted(int family, int type) {
    int s = socket(family, type, family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP));
    if (s < 0) return false;
    close(s);
    return true;
}

bool has_ipv6_loopback() {
    // The kernel lists each address as 32 hex digits without colons, so ::1 is 31 zeros and a 1.
    // If the file is missing, the loop reads nothing and the answer is false.
    std::ifstream in("/proc/net/if_inet6");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("00000000000000000000000000000001", 0) == 0) return true;
    return false;
}

class Ping : public ::testing::Test {
protected:
    void TearDown() override { rt::seam::set_ping_way(PingWay::automatic); }
};

TEST_F(Ping, LoopbackAnswers) {
    EXPECT_GE(rt::ping_host("127.0.0.1"), 0);
    EXPECT_GE(rt::ping_host("127.0.0.11", 2000), 0);
    if (has_ipv6_loopback()) {
        EXPECT_GE(rt::ping_host("::1", 2000), 0);
    }
}

struct WayCase {
    PingWay way;
    int type;   // socket type it needs, 0 for the program
    const char* name;
};

TEST_F(Ping, EachWayReachesLoopback) {
    int tried = 0;
    for (const WayCase& c : {WayCase{PingWay::raw_socket, SOCK_RAW, "raw socket"},
                             WayCase{PingWay::datagram_socket, SOCK_DGRAM, "datagram socket"},
                             WayCase{PingWay::ping_program, 0, "ping program"}}) {
        SCOPED_TRACE(c.name);
        if (c.type && !socket_permitted(AF_INET, c.type)) {
            std::printf("[ note ] %s not permitted here, not tried\n", c.name);
            continue;
        }
        if (!c.type && system("command -v ping >/dev/null 2>&1") != 0) {
            std::printf("[ note ] no ping program, not tried\n");
            continue;
        }
        std::printf("[ tried ] %s\n", c.name);
        ++tried;
        rt::seam::set_ping_way(c.way);
        EXPECT_GE(rt::ping_host("127.0.0.12", 2000), 0);
        if (has_ipv6_loopback() && (!c.type || socket_permitted(AF_INET6, c.type))) {
            EXPECT_GE(rt::ping_host("::1", 2000), 0);
        }
        // A name is refused in each way tried, the ping program included, which could look names
        // up itself.
        EXPECT_EQ(rt::ping_host("not-an-address", 2000), -1);
    }
    // Keeps the test from passing when each way was skipped.
    EXPECT_GT(tried, 0) << "no way to ping could be tried: no ICMP socket is permitted and there is no ping program";
}

TEST_F(Ping, WhatCannotBeTestedGivesMinusOne) {
    for (const std::string& a : {std::string(), std::string("abc"), std::string("300.1.1.1"), std::string("127.0.0"),
                                 std::string("127.0.0.1 "), std::string(" 127.0.0.1"), std::string("1.2.3.4.5"),
                                 std::string("localhost"), unresolvable_host, std::string("::g"),
                                 std::string("127.0.0.1\r\n")}) {
        SCOPED_TRACE(a);
        // Only a bare numeric address is accepted: localhost is not looked up, and blanks or a
        // line end around a valid address are not trimmed.
        EXPECT_EQ(rt::ping_host(a, 1000), -1);
    }
}

TEST(ResolveHost, Lookups) {
    EXPECT_EQ(rt::resolve_host("localhost"), "127.0.0.1");   // IPv4 preferred
    EXPECT_EQ(rt::resolve_host("127.0.0.13"), "127.0.0.13");
    EXPECT_EQ(rt::resolve_host("::1"), "::1");
    EXPECT_EQ(rt::resolve_host(""), "");
    EXPECT_EQ(rt::resolve_host(unresolvable_host), "");
}

TEST(ResolveThenPing, RealmPath) {
    const rt::Text address = rt::resolve_host("localhost");
    ASSERT_FALSE(address.empty());
    EXPECT_GE(rt::ping_host(address), 0);
    // The failed lookup gives an empty text, which ping_host turns into -1, so the two calls can
    // be chained without a check between them.
    EXPECT_EQ(rt::ping_host(rt::resolve_host(unresolvable_host)), -1);
}

}  // namespace
}  // namespace svc_test

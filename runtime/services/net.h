// Network services that hold the calling thread until they are done (no event loop runs inside).
#pragma once
#include "runtime/text.h"

namespace rt {

// Body of an HTTP GET (also of an error answer); empty on a network failure or time-out.
ByteBlock http_get_file(const Text& address);

// Name to address text; the empty text when it cannot be resolved.
Text resolve_host(const Text& host);

// ICMP echo round trip in ms, -1 on no answer or an address it cannot test.
// Numeric IPv4/IPv6 addresses only: a host name gives -1 (resolve it first).
// No time-out given (or <= 0): ping_default_timeout_ms.
int ping_host(const Text& address, int timeout_ms = -1);

// Limits of http_get_file: a body larger than this counts as a failed fetch.
constexpr long long http_max_body = 64LL * 1024 * 1024;
constexpr int http_idle_timeout_ms = 5000;     // connecting, or no byte arriving
constexpr int http_total_timeout_ms = 15000;   // the whole fetch
constexpr int ping_default_timeout_ms = 4000;

}  // namespace rt

// Test seams of the network services. Program code never calls these.
namespace rt::seam {

void set_http_timeouts(int idle_ms, int total_ms);

// How ping_host reaches the network; automatic tries them in this order.
enum class PingWay { automatic, raw_socket, datagram_socket, ping_program };
void set_ping_way(PingWay way);

}  // namespace rt::seam

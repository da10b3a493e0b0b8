// Real network peers for tests: a small HTTP server and a TCP listener, each on its own
// thread so that a program holding the GUI thread in a blocking call still gets answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testnet {

inline int listen_on(const std::string& ip, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int bound_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Reads a request up to the end of its head; false when the peer goes first.
inline bool read_request_head(int c, std::string* req) {
    char buf[4096];
    while (req->find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return false;
        req->append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Sends all of `bytes`, or as much as the peer takes before it goes.
inline void send_all(int c, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(c, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

inline std::string answer_head(int status, size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
}

// Serves fixed answers by path; answers every GET on its own thread.
class HttpServer {
public:
    struct Answer { int status = 200; std::string body; int delay_ms = 0; };
    explicit HttpServer(const std::string& ip = "127.0.0.1") : ip_(ip) {
        fd_ = listen_on(ip, 0);
        port_ = bound_port(fd_);
        thread_ = std::thread([this] { run(); });
    }
    ~HttpServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : serving_) t.join();   // none may outlive the answers it reads
    }
    void set(const std::string& path, Answer a) {
        std::lock_guard<std::mutex> l(m_);
        answers_[path] = std::move(a);
    }
    // The answer for every target not set (a 404 page unless told otherwise).
    void set_default(Answer a) {
        std::lock_guard<std::mutex> l(m_);
        fallback_ = std::move(a);
    }
    std::string url(const std::string& path) const {
        return "http://" + ip_ + ":" + std::to_string(port_) + path;
    }
    std::string host() const { return ip_ + ":" + std::to_string(port_); }
    int requests() const { return requests_; }
    // Request targets (path and query) in the order they came.
    std::vector<std::string> targets() const {
        std::lock_guard<std::mutex> l(m_);
        return targets_;
    }
    int count(const std::string& target) const {
        std::lock_guard<std::mutex> l(m_);
        return static_cast<int>(std::count(targets_.begin(), targets_.end(), target));
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serving_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        std::string req;
        if (!read_request_head(c, &req)) {
            ::close(c);
            return;
        }
        ++requests_;
        std::string path = req.substr(4, req.find(' ', 4) - 4);
        Answer a;
        {
            std::lock_guard<std::mutex> l(m_);
            targets_.push_back(path);
            auto it = answers_.find(path);
            a = it != answers_.end() ? it->second : fallback_;
        }
        if (a.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
        send_all(c, answer_head(a.status, a.body.size()) + a.body);
        ::close(c);
    }
    std::string ip_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex m_;
    std::map<std::string, Answer> answers_;
    Answer fallback_{404, "<html><body>404 Not Found</body></html>", 0};
    std::vector<std::string> targets_;
    std::vector<std::thread> serving_;   // touched by the accepting thread only
    std::thread thread_;
};

// Accepts connections and records them; can close them from its side.
class Listener {
public:
    Listener(const std::string& ip, int port) {
        fd_ = listen_on(ip, port);
        if (fd_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~Listener() {
        stop_ = true;
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
            thread_.join();
        }
        std::lock_guard<std::mutex> l(m_);
        for (int c : clients_) ::close(c);
    }
    bool ok() const { return fd_ >= 0; }
    int accepted() const { return accepted_; }
    // Bytes received from all peers so far, and whether each peer has closed.
    size_t received() const { return received_; }
    int closed_by_peer() const { return closed_; }
    void close_all() {
        std::lock_guard<std::mutex> l(m_);
        for (int c : clients_) { ::shutdown(c, SHUT_RDWR); ::close(c); }
        clients_.clear();
    }

private:
    void run() {
        while (!stop_) {
            std::vector<pollfd> ps{{fd_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> l(m_);
                for (int c : clients_) ps.push_back({c, POLLIN, 0});
            }
            if (::poll(ps.data(), ps.size(), 50) <= 0) continue;
            if (ps[0].revents & POLLIN) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    std::lock_guard<std::mutex> l(m_);
                    clients_.push_back(c);
                    ++accepted_;
                }
            }
            for (size_t i = 1; i < ps.size(); ++i) {
                if (!(ps[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[512];
                ssize_t n = ::recv(ps[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) received_ += static_cast<size_t>(n);
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    std::lock_guard<std::mutex> l(m_);
                    for (auto it = clients_.begin(); it != clients_.end(); ++it)
                        if (*it == ps[i].fd) { ::close(*it); clients_.erase(it); ++closed_; break; }
                }
            }
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<size_t> received_{0};
    std::atomic<int> closed_{0};
    std::mutex m_;
    std::vector<int> clients_;
    std::thread thread_;
};

}  // namespace testnet

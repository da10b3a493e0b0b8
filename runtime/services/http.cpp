// http_get_file: the fetch runs in a thread of its own with its own event loop, while the
// calling thread (the GUI thread) only waits for that thread to end, so none of the
// caller's events run inside the call. Redirects are followed, except from https to http.
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

#include "runtime/services/net.h"
#include "runtime/services/web_address.h"

namespace rt {

namespace detail {

namespace {

// Blanks and GBK bytes are percent-encoded as they are.
void put_escaped(QByteArray& out, std::string_view piece) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : piece) {
        if (c == ' ' || c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// A host written in Chinese goes out in its international (ACE) form, as a browser sends it.
bool put_host(QByteArray& out, const Text& host) {
    bool plain = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) {
        out += QByteArray::fromStdString(host);
        return true;
    }
    QByteArray ace = QUrl::toAce(QString::fromStdString(utf8_of(host)), QUrl::AceTransitionalProcessing);
    if (ace.isEmpty()) return false;
    out += ace;
    return true;
}

}  // namespace

QUrl web_address(const Text& address) {
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F) return {};
    QByteArray encoded;
    size_t rest = 0;
    if (size_t scheme_end = address.find("://"); scheme_end != Text::npos) {
        // scheme://[user@]host[:port], then the path, query or fragment
        size_t start = scheme_end + 3;
        size_t end = address.find_first_of("/?#", start);
        if (end == Text::npos) end = address.size();
        Text authority = address.substr(start, end - start);
        size_t at = authority.rfind('@');
        size_t host_start = at == Text::npos ? 0 : at + 1;
        size_t colon = authority.find(':', host_start);
        if (authority.find('[', host_start) != Text::npos) colon = Text::npos;   // an IPv6 literal keeps its own
        size_t host_end = colon == Text::npos ? authority.size() : colon;
        encoded += QByteArray::fromStdString(address.substr(0, start));
        put_escaped(encoded, std::string_view(authority).substr(0, host_start));
        if (!put_host(encoded, authority.substr(host_start, host_end - host_start))) return {};
        encoded += QByteArray::fromStdString(authority.substr(host_end));
        rest = end;
    }
    put_escaped(encoded, std::string_view(address).substr(rest));
    QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return {};
    return url;
}

}  // namespace detail

namespace {

std::atomic<int> idle_timeout{http_idle_timeout_ms};
std::atomic<int> total_timeout{http_total_timeout_ms};

// Answers from the server (any status, 404 and 500 included) keep their body; failures of
// the connection, time-outs and broken or oversized answers give nothing.
bool is_server_answer(const QNetworkReply& reply) {
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() <= 0) return false;
    int e = reply.error();
    if (e >= QNetworkReply::ConnectionRefusedError && e <= QNetworkReply::UnknownProxyError) return false;
    return e != QNetworkReply::ProtocolFailure && e != QNetworkReply::ProtocolUnknownError;
}

class FetchThread final : public QThread {
public:
    FetchThread(QUrl url, int idle_ms, int total_ms) : url_(std::move(url)), idle_ms_(idle_ms), total_ms_(total_ms) {}
    ByteBlock body;

protected:
    void run() override {
        QNetworkAccessManager manager;
        manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkRequest request(url_);
        request.setTransferTimeout(idle_ms_);
        QNetworkReply* reply = manager.get(request);

        bool failed = false;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            QByteArray chunk = reply->readAll();
            if (static_cast<long long>(body.size()) + chunk.size() > http_max_body) {
                failed = true;
                reply->abort();
                return;
            }
            body.append(chunk.constData(), static_cast<size_t>(chunk.size()));
        });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
            failed = true;
            reply->abort();
        });
        deadline.start(total_ms_);
        if (!reply->isFinished()) loop.exec();
        deadline.stop();

        if (!failed) {
            QByteArray rest = reply->readAll();
            if (static_cast<long long>(body.size()) + rest.size() > http_max_body) failed = true;
            else body.append(rest.constData(), static_cast<size_t>(rest.size()));
        }
        if (failed || !is_server_answer(*reply)) body.clear();
        delete reply;
    }

private:
    QUrl url_;
    int idle_ms_;
    int total_ms_;
};

}  // namespace

ByteBlock http_get_file(const Text& address) {
    QUrl url = detail::web_address(address);
    if (url.isEmpty()) return {};
    // Qt runs no event loop, in any thread, before the application object exists.
    if (!QCoreApplication::instance()) {
        qWarning("http_get_file: no application object, nothing fetched");
        return {};
    }
    FetchThread fetch(url, idle_timeout.load(), total_timeout.load());
    fetch.start();
    fetch.wait();
    return std::move(fetch.body);
}

}  // namespace rt

namespace rt::seam {

void set_http_timeouts(int idle_ms, int total_ms) {
    idle_timeout = idle_ms;
    total_timeout = total_ms;
}

}  // namespace rt::seam

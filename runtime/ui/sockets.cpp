// Client and server sockets of a window.
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "runtime/ui/ui_internal.h"

namespace rt {

namespace detail {

void start_listening(WindowId wid, ControlId cid, ControlRec& cr, int port) {
    // The port is stored before any check, so reading the property returns what was written even
    // if listening is refused or fails.
    cr.number = port;
    // deleteLater, because the program may change the port from a handler that this very server's
    // signal is running.
    if (cr.server) { cr.server->disconnect(); cr.server->close(); cr.server->deleteLater(); }
    WindowRec* r = rec_of(wid);
    if (!r || !r->win) return;
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "listening refused: port %d is not a usable TCP port\n", port);
        return;
    }
    auto* srv = new QTcpServer(r->win);
    cr.server = srv;
    QHostAddress addr = QHostAddress::Any;
    if (const char* a = std::getenv("RT_LISTEN_ADDRESS"); a && *a) addr = QHostAddress(QString::fromUtf8(a));
    // as deep a queue of waiting connections as the system allows (it caps the number),
    // so a burst while a handler runs is not left to the clients' SYN retries
    srv->setListenBacklogSize(std::numeric_limits<int>::max());
    if (!srv->listen(addr, static_cast<quint16>(port))) {
        std::fprintf(stderr, "cannot listen on port %d: %s\n", port, srv->errorString().toLocal8Bit().constData());
        return;
    }
    // The lambda keeps ids, not record pointers: a handler may close the window, so each step
    // looks the records up again.
    QObject::connect(srv, &QTcpServer::newConnection, srv, [wid, cid, srv] {
        while (QTcpSocket* s = srv->nextPendingConnection()) {
            WindowRec* r2 = rec_of(wid);
            ControlRec* c2 = control_of(r2, cid);
            if (!c2) { s->abort(); s->deleteLater(); continue; }
            QHostAddress pa = s->peerAddress();
            bool ok = false;
            // A listener on all interfaces can report an IPv4 client in its IPv6-mapped form. The
            // conversion succeeds for that too, so the program sees the plain dotted form.
            quint32 v4 = pa.toIPv4Address(&ok);
            QString host = ok ? QHostAddress(v4).toString() : pa.toString();
            Text address = host.toStdString() + ":" + std::to_string(s->peerPort());
            // The same "host:port" string is what socket_client_address returns in a handler and
            // what socket_send looks up.
            c2->peers[address] = s;
            // Sets the address and data for one event and puts the old ones back. If a handler for
            // client A shows a box and data from B arrives meanwhile, A's handler finds its own
            // address and data again afterwards.
            auto with_current = [wid, cid, address](Event e, ByteBlock data) {
                ControlRec* c3 = control_of(rec_of(wid), cid);
                if (!c3) return;
                Text saved_a = c3->current_address;
                ByteBlock saved_d = c3->current_data;
                c3->current_address = address;
                c3->current_data = std::move(data);
                detail::control_event(wid, cid, e, {});
                if ((c3 = control_of(rec_of(wid), cid))) {
                    c3->current_address = saved_a;
                    c3->current_data = saved_d;
                }
            };
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, with_current] {
                QByteArray b = s->readAll();
                if (!b.isEmpty()) with_current(Event::data_arrived, b.toStdString());
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, [s, wid, cid, address, with_current] {
                // Erased before the event, so socket_send to this client from the disconnect
                // handler returns false.
                if (ControlRec* c3 = control_of(rec_of(wid), cid)) c3->peers.erase(address);
                with_current(Event::client_disconnected, {});
                s->deleteLater();
            });
            // Comes after the connects, so data arriving while the handler runs a loop of its own
            // is still delivered.
            with_current(Event::client_connected, {});
        }
    });
}

}  // namespace detail

using namespace detail;

bool socket_connect(const WindowDecl& w, ControlId c, const Text& address, int port) {
    WindowRec* r = rec_of(w.id);
    ControlRec* cr = control_of(r, c);
    if (!cr || !r->win || address.empty() || port < 1 || port > 65535) return false;
    // Disconnecting first keeps abort from raising connection_closed for the connection being
    // replaced.
    if (cr->client) { cr->client->disconnect(); cr->client->abort(); cr->client->deleteLater(); }
    auto* s = new QTcpSocket(r->win);
    cr->client = s;
    s->connectToHost(q(address), static_cast<quint16>(port));
    // Blocks the caller for up to five seconds. The disconnected signal is connected only after
    // success, so a failed attempt shows only in the return value.
    if (!s->waitForConnected(5000)) {
        s->abort();
        return false;
    }
    WindowId wid = w.id;
    QObject::connect(s, &QTcpSocket::disconnected, s, [wid, c] {
        detail::control_event(wid, c, Event::connection_closed, {});
    });
    return true;
}

// Returns a copy and consumes nothing: a handler may call it repeatedly and get the same data.
ByteBlock socket_fetch_data(const WindowDecl& w, ControlId c) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    return cr ? cr->current_data : ByteBlock();
}

Text socket_client_address(const WindowDecl& w, ControlId c) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    return cr ? cr->current_address : Text();
}

bool socket_send(const WindowDecl& w, ControlId c, const Text& client, const ByteBlock& data) {
    ControlRec* cr = control_of(rec_of(w.id), c);
    if (!cr) return false;
    auto it = cr->peers.find(client);
    if (it == cr->peers.end() || !it->second) return false;
    QTcpSocket* s = it->second;
    qint64 n = s->write(data.data(), static_cast<qint64>(data.size()));
    // out now: a client that has half-closed is read to its end, and closed, before the
    // loop would have written the reply
    s->flush();
    // True means the socket took all the bytes, not that the client has received them.
    return n == static_cast<qint64>(data.size());
}

}  // namespace rt

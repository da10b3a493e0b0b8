/*
 * Runs each download on its own thread and keeps its state in an object whose address the caller's
 * slot holds as an integer. transfer_start creates the object and posts the network work to a
 * worker QObject living on that thread. Blocks go from the reply to the local file, while notices
 * are queued back to the application's thread. The byte count and the outcome are shared between
 * the threads as atomics. Releasing the slot, or starting again on it, destroys the object, which
 * waits for its thread to end and removes a partial file.
 */
#include "runtime/services/transfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <memory>

#include "runtime/ui/ui.h"

namespace rt {
namespace {

// One download, run by a network manager living on its own thread.
class Download {
public:
    explicit Download(const TransferTask& task) : task_(task) {}
    ~Download() { stop(); }

    void start() {
        thread_ = std::make_unique<QThread>();
        thread_->start();
        QUrl url(QString::fromStdString(utf8_of(task_.at4_address)), QUrl::StrictMode);
        local_ = QString::fromStdString(native_path(task_.at8_local_file).string());
        TransferNotify notify = task_.at56_notify;
        // The worker's code gets pointers to these members, so stop() has to end the thread before
        // the object's memory goes.
        std::atomic<int32_t>* received = &received_;
        std::atomic<bool>* cancelled = &cancelled_;
        std::atomic<bool>* opened = &opened_;
        std::atomic<bool>* complete = &complete_;
        QObject* home = qApp;
        // posts a notice to the program's thread, where its handlers run
        auto tell = [notify, home, cancelled](int32_t code, int32_t value) {
            if (!notify || !home) return;
            QMetaObject::invokeMethod(home, [notify, code, value, cancelled] {
                if (!cancelled->load()) call_as_handler([notify, code, value] { notify(code, 0, value, 0, 0); });
            }, Qt::QueuedConnection);
        };
        // It has no parent, since Qt refuses to move an object with a parent to another thread.
        // Calls invoked on it run on the thread it was moved to.
        worker_ = new QObject;
        worker_->moveToThread(thread_.get());
        QPointer<QObject> w = worker_;
        QString local = local_;
        QMetaObject::invokeMethod(worker_, [w, url, local, tell, received, cancelled, opened, complete] {
            auto* nam = new QNetworkAccessManager(w);
            if (!url.isValid() || url.scheme().isEmpty()) return;   // never completes, as a download from nowhere never does
            auto* file = new QFile(local, w);
            // When the open fails, opened_ stays false, so stop() leaves alone whatever exists at
            // that path.
            if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return;
            opened->store(true);
            QNetworkRequest req(url);
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            // Thirty seconds without any bytes moving end the request with an error, and the
            // finished handler then discards the file.
            req.setTransferTimeout(30000);
            QNetworkReply* reply = nam->get(req);
            // the reply holds no more than a few blocks ahead of the file, whatever the file's size
            reply->setReadBufferSize(ahead);
            // These three are shared pointers because the handlers below use them long after this
            // function has returned.
            auto told_size = std::make_shared<bool>(false);
            auto written = std::make_shared<qint64>(0);
            auto write_failed = std::make_shared<bool>(false);
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tell, told_size] {
                int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                qint64 len = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                // Headers can arrive more than once, for instance with redirects. The status check
                // keeps a redirect's own length out, and the flag lets the size be told once.
                if (status >= 200 && status < 300 && len > 0 && !*told_size) {
                    *told_size = true;
                    // The notice carries 32 bits, so a 3 GiB file is announced as 2147483647.
                    tell(transfer_size_known, len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len));
                }
            });
            auto drain = [reply, file, received, written, write_failed] {
                while (!*write_failed && reply->bytesAvailable() > 0) {
                    QByteArray b = reply->read(block_size);
                    if (b.isEmpty()) break;
                    // A short write counts as a failure, for example on a full disk. The flag is
                    // set before abort(), which can emit finished at once and so run drain again;
                    // the loop then does nothing.
                    if (file->write(b) != b.size()) {
                        *write_failed = true;
                        reply->abort();
                        return;
                    }
                    *written += b.size();
                    received->store(*written > INT32_MAX ? INT32_MAX : static_cast<int32_t>(*written));
                }
            };
            QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
            QObject::connect(reply, &QNetworkReply::finished, reply,
                             [reply, file, tell, cancelled, complete, drain, written, write_failed] {
                // Bytes may still wait in the reply, and they must be in the file before its
                // length is compared.
                drain();
                int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                qint64 len = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                // Without a Content-Length (len <= 0) the length check is skipped; with one of
                // 1000, a file of 900 bytes fails.
                bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 &&
                          !*write_failed && (len <= 0 || *written == len) && file->flush();
                file->close();
                reply->deleteLater();
                // a part of the file must never pass for the whole
                if (!ok || cancelled->load()) {
                    file->remove();
                    return;
                }
                // Set before the notice goes out, so that a routine releasing the slot in answer
                // to it keeps the finished file.
                complete->store(true);
                tell(transfer_complete, 0);
            });
        });
    }

    // The order matters: cancelling first silences notices still queued, then the worker is
    // deleted on its own thread along with the manager and file it owns. Only after the thread has
    // ended is the partial file removed. The blocking call would deadlock if made from the
    // download's own thread.
    void stop() {
        cancelled_ = true;
        if (!thread_) return;
        if (worker_) QMetaObject::invokeMethod(worker_, [w = worker_] { delete w; }, Qt::BlockingQueuedConnection);
        worker_ = nullptr;
        thread_->quit();
        thread_->wait();
        thread_.reset();
        // stopped on the way: what arrived is no download
        if (opened_ && !complete_) QFile::remove(local_);
    }

    int32_t received() const { return received_.load(); }

private:
    static constexpr qint64 block_size = 256 << 10;
    // Four blocks of 256 KiB, which is 1 MiB.
    static constexpr qint64 ahead = 1 << 20;
    TransferTask task_;
    QString local_;
    std::unique_ptr<QThread> thread_;
    QObject* worker_ = nullptr;
    std::atomic<int32_t> received_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> opened_{false};
    std::atomic<bool> complete_{false};
};

// A null slot and a slot holding 0 both give a null pointer, which delete accepts.
Download* of(intptr_t* slot) { return slot ? reinterpret_cast<Download*>(*slot) : nullptr; }

}  // namespace

bool transfer_start(intptr_t* slot, const TransferTask& task) {
    // Without an application object there is no thread to post notices to, so nothing starts and
    // the slot is left as it was.
    if (!slot || !qApp) return false;
    // A download still running on this slot is stopped first, so the new one may use the same
    // local file.
    delete of(slot);
    auto* d = new Download(task);
    *slot = reinterpret_cast<intptr_t>(d);
    d->start();
    return true;
}

int32_t transfer_received(intptr_t* slot) {
    Download* d = of(slot);
    return d ? d->received() : 0;
}

void transfer_release(intptr_t* slot) {
    if (!slot) return;
    delete of(slot);
    *slot = 0;
}

}  // namespace rt

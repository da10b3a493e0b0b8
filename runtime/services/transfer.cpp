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

#include "runtime/ui/ui.h"
#include <memory>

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
        QString local = QString::fromStdString(native_path(task_.at8_local_file).string());
        TransferNotify notify = task_.at56_notify;
        std::atomic<int32_t>* received = &received_;
        std::atomic<bool>* cancelled = &cancelled_;
        QObject* home = qApp;
        // posts a notice to the program's thread, where its handlers run
        auto tell = [notify, home, cancelled](int32_t code, int32_t value) {
            if (!notify || !home) return;
            QMetaObject::invokeMethod(home, [notify, code, value, cancelled] {
                if (!cancelled->load()) call_as_handler([notify, code, value] { notify(code, 0, value, 0, 0); });
            }, Qt::QueuedConnection);
        };
        worker_ = new QObject;
        worker_->moveToThread(thread_.get());
        QPointer<QObject> w = worker_;
        QMetaObject::invokeMethod(worker_, [w, url, local, tell, received, cancelled] {
            auto* nam = new QNetworkAccessManager(w);
            auto* file = new QFile(local, w);
            if (!url.isValid() || url.scheme().isEmpty() || !file->open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;   // never completes, as a download from nowhere never does
            QNetworkRequest req(url);
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            req.setTransferTimeout(30000);
            QNetworkReply* reply = nam->get(req);
            auto told_size = std::make_shared<bool>(false);
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tell, told_size] {
                int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                qint64 len = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                if (status >= 200 && status < 300 && len > 0 && !*told_size) {
                    *told_size = true;
                    tell(transfer_size_known, len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len));
                }
            });
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file, received] {
                QByteArray b = reply->readAll();
                file->write(b);
                qint64 now = received->load() + b.size();
                received->store(now > INT32_MAX ? INT32_MAX : static_cast<int32_t>(now));
            });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, file, tell, cancelled] {
                QByteArray rest = reply->readAll();
                if (!rest.isEmpty()) file->write(rest);
                int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 &&
                          file->flush();
                file->close();
                reply->deleteLater();
                if (ok && !cancelled->load()) tell(transfer_complete, 0);
            });
        });
    }

    void stop() {
        cancelled_ = true;
        if (!thread_) return;
        if (worker_) QMetaObject::invokeMethod(worker_, [w = worker_] { delete w; }, Qt::BlockingQueuedConnection);
        worker_ = nullptr;
        thread_->quit();
        thread_->wait();
        thread_.reset();
    }

    int32_t received() const { return received_.load(); }

private:
    TransferTask task_;
    std::unique_ptr<QThread> thread_;
    QObject* worker_ = nullptr;
    std::atomic<int32_t> received_{0};
    std::atomic<bool> cancelled_{false};
};

Download* of(intptr_t* slot) { return slot ? reinterpret_cast<Download*>(*slot) : nullptr; }

}  // namespace

bool transfer_start(intptr_t* slot, const TransferTask& task) {
    if (!slot || !qApp) return false;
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

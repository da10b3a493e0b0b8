// Actions scheduled inside a program's loop; whatever has not run when the Later
// goes is cancelled, so one run's leftovers never fire inside the next.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class Later {
public:
    Later() : ctx_(std::make_unique<QObject>()) {}
    void at(int ms, std::function<void()> fn) { QTimer::singleShot(ms, ctx_.get(), std::move(fn)); }
    void cancel() { ctx_ = std::make_unique<QObject>(); }

private:
    std::unique_ptr<QObject> ctx_;
};

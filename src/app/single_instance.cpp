#include "app/single_instance.h"

#include <QFile>
#include <QLockFile>
#include <chrono>
#include <system_error>

#include "platform/own_file.h"

namespace tavaro {
namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(300);
// A copy that is just starting may hold the lock for a moment before its
// own check; waiting this long tells a running copy from a starting one.
constexpr auto kLockWait = std::chrono::milliseconds(200);

QString in_dir(const std::filesystem::path& dir, const char* name) {
    return QString::fromStdU16String((dir / name).u16string());
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<QLockFile> lock, QString request_path)
    : lock_(std::move(lock)), request_path_(std::move(request_path)) {
    poll_timer_.setInterval(kPollPeriod);
    connect(&poll_timer_, &QTimer::timeout, this, &SingleInstance::poll);
}

SingleInstance::~SingleInstance() = default;

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& data_dir) {
    auto lock = std::make_unique<QLockFile>(in_dir(data_dir, "tavaro.lock"));
    // Held for the whole run, so it must never be taken for stale by age;
    // a dead holder is still recognised by its process ID.
    lock->setStaleLockTime(std::chrono::milliseconds::zero());
    const QString request = in_dir(data_dir, "show-settings.request");
    if (!lock->tryLock(kLockWait)) {
        // An empty file is the whole message. Whatever else sits under its
        // name (a link to another file, which opening for writing would
        // empty; a FIFO, which would block the open) is left alone, and the
        // running copy simply is not asked.
        std::error_code ec;
        platform::touch_own_file(data_dir / "show-settings.request", ec);
        return nullptr;
    }
    // A request left for a copy that is gone is not for us.
    QFile::remove(request);
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lock), request));
}

void SingleInstance::watch_requests(std::function<void()> show_settings) {
    show_settings_ = std::move(show_settings);
    poll_timer_.start();
}

void SingleInstance::poll() {
    if (QFile::exists(request_path_) && QFile::remove(request_path_) && show_settings_) {
        show_settings_();
    }
}

}  // namespace tavaro

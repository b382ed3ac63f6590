#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

class QLockFile;

namespace tavaro {

// One copy of the app per data directory. The first copy holds a lock file
// there; a later one leaves a request file beside it, which the first copy
// notices within a poll period and answers by showing its settings window.
// No socket: the Windows build's Qt has no network module, and the data
// directory is already private to its user.
class SingleInstance final : public QObject {
    Q_OBJECT

  public:
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The lock of `data_dir`, or null when another live copy holds it; then
    // the request for that copy has been left. A lock left by a copy that
    // crashed is taken over.
    static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& data_dir);

    // Runs `show_settings` on the UI thread for every request a later copy
    // leaves, from now on. UI thread.
    void watch_requests(std::function<void()> show_settings);

    // What the later copy tells its user before it exits.
    static constexpr char kAlreadyRunning[] =
        "Tavaro is already running; its settings window has been opened.";

  private:
    SingleInstance(std::unique_ptr<QLockFile> lock, QString request_path);
    void poll();

    std::unique_ptr<QLockFile> lock_;
    QString request_path_;
    std::function<void()> show_settings_;
    QTimer poll_timer_;
};

}  // namespace tavaro

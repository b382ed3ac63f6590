#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/local_server_link.h"
#include "app/single_instance.h"
#include "app/tavaro_app.h"
#include "core/app_config.h"
#include "core/data_dir.h"
#include "core/diagnostic_log.h"
#include "platform/file_permissions.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    using namespace tavaro;

    // Everything before the window: data directory, clean-up, configuration,
    // DPI awareness, and the optional delay when started with the session.
    platform::restrict_new_files_to_user();
    const AppConfig config = AppConfig::from_environment();
    set_debug_console_enabled(config.debug);
    const DataPaths paths =
        DataPaths::in(get_settings_path(config.appdata, config.home).parent_path());
    // A second pill would fight the first over the hotkey and the files;
    // the running copy shows its settings window instead.
    auto instance = SingleInstance::acquire(paths.data_dir);
    if (!instance) {
        std::fprintf(stderr, "%s\n", SingleInstance::kAlreadyRunning);
        return 0;
    }
    set_log_file(paths.log_path);
    cleanup_old_chunks(paths);

    auto os = platform::create_platform();
    os->set_process_dpi_aware();

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--startup") == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(20));
            break;
        }
    }

    QApplication qt_app(argc, argv);
    TavaroApp app(config, paths, *os);
    app.attach_local_server(
        LocalServerLink::create(config, app.account().config().anon_key, app.dispatcher()));
    app.show();
    app.start();
    instance->watch_requests([&app] { app.open_settings_window(); });
    return QApplication::exec();
}

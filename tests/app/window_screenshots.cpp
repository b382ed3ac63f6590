// Writes a PNG of every window of the app in each of its looks (the wizard's
// steps, the settings window, the dialogs, the pill's notice) for
// scripts/screenshots, and prints any text that does not fit.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "support/text_fit.h"
#include "window_tour.h"

using namespace tavaro;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;
    int index = 0;
    test::WindowTour tour;
    tour.run([&](const QString& name, QWidget* window) {
        if (window == nullptr) {
            std::fprintf(stderr, "screenshots: no window for %s\n", qPrintable(name));
            ok = false;
            return;
        }
        const QString file = QStringLiteral("%1/w%2_%3.png")
                                 .arg(out)
                                 .arg(++index, 2, 10, QLatin1Char('0'))
                                 .arg(name);
        if (!window->grab().save(file)) {
            std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
            ok = false;
        }
        std::printf("%s\n", qPrintable(file));
        for (const QString& problem : test::cut_or_overlapping_text(window)) {
            std::printf("  %s\n", qPrintable(problem));
            ok = false;
        }
    });
    return ok ? 0 : 1;
}

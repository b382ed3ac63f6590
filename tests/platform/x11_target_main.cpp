// A stand-in for the application the user dictates into: one focused text
// field in a window with the title given as the first argument. Reports on
// standard output once it has the keyboard focus ("ready") and after every
// change of the field ("text:" and the field's text).
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("target"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("field"));
    layout->addWidget(field);
    window.resize(400, 80);
    window.show();
    window.activateWindow();
    field->setFocus();

    QObject::connect(field, &QLineEdit::textChanged, field,
                     [](const QString& text) { say(QStringLiteral("text:") + text); });
    QTimer ready_check;
    bool reported = false;
    QObject::connect(&ready_check, &QTimer::timeout, &window, [&] {
        if (!reported && QApplication::activeWindow() == &window && field->hasFocus()) {
            reported = true;
            say(QStringLiteral("ready"));
        }
    });
    ready_check.start(20);
    return QApplication::exec();
}

// The request a second copy leaves for the running one: only ever an empty
// file of the user's own, whatever an attacker put under its name.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/single_instance.h"
#include "support/temp_dir.h"

using namespace tavaro;

class SingleInstanceTest final : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void a_second_copy_asks_the_first_through_an_empty_file() {
        test::TempDir dir;
        auto first = SingleInstance::acquire(dir.path());
        QVERIFY(first != nullptr);
        int shown = 0;
        first->watch_requests([&] { ++shown; });
        QVERIFY(SingleInstance::acquire(dir.path()) == nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 3000);
        QVERIFY(!std::filesystem::exists(dir / "show-settings.request"));
    }

    void a_link_or_fifo_under_the_request_name_is_left_alone() {
        test::TempDir dir;
        auto first = SingleInstance::acquire(dir.path());
        QVERIFY(first != nullptr);
        const auto request = dir / "show-settings.request";

        test::write_file(dir / "precious", "someone's work");
        std::filesystem::create_symlink(dir / "precious", request);
        QVERIFY(SingleInstance::acquire(dir.path()) == nullptr);
        QCOMPARE(test::read_file(dir / "precious"), std::string("someone's work"));

        std::filesystem::remove(request);
        QCOMPARE(mkfifo(request.c_str(), 0600), 0);
        QElapsedTimer clock;
        clock.start();
        // A blocking open would never return: no one reads the FIFO.
        QVERIFY(SingleInstance::acquire(dir.path()) == nullptr);
        QVERIFY(clock.elapsed() < 5000);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "single_instance_test.moc"

// A Secret Service that has hung: a fake of the test's own owns org.freedesktop.secrets on a
// private session bus and never answers. Each user action waits for it once, at most the limit,
// then says "Passwords Not Stored"; the password the user typed is kept for the run.

#include "db/database_type.h"
#include "secrets/secret_service_wait.h"
#include "support/connection_dialog_driver.h"
#include "support/test_servers.h"
#include "support/window_under_test.h"
#include "ui/connection_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

namespace {

constexpr qint64 LIMIT_MS = SecretServiceWait::LIMIT_MS;

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

} // namespace

class TestSecretServiceFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void silent_service_costs_one_wait_per_action();

private:
    QProcess bus;
    QProcess service;
};

void TestSecretServiceFaults::initTestCase()
{
    // Before anything in this process opens the session bus, so libsecret finds only the fake.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY2(bus.waitForStarted(), qPrintable(bus.errorString()));
    QVERIFY(bus.waitForReadyRead(30000));
    const QByteArray address = bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    service.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(GRELLNOR_TEST_TOOLS "/silent_secret_service.py")});
    QVERIFY2(service.waitForStarted(), qPrintable(service.errorString()));
    QVERIFY2(service.waitForReadyRead(30000) && service.readLine().trimmed() == "owned",
             qPrintable(QString::fromLocal8Bit(service.readAllStandardError())));
}

void TestSecretServiceFaults::cleanupTestCase()
{
    stop(service);
    stop(bus);
}

// New stores the password: the service's one wait ends the action. Connect then asks nothing
// more of it and logs in with the password kept in memory.
void TestSecretServiceFaults::silent_service_costs_one_wait_per_action()
{
    ServerParameters server;
    REQUIRE_TEST_SERVER(POSTGRES_TYPE, server);
    WindowUnderTest harness({});
    BrantockWindow &window = harness.window();
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [&](ConnectionDialog &dialog) {
        dialog.db_type->setCurrentText(POSTGRES_TYPE);
        dialog.conn_name->setText(QStringLiteral("kept"));
        dialog.host->setText(server.host);
        dialog.port->setValue(server.port);
        dialog.database->setText(server.database);
        dialog.username->setText(server.user);
        dialog.password->setText(server.password);
    });
    QElapsedTimer clock;
    clock.start();
    window.new_connection();
    const qint64 waited = clock.elapsed();
    QVERIFY(driver.opened());
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(QStringLiteral("warning | Passwords Not Stored | ")), qPrintable(boxes[0]));
    const QString reported
        = QStringLiteral("The system reported:\nThe Secret Service did not answer within 25 seconds.");
    QVERIFY2(boxes[0].contains(reported), qPrintable(boxes[0]));
    // One wait of the limit, not one per D-Bus call (opening the session alone makes two).
    QVERIFY2(waited >= LIMIT_MS - 1000 && waited < 2 * LIMIT_MS, qPrintable(QString::number(waited)));
    QCOMPARE(window.connections.size(), 1);

    clock.restart();
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QVERIFY(harness.shows_connected(QStringLiteral("kept")));
    // The store gave up for the run: Connect did not wait for it again.
    QVERIFY2(clock.elapsed() < LIMIT_MS, qPrintable(QString::number(clock.elapsed())));
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    TestSecretServiceFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_secret_service_faults.moc"

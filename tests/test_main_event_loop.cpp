// The main window's event loop ends with 0 when the window closes, whether the close comes while
// the loop runs or before it starts, while the splash is still finishing over the window. A loop
// that does not end is ended by a guard with 7 after a few seconds, so the fault fails the test
// instead of hanging it.

#include "app/main_event_loop.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

class MainEventLoopTest : public QObject
{
    Q_OBJECT

private slots:
    void ends_when_the_window_closes_data()
    {
        QTest::addColumn<bool>("closed_before_the_loop");
        QTest::newRow("closed while the loop runs") << false;
        QTest::newRow("closed before the loop runs") << true;
    }

    void ends_when_the_window_closes()
    {
        QFETCH(bool, closed_before_the_loop);
        QMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (closed_before_the_loop)
            window.close();
        else
            QTimer::singleShot(100, &window, &QWidget::close);
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(5000);
        QCOMPARE(run_main_event_loop(window), 0);
        QVERIFY(guard.isActive());
    }
};

QTEST_MAIN(MainEventLoopTest)
#include "test_main_event_loop.moc"

// A road to the server that dies in silence under the window (a dropped VPN or Wi-Fi, a firewall
// that drops packets): every action ends within half a minute in its own box, Disconnect and
// closing never wait on the network, and once the road is back the window connects and runs
// statements again. Also: connects to servers that never answer, and a long healthy statement that
// must not be cut short. The seconds each case took are printed.

#include "db/backends/database_backends.h"
#include "db/network_limits.h"
#include "support/dead_route.h"
#include "support/test_servers.h"
#include "support/window_under_test.h"
#include "ui/connection_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString PROFILE = QStringLiteral("far");
constexpr double BOUND_SECONDS = 30.0;
// On a cut road no answer ever comes: a call that waited on the network ends no sooner than the
// first network limit gives up (the keepalive probes start after this long). A call that ended
// before it cannot have waited on the network, however busy the machine.
constexpr double NO_NETWORK_WAIT_SECONDS = KEEPALIVE_IDLE_SECONDS;

const QString QUERY_ERROR = QStringLiteral("critical | Query Error | Failed to execute query:\n");
const QString TABLES_ERROR = QStringLiteral("warning | Error | Failed to retrieve tables:\n");
const QString BROWSE_ERROR = QStringLiteral("warning | Error | Failed to browse table:\n");
const QString CONNECT_ERROR = QStringLiteral("critical | Connection Error | Failed to connect:\n");

QString success(const QString &text)
{
    return QStringLiteral("information | Success | ") + text;
}

// The box as one line, for the log of what a user would have read.
QString one_line(const QStringList &boxes)
{
    return boxes.join(QLatin1String(" / ")).replace(u'\n', QLatin1String(" | "));
}

double seconds_of(const QElapsedTimer &timer)
{
    return double(timer.elapsed()) / 1000.0;
}

// One box, of this kind, with the library's message after the lead-in.
bool one_box(const QStringList &boxes, const QString &lead)
{
    return boxes.size() == 1 && boxes[0].startsWith(lead) && boxes[0].size() > lead.size();
}

QString sleep_statement(const QString &database_type, int seconds)
{
    return database_type == POSTGRES_TYPE ? QStringLiteral("SELECT pg_sleep(%1)").arg(seconds)
                                          : QStringLiteral("SELECT SLEEP(%1)").arg(seconds);
}

// The TCP sockets this process holds towards `address`, as the kernel lists them, and the bytes
// sent on them that the other end has not acknowledged. On a cut road nothing is acknowledged, so
// every byte sent there after the cut stays counted, and a new connection attempt adds a socket.
struct SocketsTowards
{
    int held = 0;
    qint64 unacknowledged = 0;
    bool operator==(const SocketsTowards &) const = default;
};

// For QCOMPARE's report of a mismatch.
char *toString(const SocketsTowards &sockets)
{
    return QTest::toString(
        QStringLiteral("%1 socket(s), %2 unacknowledged byte(s)").arg(sockets.held).arg(sockets.unacknowledged));
}

SocketsTowards sockets_towards(const QString &address)
{
    QSet<QByteArray> inodes;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        char link[64] = {};
        const ssize_t size
            = ::readlink(QFile::encodeName(descriptors.filePath(name)).constData(), link, sizeof link - 1);
        const QByteArray target(link, size > 0 ? size : 0);
        if (target.startsWith("socket:[") && target.endsWith(']'))
            inodes.insert(target.mid(8, target.size() - 9));
    }
    in_addr far{};
    ::inet_pton(AF_INET, address.toLatin1().constData(), &far);
    // /proc/net/tcp shows an address as the four bytes in memory order, in hexadecimal.
    const QString remote = QStringLiteral("%1:").arg(far.s_addr, 8, 16, QLatin1Char('0')).toUpper();
    SocketsTowards sockets;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return sockets;
    for (const QByteArray &line : table.readAll().split('\n')) {
        // sl local rem st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ...
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || !QString::fromLatin1(fields[2]).startsWith(remote) || !inodes.contains(fields[9]))
            continue;
        ++sockets.held;
        sockets.unacknowledged += fields[4].split(':').value(0).toLongLong(nullptr, 16);
    }
    return sockets;
}

// A listening socket that nobody reads: the kernel accepts connections and the server says
// nothing, ever, as a hung server or a wrong port behind a proxy would.
class SilentListener
{
public:
    SilentListener(const QString &address, quint16 port)
    {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in place{};
        place.sin_family = AF_INET;
        place.sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &place.sin_addr);
        socklen_t size = sizeof place;
        if (::bind(descriptor, reinterpret_cast<sockaddr *>(&place), size) == 0 && ::listen(descriptor, 64) == 0
            && ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&place), &size) == 0)
            bound_port = ntohs(place.sin_port);
    }
    ~SilentListener() { ::close(descriptor); }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    // 0 when it could not listen.
    quint16 port() const { return bound_port; }

private:
    int descriptor = -1;
    quint16 bound_port = 0;
};

// A road of its own to the shared server of one type, with a table to list and browse.
struct RoadToServer
{
    explicit RoadToServer(const QString &database_type)
        : database_type(database_type),
          route({database_type == POSTGRES_TYPE ? DeadRoute::postgres_socket() : DeadRoute::mysql_socket()}),
          table(scratch_name(QStringLiteral("road")))
    {}
    ~RoadToServer()
    {
        if (table_made)
            run_admin_statements(database_type, {QStringLiteral("DROP TABLE ") + table});
    }

    // Empty when ready; a skip reason is returned through `skip`.
    QString prepare(QString &skip)
    {
        skip = route.skip_reason();
        if (!skip.isEmpty() || !route.failure().isEmpty())
            return route.failure();
        if (const QString failure = read_test_server(database_type, parameters); !failure.isEmpty())
            return failure;
        parameters.host = route.address();
        parameters.port = route.port(0);
        const QString made
            = run_admin_statements(database_type, {QStringLiteral("CREATE TABLE %1 (id BIGINT)").arg(table)});
        table_made = made.isEmpty();
        return made;
    }

    QString database_type;
    DeadRoute route;
    QString table;
    bool table_made = false;
    ServerParameters parameters;
};

#define PREPARE_ROAD(road) \
    do { \
        QString skip_; \
        const QString failure_ = (road).prepare(skip_); \
        if (!skip_.isEmpty()) \
            QSKIP(qPrintable(QStringLiteral("no road can be cut here: ") + skip_)); \
        QVERIFY2(failure_.isEmpty(), qPrintable(failure_)); \
    } while (false)

// Connected through the road, with the table in the list.
#define CONNECT_THROUGH(harness, road) \
    do { \
        (harness).click(QStringLiteral("connect_btn")); \
        const QStringList boxes_ = (harness).take_boxes(); \
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join(u'\n'))); \
        QVERIFY((harness).shows_connected(PROFILE)); \
        QVERIFY((harness).table_names().contains((road).table)); \
    } while (false)

// Once the road is back, the window connects anew and runs a statement.
#define CHECK_WORKS_AGAIN(harness, road) \
    do { \
        const QString mended_ = (road).route.mend(); \
        QVERIFY2(mended_.isEmpty(), qPrintable(mended_)); \
        if (!(harness).shows_not_connected()) \
            (harness).click(QStringLiteral("disconnect_btn")); \
        CONNECT_THROUGH(harness, road); \
        (harness).execute(QStringLiteral("SELECT 7")); \
        QCOMPARE((harness).take_boxes(), QStringList{success(QStringLiteral("Query returned 1 rows"))}); \
    } while (false)

} // namespace

class TestWindowNetworkFaults : public QObject
{
    Q_OBJECT

private slots:
    void action_on_a_cut_road_data();
    void action_on_a_cut_road();
    void road_cut_during_a_long_query_data();
    void road_cut_during_a_long_query();
    void connect_on_a_cut_road_data();
    void connect_on_a_cut_road();
    void connect_to_servers_that_never_answer_data();
    void connect_to_servers_that_never_answer();
    void host_list_first_answering_host_wins_data();
    void host_list_first_answering_host_wins();
    void long_healthy_query_data();
    void long_healthy_query();
};

void TestWindowNetworkFaults::action_on_a_cut_road_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::addColumn<QString>("action");
    for (const QString &type : {POSTGRES_TYPE, MYSQL_TYPE}) {
        for (const char *action : {"execute", "refresh", "browse", "disconnect", "close"})
            QTest::addRow("%s %s", qPrintable(type), action) << type << QString::fromLatin1(action);
    }
}

void TestWindowNetworkFaults::action_on_a_cut_road()
{
    QFETCH(QString, database_type);
    QFETCH(QString, action);
    const bool waits_on_the_network = action != QLatin1String("disconnect") && action != QLatin1String("close");
    if (waits_on_the_network)
        SKIP_NETWORK_TIMER_UNDER_SANITIZERS();
    RoadToServer road(database_type);
    PREPARE_ROAD(road);
    auto harness = std::make_unique<WindowUnderTest>(
        QList<ConnectionProfile>{test_server_profile(database_type, road.parameters, PROFILE)});
    CONNECT_THROUGH(*harness, road);
    const QString cut = road.route.cut();
    QVERIFY2(cut.isEmpty(), qPrintable(cut));

    // Closing and Disconnect let the connection go without waiting for the server: they end
    // before any network limit could have ended a wait, with no socket left towards the server.
    const SocketsTowards nothing_held;
    QVERIFY(sockets_towards(road.route.address()).held > 0);
    QElapsedTimer timer;
    timer.start();
    if (action == QLatin1String("close")) {
        harness.reset();
        const double seconds = seconds_of(timer);
        qInfo("%s: closing the window on a cut road took %.1f s", qPrintable(database_type), seconds);
        QVERIFY2(seconds < NO_NETWORK_WAIT_SECONDS, qPrintable(QString::number(seconds)));
        QCOMPARE(sockets_towards(road.route.address()), nothing_held);
        return;
    }
    if (action == QLatin1String("disconnect")) {
        harness->click(QStringLiteral("disconnect_btn"));
        const double seconds = seconds_of(timer);
        qInfo("%s: Disconnect on a cut road took %.1f s", qPrintable(database_type), seconds);
        QVERIFY2(seconds < NO_NETWORK_WAIT_SECONDS, qPrintable(QString::number(seconds)));
        QCOMPARE(sockets_towards(road.route.address()), nothing_held);
        QCOMPARE(harness->take_boxes(), QStringList());
        QVERIFY(harness->shows_not_connected());
        CHECK_WORKS_AGAIN(*harness, road);
        return;
    }

    const struct
    {
        const char *name;
        QString lead;
        std::function<void()> run;
    } actions[] = {
        {"execute", QUERY_ERROR, [&] { harness->execute(QStringLiteral("SELECT id FROM ") + road.table); }},
        {"refresh", TABLES_ERROR, [&] { harness->click(QStringLiteral("refresh_btn")); }},
        {"browse", BROWSE_ERROR, [&] { QVERIFY(harness->double_click_table(road.table)); }},
    };
    // The chosen action meets the dead road first and waits for the network to give up; the others
    // then find the connection known to be broken and must fail at once, in their own boxes.
    for (const auto &each : actions) {
        if (action != QLatin1String(each.name))
            continue;
        each.run();
        const double seconds = seconds_of(timer);
        qInfo("%s: %s on a cut road ended after %.1f s", qPrintable(database_type), each.name, seconds);
        const QStringList boxes = harness->take_boxes();
        qInfo("  %s", qPrintable(one_line(boxes)));
        QVERIFY2(one_box(boxes, each.lead), qPrintable(boxes.join(u'\n')));
        QVERIFY2(seconds < BOUND_SECONDS, qPrintable(QString::number(seconds)));
    }
    if (database_type == MYSQL_TYPE) {
        // The MySQL connection that broke sends nothing more: the window lets it go at once.
        QVERIFY(harness->shows_not_connected());
        CHECK_WORKS_AGAIN(*harness, road);
        return;
    }
    QVERIFY(harness->shows_connected(PROFILE));
    // Failing at once means sending nothing: on the cut road any request, or a new connection
    // attempt, would stay in the kernel's tables unanswered, and its answer would be waited for.
    const SocketsTowards after_the_failure = sockets_towards(road.route.address());
    for (const auto &each : actions) {
        each.run();
        const QStringList boxes = harness->take_boxes();
        QVERIFY2(one_box(boxes, each.lead), qPrintable(boxes.join(u'\n')));
        QCOMPARE(sockets_towards(road.route.address()), after_the_failure);
    }
    timer.restart();
    harness->click(QStringLiteral("disconnect_btn"));
    QVERIFY2(seconds_of(timer) < NO_NETWORK_WAIT_SECONDS, qPrintable(QString::number(seconds_of(timer))));
    QCOMPARE(sockets_towards(road.route.address()), nothing_held);
    QVERIFY(harness->shows_not_connected());
    CHECK_WORKS_AGAIN(*harness, road);
}

void TestWindowNetworkFaults::road_cut_during_a_long_query_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::newRow("PostgreSQL") << POSTGRES_TYPE;
    QTest::newRow("MySQL") << MYSQL_TYPE;
}

void TestWindowNetworkFaults::road_cut_during_a_long_query()
{
    SKIP_NETWORK_TIMER_UNDER_SANITIZERS();
    QFETCH(QString, database_type);
    RoadToServer road(database_type);
    PREPARE_ROAD(road);
    WindowUnderTest harness({test_server_profile(database_type, road.parameters, PROFILE)});
    CONNECT_THROUGH(harness, road);
    // Nothing of the client's is unacknowledged while the server computes: only the probes of an
    // idle connection can find out that the road is gone.
    const QString cut = road.route.cut_in(2);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
    // The server goes on sleeping after the client gave up; a PostgreSQL statement left running
    // holds a snapshot that CREATE INDEX CONCURRENTLY elsewhere in the suite would wait for.
    const auto end_the_sleep = qScopeGuard([&database_type] {
        if (database_type == POSTGRES_TYPE)
            run_admin_statements(
                database_type,
                {QStringLiteral(
                    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(300)'")});
    });
    QElapsedTimer timer;
    timer.start();
    harness.execute(sleep_statement(database_type, 300));
    const double seconds = seconds_of(timer);
    qInfo("%s: a query whose road died 2 s in ended after %.1f s (%.1f s after the cut)", qPrintable(database_type),
          seconds, seconds - 2);
    const QStringList boxes = harness.take_boxes();
    qInfo("  %s", qPrintable(one_line(boxes)));
    QVERIFY2(one_box(boxes, QUERY_ERROR), qPrintable(boxes.join(u'\n')));
    QVERIFY2(seconds - 2 < BOUND_SECONDS, qPrintable(QString::number(seconds)));
    CHECK_WORKS_AGAIN(harness, road);
}

void TestWindowNetworkFaults::connect_on_a_cut_road_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::newRow("PostgreSQL") << POSTGRES_TYPE;
    QTest::newRow("MySQL") << MYSQL_TYPE;
}

void TestWindowNetworkFaults::connect_on_a_cut_road()
{
    SKIP_NETWORK_TIMER_UNDER_SANITIZERS();
    QFETCH(QString, database_type);
    RoadToServer road(database_type);
    PREPARE_ROAD(road);
    WindowUnderTest harness({test_server_profile(database_type, road.parameters, PROFILE)});
    const QString cut = road.route.cut();
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
    QElapsedTimer timer;
    timer.start();
    harness.click(QStringLiteral("connect_btn"));
    const double seconds = seconds_of(timer);
    qInfo("%s: Connect on a cut road ended after %.1f s", qPrintable(database_type), seconds);
    const QStringList boxes = harness.take_boxes();
    qInfo("  %s", qPrintable(one_line(boxes)));
    QVERIFY2(one_box(boxes, CONNECT_ERROR), qPrintable(boxes.join(u'\n')));
    QVERIFY2(seconds < BOUND_SECONDS, qPrintable(QString::number(seconds)));
    QVERIFY(harness.shows_not_connected());
    CHECK_WORKS_AGAIN(harness, road);
}

void TestWindowNetworkFaults::connect_to_servers_that_never_answer_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("from_the_dialog");
    const QStringList four{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    const QStringList one{"127.0.0.2"};
    // libpq tries each host of a list in turn, each with a time-out of its own.
    QTest::newRow("PostgreSQL host list, Connect") << POSTGRES_TYPE << four << four.join(u',') << false;
    QTest::newRow("PostgreSQL host list, Test Connection") << POSTGRES_TYPE << four << four.join(u',') << true;
    QTest::newRow("PostgreSQL one host, Connect") << POSTGRES_TYPE << one << one[0] << false;
    QTest::newRow("MySQL, Connect") << MYSQL_TYPE << one << one[0] << false;
    QTest::newRow("MySQL, Test Connection") << MYSQL_TYPE << one << one[0] << true;
}

void TestWindowNetworkFaults::connect_to_servers_that_never_answer()
{
    SKIP_NETWORK_TIMER_UNDER_SANITIZERS();
    QFETCH(QString, database_type);
    QFETCH(QStringList, addresses);
    QFETCH(QString, host);
    QFETCH(bool, from_the_dialog);
    std::vector<std::unique_ptr<SilentListener>> listeners;
    quint16 port = 0;
    for (const QString &address : addresses) {
        listeners.push_back(std::make_unique<SilentListener>(address, port));
        port = listeners.back()->port();
        QVERIFY2(port != 0, qPrintable(QStringLiteral("cannot listen on ") + address));
    }
    const ServerParameters parameters{host, port, QStringLiteral("nobody"), QStringLiteral("secret"),
                                      QStringLiteral("none")};
    if (from_the_dialog) {
        ConnectionDialog dialog(nullptr);
        dialog.db_type->setCurrentText(database_type);
        dialog.conn_name->setText(PROFILE);
        dialog.host->setText(parameters.host);
        dialog.port->setValue(parameters.port);
        dialog.username->setText(parameters.user);
        dialog.password->setText(parameters.password);
        dialog.database->setText(parameters.database);
        dialog.show();
        ModalAnswerer answerer;
        QElapsedTimer timer;
        timer.start();
        dialog.test_connection();
        const double seconds = seconds_of(timer);
        qInfo("%s: Test Connection to %s that never answer ended after %.1f s", qPrintable(database_type),
              qPrintable(host), seconds);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("Connection Error"));
        QVERIFY2(answerer.last().text.startsWith(QLatin1String("Failed to connect:\n")),
                 qPrintable(answerer.last().text));
        QVERIFY2(seconds < BOUND_SECONDS, qPrintable(QString::number(seconds)));
        return;
    }
    WindowUnderTest harness({test_server_profile(database_type, parameters, PROFILE)});
    QElapsedTimer timer;
    timer.start();
    harness.click(QStringLiteral("connect_btn"));
    const double seconds = seconds_of(timer);
    qInfo("%s: Connect to %s that never answer ended after %.1f s", qPrintable(database_type), qPrintable(host),
          seconds);
    const QStringList boxes = harness.take_boxes();
    qInfo("  %s", qPrintable(one_line(boxes)));
    QVERIFY2(one_box(boxes, CONNECT_ERROR), qPrintable(boxes.join(u'\n')));
    QVERIFY2(seconds < BOUND_SECONDS, qPrintable(QString::number(seconds)));
    QVERIFY(harness.shows_not_connected());
}

void TestWindowNetworkFaults::host_list_first_answering_host_wins_data()
{
    QTest::addColumn<bool>("silent_first");
    // Nothing listens on the first host: libpq moves on at once, as it always did.
    QTest::newRow("first host refuses") << false;
    // The first host accepts and never answers: it is given up on after a while of its own, not
    // after the whole deadline.
    QTest::newRow("first host never answers") << true;
}

void TestWindowNetworkFaults::host_list_first_answering_host_wins()
{
    QFETCH(bool, silent_first);
    if (silent_first)
        SKIP_NETWORK_TIMER_UNDER_SANITIZERS();
    ServerParameters parameters;
    REQUIRE_TEST_SERVER(POSTGRES_TYPE, parameters);
    std::unique_ptr<SilentListener> silent;
    if (silent_first) {
        silent = std::make_unique<SilentListener>(QStringLiteral("127.0.0.2"), quint16(parameters.port));
        QVERIFY(silent->port() != 0);
    }
    parameters.host = QStringLiteral("127.0.0.2,") + parameters.host;
    QElapsedTimer timer;
    timer.start();
    try {
        const auto connection = open_postgres(parameters);
        auto cursor = connection->cursor();
        cursor->execute(QStringLiteral("SELECT inet_server_addr()::text"));
        QCOMPARE(cursor->fetchall().at(0).at(0), QStringLiteral("127.0.0.1/32"));
    } catch (const DatabaseError &error) {
        QFAIL(qPrintable(error.message()));
    }
    const double seconds = seconds_of(timer);
    qInfo("host list %s: connected to the second host after %.1f s", qPrintable(parameters.host), seconds);
    QVERIFY2(seconds < BOUND_SECONDS, qPrintable(QString::number(seconds)));
}

void TestWindowNetworkFaults::long_healthy_query_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::newRow("PostgreSQL") << POSTGRES_TYPE;
    QTest::newRow("MySQL") << MYSQL_TYPE;
}

void TestWindowNetworkFaults::long_healthy_query()
{
    SKIP_NETWORK_TIMER_UNDER_SANITIZERS();
    QFETCH(QString, database_type);
    ServerParameters parameters;
    REQUIRE_TEST_SERVER(database_type, parameters);
    WindowUnderTest harness({test_server_profile(database_type, parameters, PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    QVERIFY(harness.shows_connected(PROFILE));
    harness.take_boxes();
    // Longer than every network limit together: only a read time-out could end it.
    QElapsedTimer timer;
    timer.start();
    harness.execute(sleep_statement(database_type, 75));
    qInfo("%s: a healthy 75 s query returned after %.1f s", qPrintable(database_type), seconds_of(timer));
    QCOMPARE(harness.take_boxes(), QStringList{success(QStringLiteral("Query returned 1 rows"))});
}

QTEST_MAIN(TestWindowNetworkFaults)
#include "test_window_network_faults.moc"

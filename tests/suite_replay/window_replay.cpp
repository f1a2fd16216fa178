// Runs statement texts through the real window exactly as a user's Execute runs them, for the
// suite replay (pg_suite_replay.py): the text goes into the query editor, Execute is clicked, and
// the box it raised (with the grid, when the box says rows came) is printed as one JSON line.
//
//     window_replay STATEMENTS_FILE DATABASE
//
// STATEMENTS_FILE holds the texts separated by NUL bytes; a text "\1RECONNECT" stands for
// Disconnect and Connect, so each test file of a suite meets a session of its own, as under
// psql. The server is the private PostgreSQL of scripts/services.sh (GRELLNOR_PG_*), DATABASE
// one of its databases.

#include "db/database_type.h"
#include "support/grid_text.h"
#include "support/test_servers.h"
#include "support/window_under_test.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include <cstdio>

namespace {

const QString PROFILE = QStringLiteral("replay");

QJsonArray as_array(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

void print_line(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_replay STATEMENTS_FILE DATABASE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(file.errorString()));
        return 2;
    }
    ServerParameters server;
    const QString missing = read_test_server(POSTGRES_TYPE, server);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(missing));
        return 2;
    }
    server.database = QString::fromLocal8Bit(argv[2]);
    WindowUnderTest harness({test_server_profile(POSTGRES_TYPE, server, PROFILE)});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    if (!harness.shows_connected(PROFILE)) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(harness.take_boxes().join(u'\n')));
        return 1;
    }
    harness.take_boxes();
    for (const QByteArray &record : file.readAll().split('\0')) {
        if (record.isEmpty())
            continue;
        if (record == "\1RECONNECT") {
            harness.click(QStringLiteral("disconnect_btn"));
            harness.click(QStringLiteral("connect_btn"));
            const QStringList boxes = harness.take_boxes();
            if (!harness.shows_connected(PROFILE)) {
                std::fprintf(stderr, "connect failed: %s\n", qPrintable(boxes.join(u'\n')));
                return 1;
            }
            continue;
        }
        harness.execute(QString::fromUtf8(record));
        const QStringList boxes = harness.take_boxes();
        QJsonObject line{{"boxes", as_array(boxes)}};
        if (boxes.size() == 1 && boxes.front().startsWith(QStringLiteral("information | Success | Query returned"))) {
            line.insert("columns", as_array(grid_headers(window.results_table)));
            QJsonArray rows;
            for (const QStringList &row : grid_rows(window.results_table))
                rows.append(as_array(row));
            line.insert("rows", rows);
        }
        line.insert("connected", harness.shows_connected(PROFILE));
        print_line(line);
        std::fflush(stdout);
    }
    return 0;
}

// The availability flags: each server back-end is a module loaded from beside the program before
// main; one that is missing or does not load turns its flag off, and the program still starts.
// The test runs copies of its own executable in folders holding different sets of modules.

#include "db/backends/database_backends.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstring>

namespace {

const char REPORT_OPTION[] = "--report-backends";

QString one_line(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// What a copy of this program prints in report mode: its flags, and what opening each server
// type gives (a server that surely refuses, so an available back-end shows its library's message).
int report_backends()
{
    QTextStream out(stdout);
    out << "POSTGRES_AVAILABLE=" << POSTGRES_AVAILABLE << '\n';
    out << "MYSQL_AVAILABLE=" << MYSQL_AVAILABLE << '\n';
    ServerParameters nowhere;
    nowhere.host = QStringLiteral("127.0.0.1");
    nowhere.port = 1;
    try {
        open_postgres(nowhere);
        out << "open_postgres: opened\n";
    } catch (const DatabaseError &error) {
        out << "open_postgres: " << one_line(error.message()) << '\n';
    }
    try {
        open_mysql(nowhere);
        out << "open_mysql: opened\n";
    } catch (const DatabaseError &error) {
        out << "open_mysql: " << one_line(error.message()) << '\n';
    }
    return 0;
}

QString program_folder()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace

class DatabaseBackendsTest : public QObject
{
    Q_OBJECT

private slots:
    void modules_beside_the_program_load()
    {
        QVERIFY(POSTGRES_AVAILABLE);
        QVERIFY(MYSQL_AVAILABLE);
    }

    // Start-up only learns whether each module loads; the program maps a module and its client
    // library (with the TLS and Kerberos libraries behind it) when a connection of that type is
    // first opened, and not before.
    void modules_map_on_first_open()
    {
        const auto mapped = [](const char *module_file) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(module_file);
        };
        QVERIFY(POSTGRES_AVAILABLE);
        QVERIFY(MYSQL_AVAILABLE);
        QVERIFY(!mapped("libgrellnor_postgres.so"));
        QVERIFY(!mapped("libgrellnor_mysql.so"));

        ServerParameters nowhere;
        nowhere.host = QStringLiteral("127.0.0.1");
        nowhere.port = 1;
        QVERIFY_THROWS_EXCEPTION(DatabaseError, open_postgres(nowhere));
        QVERIFY(mapped("libgrellnor_postgres.so"));
        QVERIFY(!mapped("libgrellnor_mysql.so"));
        QVERIFY(POSTGRES_AVAILABLE);
    }

    void missing_texts_name_library_and_package()
    {
        QCOMPARE(postgres_missing_message(),
                 QStringLiteral("The PostgreSQL client library (libpq) is not installed.\n"
                                "Install it with: sudo apt install libpq5"));
        QCOMPARE(mysql_missing_message(),
                 QStringLiteral("The MySQL client library (MariaDB Connector/C) is not installed.\n"
                                "Install it with: sudo apt install libmariadb3"));
    }

    // Module file contents: "" none, "postgres"/"mysql" a copy of that real module, "junk" a file
    // that is no library at all.
    void flags_follow_the_modules_data()
    {
        QTest::addColumn<QString>("postgres_module");
        QTest::addColumn<QString>("mysql_module");
        QTest::addColumn<bool>("postgres_available");
        QTest::addColumn<bool>("mysql_available");

        QTest::newRow("no modules") << ""
                                    << "" << false << false;
        QTest::newRow("junk in both") << "junk"
                                      << "junk" << false << false;
        QTest::newRow("only PostgreSQL") << "postgres"
                                         << "" << true << false;
        QTest::newRow("only MySQL") << ""
                                    << "mysql" << false << true;
        // A library that loads but does not export the expected function.
        QTest::newRow("swapped") << "mysql"
                                 << "postgres" << false << false;
        QTest::newRow("both") << "postgres"
                              << "mysql" << true << true;
    }

    void flags_follow_the_modules()
    {
        QFETCH(QString, postgres_module);
        QFETCH(QString, mysql_module);
        QFETCH(bool, postgres_available);
        QFETCH(bool, mysql_available);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QDir target(folder.path());
        const QString copy = target.filePath(QStringLiteral("copy_of_test"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const auto place = [&](const QString &content, const QString &file_name) {
            const QString destination = target.filePath(file_name);
            if (content == QLatin1String("junk")) {
                QFile file(destination);
                return file.open(QIODevice::WriteOnly) && file.write("not a library\n") > 0;
            }
            if (content.isEmpty())
                return true;
            const QString source = QDir(program_folder()).filePath(QStringLiteral("libgrellnor_%1.so").arg(content));
            return QFile::copy(source, destination);
        };
        QVERIFY(place(postgres_module, QStringLiteral("libgrellnor_postgres.so")));
        QVERIFY(place(mysql_module, QStringLiteral("libgrellnor_mysql.so")));

        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(copy, {QString::fromLatin1(REPORT_OPTION)});
        QVERIFY(process.waitForFinished(60000));
        const QString output = QString::fromUtf8(process.readAll());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, qPrintable(output));

        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("POSTGRES_AVAILABLE=%1").arg(int(postgres_available)));
        QCOMPARE(lines[1], QStringLiteral("MYSQL_AVAILABLE=%1").arg(int(mysql_available)));
        // Without its module a type refuses with the "not installed" text; with it, the attempt
        // reaches the client library, whose own message comes back across the module boundary.
        if (postgres_available) {
            QVERIFY2(lines[2].startsWith(QLatin1String("open_postgres: connection to server at")),
                     qPrintable(lines[2]));
        } else {
            QCOMPARE(lines[2], QStringLiteral("open_postgres: ") + one_line(postgres_missing_message()));
        }
        if (mysql_available) {
            QVERIFY2(lines[3].startsWith(QLatin1String("open_mysql: Can't connect to server")), qPrintable(lines[3]));
        } else {
            QCOMPARE(lines[3], QStringLiteral("open_mysql: ") + one_line(mysql_missing_message()));
        }
    }
};

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], REPORT_OPTION) == 0)
        return report_backends();
    QCoreApplication application(argc, argv);
    DatabaseBackendsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_database_backends.moc"

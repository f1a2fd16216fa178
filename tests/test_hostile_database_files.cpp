// SQLite files that are out to harm the user, in the real window: a tiny file whose values SQLite
// would build far beyond the memory there is, run in a real memory cgroup; and files that another
// account planted beside the user's database in a folder that users share, or a link it placed
// there, with a real second account.

#include "db/database_type.h"
#include "profiles/connection_profile.h"
#include "support/window_under_test.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PROFILE = QStringLiteral("team");
const char CGROUP_VARIABLE[] = "GRELLNOR_TEST_MEMORY_CGROUP";
const char CASE_VARIABLE[] = "GRELLNOR_TEST_HOSTILE_CASE";
const char FILE_VARIABLE[] = "GRELLNOR_TEST_HOSTILE_FILE";
const QString NEIGHBOUR = QStringLiteral("grellnor-neighbour");

QString tools_folder()
{
    return QStringLiteral(GRELLNOR_TEST_TOOLS);
}

ConnectionProfile sqlite_profile(const QString &file)
{
    ConnectionProfile profile;
    profile.set_text("type", SQLITE_TYPE);
    profile.set_text("name", PROFILE);
    profile.set_text("file", file);
    return profile;
}

// Runs a program to its end; its error output, or why it did not run, when it failed.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        return QStringLiteral("%1 did not run: %2").arg(program, process.errorString());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAllStandardError()));
    return {};
}

QString sqlite_shell(const QString &file, const QString &script)
{
    return run(QStringLiteral("sqlite3"), {file, script});
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The one box a result that does not fit gives, after its lead-in, with any count of rows read.
bool is_does_not_fit_box(const QStringList &boxes, const QString &lead)
{
    static const QRegularExpression message(
        QStringLiteral("^The result does not fit in the memory that is free; reading stopped after \\d+ rows\\. "
                       "Ask for fewer rows or columns \\(with LIMIT or WHERE, say\\)\\.$"));
    return boxes.size() == 1 && boxes[0].startsWith(lead) && message.match(boxes[0].mid(lead.size())).hasMatch();
}

// The second account the planted files belong to: made when missing (that needs root).
struct Neighbour
{
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<Neighbour> find_neighbour()
{
    const QByteArray name = NEIGHBOUR.toLocal8Bit();
    if (const passwd *entry = ::getpwnam(name.constData()))
        return Neighbour{entry->pw_uid, entry->pw_gid};
    // Several test binaries may ask at once; one of them makes it, all find it.
    run(QStringLiteral("useradd"),
        {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
         QStringLiteral("/usr/sbin/nologin"), NEIGHBOUR});
    if (const passwd *entry = ::getpwnam(name.constData()))
        return Neighbour{entry->pw_uid, entry->pw_gid};
    return std::nullopt;
}

// Runs a command as the neighbour, with none of the test's groups.
QString as_neighbour(const Neighbour &neighbour, const QStringList &command)
{
    QStringList arguments{QStringLiteral("--reuid=%1").arg(neighbour.uid),
                          QStringLiteral("--regid=%1").arg(neighbour.gid), QStringLiteral("--clear-groups")};
    arguments += command;
    return run(QStringLiteral("setpriv"), arguments);
}

QString neighbour_writes(const Neighbour &neighbour, const QString &path, const QByteArray &content)
{
    return as_neighbour(neighbour,
                        {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$2\""),
                         QStringLiteral("sh"), QString::fromLatin1(content), path});
}

// A hot journal of the neighbour's own database, copied to `journal` by the neighbour.
QString neighbour_plants_journal(const Neighbour &neighbour, const QString &journal)
{
    QTemporaryDir own;
    if (::chown(QFile::encodeName(own.path()).constData(), neighbour.uid, neighbour.gid) != 0)
        return QStringLiteral("cannot give %1 to the neighbour").arg(own.path());
    return as_neighbour(neighbour,
                        {QStringLiteral("/usr/bin/python3"), tools_folder() + QStringLiteral("/plant_hot_journal.py"),
                         own.path(), journal});
}

// A folder of the test's own that every user may write to, sticky, as /tmp is.
bool make_shared(const QTemporaryDir &folder)
{
    return ::chmod(QFile::encodeName(folder.path()).constData(), 01777) == 0;
}

// The memory cgroup this process is in (cgroup v1), under which the case makes its own.
QString own_memory_cgroup()
{
    QFile groups(QStringLiteral("/proc/self/cgroup"));
    if (!groups.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : groups.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() == 3 && fields[1] == "memory")
            return QStringLiteral("/sys/fs/cgroup/memory") + QString::fromLocal8Bit(fields[2]);
    }
    return {};
}

bool write_text(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A memory cgroup of its own with this limit, removed again when done.
class MemoryCgroup
{
public:
    explicit MemoryCgroup(qint64 limit)
    {
        const QString parent = own_memory_cgroup();
        if (parent.isEmpty() || !QFileInfo(parent + QStringLiteral("/memory.limit_in_bytes")).exists()) {
            problem = QStringLiteral("no cgroup v1 memory controller here");
            return;
        }
        folder = parent + QStringLiteral("/grellnor-test-%1").arg(::getpid());
        if (!QDir().mkdir(folder)) {
            problem = QStringLiteral("cannot make %1").arg(folder);
            folder.clear();
            return;
        }
        const QByteArray bytes = QByteArray::number(limit);
        // With swap the process would page instead of meeting the limit; memsw counts both.
        if (!write_text(folder + QStringLiteral("/memory.limit_in_bytes"), bytes))
            problem = QStringLiteral("cannot set the limit of %1").arg(folder);
        if (QFileInfo::exists(folder + QStringLiteral("/memory.memsw.limit_in_bytes")))
            write_text(folder + QStringLiteral("/memory.memsw.limit_in_bytes"), bytes);
    }
    ~MemoryCgroup()
    {
        if (!folder.isEmpty())
            QDir().rmdir(folder);
    }
    MemoryCgroup(const MemoryCgroup &) = delete;
    MemoryCgroup &operator=(const MemoryCgroup &) = delete;

    QString failure() const { return problem; }
    QString path() const { return folder; }

private:
    QString folder;
    QString problem;
};

} // namespace

class TestHostileDatabaseFiles : public QObject
{
    Q_OBJECT

private slots:
    void values_beyond_memory_fail_in_a_cgroup_data();
    void values_beyond_memory_fail_in_a_cgroup();
    // Run only by the case above, inside the cgroup.
    void child_in_memory_cgroup();

    void planted_files_refuse_the_open_data();
    void planted_files_refuse_the_open();
    void journal_planted_while_connected();
    void links_in_a_shared_folder_data();
    void links_in_a_shared_folder();
    void outside_shared_folders_nothing_changes();
};

void TestHostileDatabaseFiles::values_beyond_memory_fail_in_a_cgroup_data()
{
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("schema");
    constexpr qint64 MIB = 1024 * 1024;
    // One value of a gigabyte, made inside a single step, before any row reaches the program.
    const QString zeroblob = QStringLiteral("CREATE TABLE g (a INTEGER, b AS (zeroblob(999999999))); "
                                            "INSERT INTO g (a) VALUES (1);");
    // A thousand values of 100 MB, each made inside its own step.
    const QString wide
        = QStringLiteral("CREATE TABLE g (a INTEGER, b AS (printf('%.*c', 100000000, 'x'))); "
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                         "INSERT INTO g (a) SELECT i FROM n;");
    QTest::newRow("zeroblob, 512 MiB") << "zeroblob" << 512 * MIB << zeroblob;
    QTest::newRow("zeroblob, 4 GiB") << "zeroblob" << 4096 * MIB << zeroblob;
    QTest::newRow("100 MB texts, 512 MiB") << "wide" << 512 * MIB << wide;
    QTest::newRow("100 MB texts, 2 GiB") << "wide" << 2048 * MIB << wide;
}

// The real window runs in a child process placed in a memory cgroup: without the bounds the
// kernel kills it (status -9), box, editor text and all.
void TestHostileDatabaseFiles::values_beyond_memory_fail_in_a_cgroup()
{
    if (::geteuid() != 0)
        QSKIP("a memory cgroup of the test's own needs root");
    if (qEnvironmentVariableIsSet("GRELLNOR_SANITIZER_STAGE"))
        QSKIP("the sanitizers' shadow memory alone outgrows a small cgroup");
    QFETCH(QString, case_name);
    QFETCH(qint64, limit);
    QFETCH(QString, schema);
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("small.db"));
    const QString made = sqlite_shell(file, schema);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    QVERIFY(QFileInfo(file).size() < 64 * 1024);
    const MemoryCgroup cgroup(limit);
    if (!cgroup.failure().isEmpty())
        QSKIP(qPrintable(cgroup.failure()));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CGROUP_VARIABLE), cgroup.path());
    environment.insert(QString::fromLatin1(CASE_VARIABLE), case_name);
    environment.insert(QString::fromLatin1(FILE_VARIABLE), file);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child_in_memory_cgroup")});
    QVERIFY(child.waitForFinished(-1));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(
        child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
        qPrintable(
            QStringLiteral("status %1, exit code %2:\n%3").arg(child.exitStatus()).arg(child.exitCode()).arg(output)));
    QVERIFY2(output.contains(QStringLiteral("PASS   : TestHostileDatabaseFiles::child_in_memory_cgroup()")),
             qPrintable(output));
}

void TestHostileDatabaseFiles::child_in_memory_cgroup()
{
    const QString file = qEnvironmentVariable(FILE_VARIABLE);
    if (file.isEmpty())
        QSKIP("run inside a memory cgroup by values_beyond_memory_fail_in_a_cgroup");
    WindowUnderTest harness({sqlite_profile(file)});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(harness.table_names(), QStringList{"g"});
    const QString unsaved = QStringLiteral("-- the user's unsaved work\nSELECT 42;");
    window.query_edit->setPlainText(unsaved);

    QVERIFY(harness.double_click_table(QStringLiteral("g")));
    QStringList boxes = harness.take_boxes();
    QVERIFY2(is_does_not_fit_box(boxes, QStringLiteral("warning | Error | Failed to browse table:\n")),
             qPrintable(boxes.join(u'\n')));
    QCOMPARE(window.browser_table->rowCount(), 0);
    QCOMPARE(window.query_edit->toPlainText(), unsaved);

    harness.execute(QStringLiteral("SELECT a, b FROM g"));
    boxes = harness.take_boxes();
    QVERIFY2(is_does_not_fit_box(boxes, QStringLiteral("critical | Query Error | Failed to execute query:\n")),
             qPrintable(boxes.join(u'\n')));
    QVERIFY(harness.shows_connected(PROFILE));

    // Ordinary statements go on working on the same connection, writing ones included.
    harness.execute(QStringLiteral("SELECT count(*), sum(length(hex(zeroblob(1000)))) FROM g"));
    QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query returned 1 rows"});
    harness.execute(QStringLiteral("CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES (hex(zeroblob(4000000)))"));
    QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query executed successfully"});
}

void TestHostileDatabaseFiles::planted_files_refuse_the_open_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("user_has_database");
    QTest::addColumn<QString>("name_prefix");
    QTest::newRow("hot journal") << "-journal" << true << "";
    QTest::newRow("hot journal, the file named by a URI") << "-journal" << true << "file:";
    QTest::newRow("write-ahead log") << "-wal" << true << "";
    QTest::newRow("shared memory") << "-shm" << true << "";
    QTest::newRow("the database itself") << "" << false << "";
}

void TestHostileDatabaseFiles::planted_files_refuse_the_open()
{
    QFETCH(QString, planted);
    QFETCH(bool, user_has_database);
    QFETCH(QString, name_prefix);
    if (::geteuid() != 0)
        QSKIP("a second account to plant the files needs root to make");
    const std::optional<Neighbour> neighbour = find_neighbour();
    QVERIFY2(neighbour, "no second account could be made");
    QTemporaryDir shared;
    QVERIFY(make_shared(shared));
    const QString database = QDir(shared.path()).filePath(QStringLiteral("team.db"));
    if (user_has_database) {
        const QString made = sqlite_shell(database,
                                          QStringLiteral("CREATE TABLE mine (x TEXT); "
                                                         "INSERT INTO mine VALUES ('the user''s row');"));
        QVERIFY2(made.isEmpty(), qPrintable(made));
        QVERIFY(::chmod(QFile::encodeName(database).constData(), 0644) == 0);
    }
    const QString planted_file = database + planted;
    QString failure;
    if (planted == QLatin1String("-journal"))
        failure = neighbour_plants_journal(*neighbour, planted_file);
    else if (planted.isEmpty()) {
        failure = as_neighbour(
            *neighbour, {QStringLiteral("sqlite3"), planted_file, QStringLiteral("CREATE TABLE theirs (x TEXT);")});
    } else {
        failure = neighbour_writes(*neighbour, planted_file, QByteArray(32768, 'w'));
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QByteArray before = file_bytes(database);

    WindowUnderTest harness({sqlite_profile(name_prefix + database)});
    harness.click(QStringLiteral("connect_btn"));
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(QStringLiteral("critical | Connection Error | Failed to connect:\n")),
             qPrintable(boxes[0]));
    QVERIFY2(boxes[0].contains(QStringLiteral("\"%1\"").arg(planted_file)), qPrintable(boxes[0]));
    QVERIFY2(boxes[0].contains(QStringLiteral("another account (\"%1\"").arg(NEIGHBOUR)), qPrintable(boxes[0]));
    QVERIFY(harness.shows_not_connected());
    QCOMPARE(file_bytes(database), before);
    if (user_has_database)
        QCOMPARE(file_bytes(database).contains("the user's row"), true);

    // Once the neighbour's file is gone, the user's own database opens as it was.
    QVERIFY(QFile::remove(planted_file));
    if (!user_has_database)
        return;
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(harness.table_names(), QStringList{"mine"});
}

// SQLite looks for a hot journal again whenever it starts to read after an idle spell.
void TestHostileDatabaseFiles::journal_planted_while_connected()
{
    if (::geteuid() != 0)
        QSKIP("a second account to plant the files needs root to make");
    const std::optional<Neighbour> neighbour = find_neighbour();
    QVERIFY2(neighbour, "no second account could be made");
    QTemporaryDir shared;
    QVERIFY(make_shared(shared));
    const QString database = QDir(shared.path()).filePath(QStringLiteral("team.db"));
    const QString made
        = sqlite_shell(database, QStringLiteral("CREATE TABLE mine (x TEXT); INSERT INTO mine VALUES ('kept');"));
    QVERIFY2(made.isEmpty(), qPrintable(made));
    WindowUnderTest harness({sqlite_profile(database)});
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    const QByteArray before = file_bytes(database);

    const QString journal = database + QStringLiteral("-journal");
    const QString planted = neighbour_plants_journal(*neighbour, journal);
    QVERIFY2(planted.isEmpty(), qPrintable(planted));
    harness.execute(QStringLiteral("SELECT x FROM mine"));
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    const QString lead = QStringLiteral("critical | Query Error | Failed to execute query:\nThe file \"%1\"");
    QVERIFY2(boxes[0].startsWith(lead.arg(journal)), qPrintable(boxes[0]));
    QCOMPARE(file_bytes(database), before);
    QVERIFY(QFile::remove(journal));
    harness.execute(QStringLiteral("SELECT x FROM mine"));
    QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query returned 1 rows"});
}

void TestHostileDatabaseFiles::links_in_a_shared_folder_data()
{
    QTest::addColumn<bool>("neighbours_link");
    QTest::newRow("placed by another account") << true;
    QTest::newRow("the user's own") << false;
}

// A dangling link under the profile's file name, pointing into the user's private folder.
void TestHostileDatabaseFiles::links_in_a_shared_folder()
{
    QFETCH(bool, neighbours_link);
    if (::geteuid() != 0)
        QSKIP("a second account to place the link needs root to make");
    const std::optional<Neighbour> neighbour = find_neighbour();
    QVERIFY2(neighbour, "no second account could be made");
    QTemporaryDir shared;
    QVERIFY(make_shared(shared));
    QTemporaryDir private_folder;
    const QString target = QDir(private_folder.path()).filePath(QStringLiteral("redirected.db"));
    const QString link = QDir(shared.path()).filePath(QStringLiteral("team.db"));
    if (neighbours_link) {
        const QString placed = as_neighbour(*neighbour, {QStringLiteral("ln"), QStringLiteral("-s"), target, link});
        QVERIFY2(placed.isEmpty(), qPrintable(placed));
    } else {
        QVERIFY(QFile::link(target, link));
    }

    WindowUnderTest harness({sqlite_profile(link)});
    harness.click(QStringLiteral("connect_btn"));
    const QStringList boxes = harness.take_boxes();
    if (!neighbours_link) {
        QCOMPARE(boxes, QStringList());
        QVERIFY(harness.shows_connected(PROFILE));
        QVERIFY(QFileInfo::exists(target));
        return;
    }
    QCOMPARE(boxes.size(), 1);
    const QString lead = QStringLiteral(
        "critical | Connection Error | Failed to connect:\n\"%1\" is a link that another account (\"%2\"");
    QVERIFY2(boxes[0].startsWith(lead.arg(link, NEIGHBOUR)), qPrintable(boxes[0]));
    QVERIFY(harness.shows_not_connected());
    QVERIFY(!QFileInfo::exists(target));
}

// In a folder of the user's own, files are the user's business: a journal that an administrator
// handed to another account is SQLite's to judge, as before.
void TestHostileDatabaseFiles::outside_shared_folders_nothing_changes()
{
    if (::geteuid() != 0)
        QSKIP("a second account needs root to make");
    const std::optional<Neighbour> neighbour = find_neighbour();
    QVERIFY2(neighbour, "no second account could be made");
    QTemporaryDir folder;
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    const QString database = QDir(folder.path()).filePath(QStringLiteral("team.db"));
    const QString made = sqlite_shell(database, QStringLiteral("CREATE TABLE mine (x TEXT);"));
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QString wal = database + QStringLiteral("-wal");
    QVERIFY(write_text(wal, QByteArray()));
    QVERIFY(::chown(QFile::encodeName(wal).constData(), neighbour->uid, neighbour->gid) == 0);

    WindowUnderTest harness({sqlite_profile(database)});
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(harness.table_names(), QStringList{"mine"});
}

int main(int argc, char **argv)
{
    // The child joins its memory cgroup before it allocates anything worth counting.
    const QByteArray cgroup = qgetenv(CGROUP_VARIABLE);
    if (!cgroup.isEmpty()) {
        QFile procs(QString::fromLocal8Bit(cgroup) + QStringLiteral("/cgroup.procs"));
        if (!procs.open(QIODevice::WriteOnly) || procs.write(QByteArray::number(::getpid())) <= 0 || !procs.flush())
            qFatal("cannot join the memory cgroup %s", cgroup.constData());
    }
    QApplication application(argc, argv);
    TestHostileDatabaseFiles test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_hostile_database_files.moc"

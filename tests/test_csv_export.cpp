#include "ui/brantock_window.h"

#include "support/modal_answerer.h"
#include "support/test_home.h"
#include "support/tmpfs_mount.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// In a grid description: leave this cell (or header) without an item, so the grid holds nullptr.
const QString NO_ITEM = QStringLiteral("<no item>");

using Rows = QList<QStringList>;

const QString CSV_FILTER = QStringLiteral("CSV Files (*.csv);;All Files (*)");

void fill(QTableWidget &grid, const QStringList &headers, const Rows &rows)
{
    grid.setRowCount(int(rows.size()));
    grid.setColumnCount(int(headers.size()));
    for (int column = 0; column < headers.size(); ++column) {
        if (headers[column] != NO_ITEM)
            grid.setHorizontalHeaderItem(column, new QTableWidgetItem(headers[column]));
    }
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < rows[row].size(); ++column) {
            if (rows[row][column] != NO_ITEM)
                grid.setItem(row, column, new QTableWidgetItem(rows[row][column]));
        }
    }
}

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write_bytes(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(content), content.size());
}

// Everything in a folder, hidden files included: a leftover temporary file shows up here.
QStringList entries_of(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool running_as_root()
{
    return ::geteuid() == 0;
}

// Replaces a file by a folder of the same name the moment a message box opens. With it the
// overwrite confirmation of the save dialog becomes the window in which the chosen file turns
// into a folder, the one way a folder reaches the export: the dialog itself opens a chosen
// folder instead of returning it.
class FolderOnConfirmation : public QObject
{
public:
    explicit FolderOnConfirmation(const QString &path) : path(path) { qApp->installEventFilter(this); }
    ~FolderOnConfirmation() override { qApp->removeEventFilter(this); }

    bool swapped = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!swapped && event->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched)) {
            swapped = QFile::remove(path) && QDir().mkdir(path);
        }
        return false;
    }

private:
    QString path;
};

} // namespace

enum class Failure {
    MissingFolder,
    FolderAsTarget,
    ReadOnlyFolder,
    ReadOnlyFile,
    ReadOnlyFileSystem,
    FullDevice,
    FullFileSystemNewFile,
    FullFileSystemExistingFile,
    FifoWithoutReader,
};
Q_DECLARE_METATYPE(Failure)

class TestCsvExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void empty_grid_is_refused_data();
    void empty_grid_is_refused();
    void grid_is_written_exactly_data();
    void grid_is_written_exactly();
    void cell_edited_in_its_editor_is_exported();
    void cancelled_dialog_writes_and_shows_nothing();
    void chosen_name_is_used_as_is_data();
    void chosen_name_is_used_as_is();
    void confirmed_overwrite_replaces_whole_file();
    void symbolic_link_is_written_through_data();
    void symbolic_link_is_written_through();
    void existing_file_keeps_its_mode_data();
    void existing_file_keeps_its_mode();
    void new_file_takes_mode_from_umask();
    void writable_file_in_locked_folder_is_written();
    void fifo_receives_the_file_in_place();
    void failure_is_reported_and_destroys_nothing_data();
    void failure_is_reported_and_destroys_nothing();
    void planted_entry_in_shared_folder_is_refused_data();
    void planted_entry_in_shared_folder_is_refused();

private:
    QTableWidget &grid() { return *window->results_table; }
    QString file_in_folder(const QString &name) const { return QDir(folder->path()).filePath(name); }
    void export_to(const QString &path, bool confirm_overwrite = false);
    void verify_dialog(const ModalRecord &record);
    void verify_success(const ModalRecord &record, int rows, const QString &path);
    void verify_failure(const ModalRecord &record, int error_number, const QString &description, const QString &path);

    // Tests that mount a tmpfs do it in a mount namespace of this process's own, so nothing
    // they mount is ever seen outside this test and nothing is left behind if it dies.
    bool private_mounts = false;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<BrantockWindow> window;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> folder;
};

void TestCsvExport::initTestCase()
{
    private_mounts = TmpfsMount::private_mount_namespace();
}

void TestCsvExport::init()
{
    home = std::make_unique<TestHome>();
    window = std::make_unique<BrantockWindow>();
    answerer = std::make_unique<ModalAnswerer>();
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestCsvExport::cleanup()
{
    answerer.reset();
    window.reset();
    home.reset();
    folder.reset();
}

void TestCsvExport::export_to(const QString &path, bool confirm_overwrite)
{
    answerer->choose_file(path);
    if (confirm_overwrite)
        answerer->press(QMessageBox::Yes);
    window->export_to_csv();
    QCOMPARE(answerer->pending_answers(), 0);
}

void TestCsvExport::verify_dialog(const ModalRecord &record)
{
    QCOMPARE(record.kind, ModalRecord::Kind::FileDialog);
    QCOMPARE(record.title, QStringLiteral("Export to CSV"));
    QCOMPARE(record.name_filter, CSV_FILTER);
    QCOMPARE(record.parent.data(), window.get());
}

void TestCsvExport::verify_success(const ModalRecord &record, int rows, const QString &path)
{
    QCOMPARE(record.kind, ModalRecord::Kind::MessageBox);
    QCOMPARE(record.icon, QMessageBox::Information);
    QCOMPARE(record.title, QStringLiteral("Success"));
    QCOMPARE(record.text, QStringLiteral("Exported %1 rows to:\n").arg(rows) + path);
    QCOMPARE(record.parent.data(), window.get());
}

void TestCsvExport::verify_failure(const ModalRecord &record, int error_number, const QString &description,
                                   const QString &path)
{
    QCOMPARE(record.kind, ModalRecord::Kind::MessageBox);
    QCOMPARE(record.icon, QMessageBox::Critical);
    QCOMPARE(record.title, QStringLiteral("Export Error"));
    QCOMPARE(record.text,
             QStringLiteral("Failed to export:\n[Errno %1] %2: '%3'").arg(error_number).arg(description, path));
    QCOMPARE(record.parent.data(), window.get());
}

void TestCsvExport::empty_grid_is_refused_data()
{
    QTest::addColumn<QStringList>("headers");

    QTest::newRow("nothing run yet") << QStringList();
    QTest::newRow("headers without rows") << QStringList{QStringLiteral("id"), QStringLiteral("name")};
}

void TestCsvExport::empty_grid_is_refused()
{
    QFETCH(QStringList, headers);
    fill(grid(), headers, {});

    window->export_to_csv();

    QCOMPARE(answerer->count(), 1);
    const ModalRecord warning = answerer->last();
    QCOMPARE(warning.kind, ModalRecord::Kind::MessageBox);
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QCOMPARE(warning.title, QStringLiteral("Error"));
    QCOMPARE(warning.text, QStringLiteral("No results to export"));
    QCOMPARE(warning.parent.data(), window.get());
}

void TestCsvExport::grid_is_written_exactly_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QString>("edit"); // new text for cell (0, 0) after filling, or null
    QTest::addColumn<QByteArray>("expected");

    const QStringList id_name{QStringLiteral("id"), QStringLiteral("name")};

    QTest::newRow("plain") << id_name << Rows{{"1", "Ann"}, {"2", "None"}} << QString()
                           << QByteArray("id,name\r\n1,Ann\r\n2,None\r\n");
    QTest::newRow("comma") << id_name << Rows{{"1", "Smith, Ann"}} << QString()
                           << QByteArray("id,name\r\n1,\"Smith, Ann\"\r\n");
    QTest::newRow("double quotes doubled") << id_name << Rows{{"\"", "say \"hi\" twice\"\""}} << QString()
                                           << QByteArray("id,name\r\n\"\"\"\",\"say \"\"hi\"\" twice\"\"\"\"\"\r\n");
    QTest::newRow("CR LF kept inside quotes")
        << id_name << Rows{{"1", "one\r\ntwo"}} << QString() << QByteArray("id,name\r\n1,\"one\r\ntwo\"\r\n");
    QTest::newRow("lone LF stays lone") << id_name << Rows{{"1", "one\ntwo\n"}} << QString()
                                        << QByteArray("id,name\r\n1,\"one\ntwo\n\"\r\n");
    QTest::newRow("lone CR quoted") << id_name << Rows{{"1", "one\rtwo"}} << QString()
                                    << QByteArray("id,name\r\n1,\"one\rtwo\"\r\n");
    QTest::newRow("blanks kept bare") << id_name << Rows{{"  1", "Ann  "}, {" ", "  "}} << QString()
                                      << QByteArray("id,name\r\n  1,Ann  \r\n ,  \r\n");
    QTest::newRow("tab and other controls bare")
        << id_name
        << Rows{{"a\tb", QStringLiteral("x") + QChar(0) + QStringLiteral("\x01\x0b\x0c\x1b\x1f\x7f")},
                {QStringLiteral("\u0085\u2028\u2029"), QStringLiteral("\u00a0")}}
        << QString()
        << QByteArray("id,name\r\na\tb,x") + QByteArray(1, '\0')
            + QByteArray("\x01\x0b\x0c\x1b\x1f\x7f\r\n\xc2\x85\xe2\x80\xa8\xe2\x80\xa9,\xc2\xa0\r\n");
    QTest::newRow("non-ASCII and emoji") << QStringList{QStringLiteral("Straße"), QStringLiteral("名前")}
                                         << Rows{{QStringLiteral("Grüße, \"Ölfaß\""),
                                                  QStringLiteral("\U0001F480 héllo \U0001F600")}}
                                         << QString()
                                         << QByteArray("Stra\xc3\x9f"
                                                       "e,\xe5\x90\x8d\xe5\x89\x8d\r\n"
                                                       "\"Gr\xc3\xbc\xc3\x9f"
                                                       "e, \"\"\xc3\x96lfa\xc3\x9f\"\"\","
                                                       "\xf0\x9f\x92\x80 h\xc3\xa9llo \xf0\x9f\x98\x80\r\n");
    // UTF-8 cannot carry half of a surrogate pair; it becomes U+FFFD and the field stays intact.
    QTest::newRow("lone surrogates") << QStringList{QStringLiteral("h")}
                                     << Rows{{QString(QChar(0xd800)) + QStringLiteral(",x") + QChar(0xdc00)},
                                             {QString(QChar(0xd83d))}}
                                     << QString()
                                     << QByteArray("h\r\n\"\xef\xbf\xbd,x\xef\xbf\xbd\"\r\n\xef\xbf\xbd\r\n");
    QTest::newRow("text that looks like a byte-order mark is still text")
        << QStringList{QStringLiteral("\ufeffid")} << Rows{{"1"}} << QString() << QByteArray("\xef\xbb\xbfid\r\n1\r\n");
    QTest::newRow("empty field in one column") << QStringList{QStringLiteral("value")} << Rows{{""}, {"x"}, {""}}
                                               << QString() << QByteArray("value\r\n\"\"\r\nx\r\n\"\"\r\n");
    QTest::newRow("empty fields among several") << QStringList{"a", "b", "c"} << Rows{{"", "2", ""}, {"", "", ""}}
                                                << QString() << QByteArray("a,b,c\r\n,2,\r\n,,\r\n");
    QTest::newRow("empty header of one column")
        << QStringList{QStringLiteral("")} << Rows{{"1"}} << QString() << QByteArray("\"\"\r\n1\r\n");
    QTest::newRow("missing header and cell items read as empty")
        << QStringList{NO_ITEM, "b"} << Rows{{NO_ITEM, "2"}, {"1", NO_ITEM}} << QString()
        << QByteArray(",b\r\n,2\r\n1,\r\n");
    QTest::newRow("missing item in one column")
        << QStringList{NO_ITEM} << Rows{{NO_ITEM}} << QString() << QByteArray("\"\"\r\n\"\"\r\n");
    QTest::newRow("rows without columns") << QStringList() << Rows{{}, {}} << QString() << QByteArray("\r\n\r\n\r\n");
    QTest::newRow("cell edited in place") << id_name << Rows{{"1", "Ann"}} << QStringLiteral("edited, \"now\"")
                                          << QByteArray("id,name\r\n\"edited, \"\"now\"\"\",Ann\r\n");
    QTest::newRow("edit to an empty text")
        << QStringList{"v"} << Rows{{"old"}} << QString("") << QByteArray("v\r\n\"\"\r\n");

    // Far more than the writer buffers at once: a field several times the buffer whose long
    // pieces put a surrogate pair across every encoding step, and many records that cross
    // buffer boundaries.
    const QString skulls = QStringLiteral("x") + QStringLiteral("\U0001F480").repeated(30000) + QStringLiteral("\"")
        + QStringLiteral("\u00e9").repeated(20000);
    const QByteArray skulls_bytes = "\"x" + QByteArray("\xf0\x9f\x92\x80").repeated(30000) + "\"\""
        + QByteArray("\xc3\xa9").repeated(20000) + "\"";
    QTest::newRow("field larger than the buffer") << QStringList{"long", "short"} << Rows{{skulls, "s"}} << QString()
                                                  << QByteArray("long,short\r\n" + skulls_bytes + ",s\r\n");
    Rows many;
    QByteArray many_bytes = "n,text\r\n";
    for (int row = 0; row < 5000; ++row) {
        many.append({QString::number(row), QStringLiteral("row %1, \"q\"").arg(row)});
        many_bytes += QByteArray::number(row) + ",\"row " + QByteArray::number(row) + ", \"\"q\"\"\"\r\n";
    }
    QTest::newRow("many records") << QStringList{"n", "text"} << many << QString() << many_bytes;
}

void TestCsvExport::grid_is_written_exactly()
{
    QFETCH(QStringList, headers);
    QFETCH(Rows, rows);
    QFETCH(QString, edit);
    QFETCH(QByteArray, expected);
    fill(grid(), headers, rows);
    if (!edit.isNull())
        grid().item(0, 0)->setText(edit);
    const QString path = file_in_folder(QStringLiteral("out.csv"));

    export_to(path);

    QCOMPARE(read_bytes(path), expected);
    QCOMPARE(entries_of(folder->path()), QStringList{QStringLiteral("out.csv")});
    QCOMPARE(answerer->count(), 2);
    verify_dialog(answerer->seen()[0]);
    verify_success(answerer->seen()[1], int(rows.size()), path);
    // The export reads the grid and never changes it.
    QCOMPARE(grid().rowCount(), rows.size());
    QCOMPARE(grid().columnCount(), headers.size());
}

void TestCsvExport::cell_edited_in_its_editor_is_exported()
{
    fill(grid(), {"id", "name"}, {{"1", "Ann"}, {"2", "Bob"}});
    window->tabs->setCurrentIndex(1);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    grid().editItem(grid().item(1, 1));
    auto *editor = grid().viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Bob, \"the builder\""));
    // The delegate commits the editor's text from a queued call.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(grid().item(1, 1)->text(), QStringLiteral("Bob, \"the builder\""));

    const QString path = file_in_folder(QStringLiteral("edited.csv"));
    export_to(path);

    QCOMPARE(read_bytes(path), QByteArray("id,name\r\n1,Ann\r\n2,\"Bob, \"\"the builder\"\"\"\r\n"));
    verify_success(answerer->last(), 2, path);
}

void TestCsvExport::cancelled_dialog_writes_and_shows_nothing()
{
    fill(grid(), {"id"}, {{"1"}});
    answerer->cancel_file();

    window->export_to_csv();

    QCOMPARE(answerer->count(), 1);
    verify_dialog(answerer->last());
    QCOMPARE(entries_of(folder->path()), QStringList());
}

void TestCsvExport::chosen_name_is_used_as_is_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("no suffix") << QStringLiteral("report");
    QTest::newRow("other suffix") << QStringLiteral("report.txt");
    QTest::newRow("blanks and non-ASCII") << QStringLiteral("Bericht für März.csv");
    QTest::newRow("leading dot") << QStringLiteral(".hidden");
}

void TestCsvExport::chosen_name_is_used_as_is()
{
    QFETCH(QString, name);
    fill(grid(), {"id"}, {{"1"}, {"2"}, {"3"}});
    const QString path = file_in_folder(name);

    export_to(path);

    QCOMPARE(entries_of(folder->path()), QStringList{name});
    QCOMPARE(read_bytes(path), QByteArray("id\r\n1\r\n2\r\n3\r\n"));
    verify_success(answerer->last(), 3, path);
}

void TestCsvExport::confirmed_overwrite_replaces_whole_file()
{
    fill(grid(), {"id"}, {{"1"}});
    const QString path = file_in_folder(QStringLiteral("old.csv"));
    write_bytes(path, QByteArray("a much longer old content\r\n").repeated(100));

    export_to(path, true);

    QCOMPARE(read_bytes(path), QByteArray("id\r\n1\r\n"));
    QCOMPARE(entries_of(folder->path()), QStringList{QStringLiteral("old.csv")});
    QCOMPARE(answerer->count(), 3);
    const ModalRecord confirmation = answerer->seen()[1];
    QCOMPARE(confirmation.kind, ModalRecord::Kind::MessageBox);
    QVERIFY2(confirmation.text.contains(QStringLiteral("old.csv")), qPrintable(confirmation.text));
    verify_success(answerer->last(), 1, path);
}

void TestCsvExport::symbolic_link_is_written_through_data()
{
    QTest::addColumn<bool>("target_exists");
    QTest::addColumn<bool>("absolute_link");

    QTest::newRow("existing target, relative link") << true << false;
    QTest::newRow("existing target, absolute link") << true << true;
    QTest::newRow("dangling link") << false << false;
}

void TestCsvExport::symbolic_link_is_written_through()
{
    QFETCH(bool, target_exists);
    QFETCH(bool, absolute_link);
    fill(grid(), {"id"}, {{"7"}});
    QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("data")));
    const QString target = file_in_folder(QStringLiteral("data/real.csv"));
    if (target_exists)
        write_bytes(target, "old\r\n");
    const QString link = file_in_folder(QStringLiteral("link.csv"));
    const QByteArray link_text = absolute_link ? QFile::encodeName(target) : QByteArray("data/real.csv");
    QCOMPARE(::symlink(link_text.constData(), QFile::encodeName(link).constData()), 0);

    export_to(link, target_exists);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFile::symLinkTarget(link), target);
    QCOMPARE(read_bytes(target), QByteArray("id\r\n7\r\n"));
    QCOMPARE(entries_of(file_in_folder(QStringLiteral("data"))), QStringList{QStringLiteral("real.csv")});
    verify_success(answerer->last(), 1, link);
}

void TestCsvExport::existing_file_keeps_its_mode_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("owner only") << 0600;
    QTest::newRow("group readable") << 0640;
    QTest::newRow("everyone writes") << 0666;
    QTest::newRow("executable") << 0750;
}

void TestCsvExport::existing_file_keeps_its_mode()
{
    QFETCH(int, mode);
    fill(grid(), {"id"}, {{"1"}});
    const QString path = file_in_folder(QStringLiteral("kept.csv"));
    write_bytes(path, "old\r\n");
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    export_to(path, true);

    struct stat after
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(read_bytes(path), QByteArray("id\r\n1\r\n"));
}

void TestCsvExport::new_file_takes_mode_from_umask()
{
    fill(grid(), {"id"}, {{"1"}});
    const QString path = file_in_folder(QStringLiteral("new.csv"));
    const mode_t previous = ::umask(027);
    const auto restore = qScopeGuard([previous] { ::umask(previous); });

    export_to(path);

    struct stat after
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(int(after.st_mode & 07777), 0640);
}

void TestCsvExport::writable_file_in_locked_folder_is_written()
{
    if (running_as_root())
        QSKIP("runs as root, which folder permissions do not stop; run the tests as a normal user for this case");
    fill(grid(), {"id"}, {{"1"}});
    const QString path = file_in_folder(QStringLiteral("shared.csv"));
    write_bytes(path, "old\r\n");
    const QByteArray folder_name = QFile::encodeName(folder->path());
    QCOMPARE(::chmod(folder_name.constData(), 0555), 0);
    const auto unlock = qScopeGuard([&folder_name] { ::chmod(folder_name.constData(), 0755); });

    // No file can be made beside it, but the file itself may be written, as a plain open would.
    export_to(path, true);

    QCOMPARE(read_bytes(path), QByteArray("id\r\n1\r\n"));
    verify_success(answerer->last(), 1, path);
}

void TestCsvExport::fifo_receives_the_file_in_place()
{
    fill(grid(), {"id", "name"}, {{"1", "a,b"}});
    const QString path = file_in_folder(QStringLiteral("pipe"));
    const QByteArray encoded = QFile::encodeName(path);
    QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
    const int reader = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto close_reader = qScopeGuard([reader] { ::close(reader); });

    export_to(path, true);

    QByteArray received(4096, '\0');
    const ssize_t length = ::read(reader, received.data(), std::size_t(received.size()));
    QVERIFY(length >= 0);
    received.truncate(length);
    QCOMPARE(received, QByteArray("id,name\r\n1,\"a,b\"\r\n"));
    struct stat after
    {};
    QCOMPARE(::lstat(encoded.constData(), &after), 0);
    QVERIFY(S_ISFIFO(after.st_mode));
    QCOMPARE(entries_of(folder->path()), QStringList{QStringLiteral("pipe")});
    verify_success(answerer->last(), 1, path);
}

namespace {

// A second local account for the length of one test, standing for another user of the machine.
class OtherUser
{
public:
    OtherUser() : name(QStringLiteral("grellnor-other-%1").arg(::getpid()))
    {
        QProcess add;
        add.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), name});
        if (!add.waitForFinished(30000) || add.exitCode() != 0)
            return;
        if (const passwd *entry = ::getpwnam(name.toLocal8Bit().constData())) {
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
    }
    ~OtherUser() { QProcess::execute(QStringLiteral("userdel"), {name}); }
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    bool exists() const { return uid != 0; }
    bool owns(const QString &path) const { return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0; }

    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// What the other user placed under the name the export writes.
enum class Planted {
    LinkToFile,
    LinkToNothing,
    LinkedFolder,
    Fifo,
    File
};

} // namespace

Q_DECLARE_METATYPE(Planted)

void TestCsvExport::planted_entry_in_shared_folder_is_refused_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("shared"); // the folder is sticky and writable by all
    QTest::addColumn<bool>("other_owns"); // the planted entry belongs to the other user
    QTest::addColumn<bool>("other_owns_folder");
    QTest::addColumn<bool>("refused");

    QTest::newRow("link to the user's file") << Planted::LinkToFile << true << true << false << true;
    QTest::newRow("link to nothing yet") << Planted::LinkToNothing << true << true << false << true;
    QTest::newRow("link as a folder on the way") << Planted::LinkedFolder << true << true << false << true;
    QTest::newRow("FIFO") << Planted::Fifo << true << true << false << true;
    QTest::newRow("regular file") << Planted::File << true << true << false << true;
    QTest::newRow("the user's own link is followed") << Planted::LinkToFile << true << false << false << false;
    QTest::newRow("link of the folder's owner is followed") << Planted::LinkToFile << true << true << true << false;
    QTest::newRow("link in a folder not shared is followed") << Planted::LinkToFile << false << true << false << false;
}

void TestCsvExport::planted_entry_in_shared_folder_is_refused()
{
    QFETCH(Planted, planted);
    QFETCH(bool, shared);
    QFETCH(bool, other_owns);
    QFETCH(bool, other_owns_folder);
    QFETCH(bool, refused);
    if (::geteuid() != 0)
        QSKIP("needs root to add a second user");
    const OtherUser other;
    if (!other.exists())
        QSKIP("useradd could not add a second user");
    fill(grid(), {"id"}, {{"7"}});

    // The user's own file, in a folder of the user's own.
    const QString victim = file_in_folder(QStringLiteral("mine.csv"));
    write_bytes(victim, "precious\r\n");
    QTemporaryDir shared_folder;
    const QByteArray shared_path = QFile::encodeName(shared_folder.path());
    QCOMPARE(::chmod(shared_path.constData(), shared ? 01777 : 0755), 0);
    if (other_owns_folder)
        QVERIFY(other.owns(shared_folder.path()));
    const QString planted_path = QDir(shared_folder.path()).filePath(QStringLiteral("report.csv"));
    const QByteArray planted_bytes = QFile::encodeName(planted_path);
    QString chosen = planted_path;
    switch (planted) {
    case Planted::LinkToFile:
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), planted_bytes.constData()), 0);
        break;
    case Planted::LinkToNothing:
        QCOMPARE(::symlink(QFile::encodeName(file_in_folder(QStringLiteral("new.csv"))).constData(),
                           planted_bytes.constData()),
                 0);
        break;
    case Planted::LinkedFolder:
        QCOMPARE(::symlink(QFile::encodeName(folder->path()).constData(), planted_bytes.constData()), 0);
        chosen = planted_path + QStringLiteral("/mine.csv");
        break;
    case Planted::Fifo:
        QCOMPARE(::mkfifo(planted_bytes.constData(), 0666), 0);
        break;
    case Planted::File:
        write_bytes(planted_path, "theirs\r\n");
        QCOMPARE(::chmod(planted_bytes.constData(), 0666), 0);
        break;
    }
    if (other_owns)
        QVERIFY(other.owns(planted_path));
    // A FIFO nobody reads must not hold the export either way.
    const int reader
        = planted == Planted::Fifo ? ::open(planted_bytes.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const auto close_reader = qScopeGuard([reader] {
        if (reader >= 0)
            ::close(reader);
    });
    const QStringList shared_before = entries_of(shared_folder.path());

    export_to(chosen, QFileInfo::exists(chosen));

    if (!refused) {
        verify_success(answerer->last(), 1, chosen);
        QCOMPARE(read_bytes(victim), QByteArray("id\r\n7\r\n"));
        return;
    }
    const bool is_link
        = planted == Planted::LinkToFile || planted == Planted::LinkToNothing || planted == Planted::LinkedFolder;
    verify_failure(answerer->last(), EACCES,
                   is_link ? QStringLiteral("Not followed: a link that another user placed in a shared folder")
                           : QStringLiteral("Not written: a file that another user placed in a shared folder"),
                   chosen);
    // Nothing was written anywhere: not the user's file, not beside it, not in the shared folder.
    QCOMPARE(read_bytes(victim), QByteArray("precious\r\n"));
    QCOMPARE(entries_of(folder->path()), QStringList{QStringLiteral("mine.csv")});
    QCOMPARE(entries_of(shared_folder.path()), shared_before);
    if (planted == Planted::File)
        QCOMPARE(read_bytes(planted_path), QByteArray("theirs\r\n"));
    if (reader >= 0) {
        char byte = 0;
        QCOMPARE(::read(reader, &byte, 1), ssize_t(0));
    }
}

void TestCsvExport::failure_is_reported_and_destroys_nothing_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("error_number");
    QTest::addColumn<QString>("description");

    QTest::newRow("missing folder") << Failure::MissingFolder << ENOENT << "No such file or directory";
    QTest::newRow("folder as target") << Failure::FolderAsTarget << EISDIR << "Is a directory";
    QTest::newRow("read-only folder") << Failure::ReadOnlyFolder << EACCES << "Permission denied";
    QTest::newRow("read-only file") << Failure::ReadOnlyFile << EACCES << "Permission denied";
    QTest::newRow("read-only file system") << Failure::ReadOnlyFileSystem << EROFS << "Read-only file system";
    QTest::newRow("full device") << Failure::FullDevice << ENOSPC << "No space left on device";
    QTest::newRow("full file system, new file")
        << Failure::FullFileSystemNewFile << ENOSPC << "No space left on device";
    QTest::newRow("full file system, existing file")
        << Failure::FullFileSystemExistingFile << ENOSPC << "No space left on device";
    QTest::newRow("FIFO nobody reads") << Failure::FifoWithoutReader << ENXIO << "No such device or address";
}

void TestCsvExport::failure_is_reported_and_destroys_nothing()
{
    QFETCH(Failure, failure);
    QFETCH(int, error_number);
    QFETCH(QString, description);
    fill(grid(), {"id", "name"}, {{"1", "Ann"}, {"2", "Bob, \"B\""}});
    const QByteArray old_content("kept\r\nas it was\r\n");

    // What each case exports to, which folder must end up holding exactly what it held before
    // (no partial or temporary file), and whether a file there must keep its old content.
    QString path = file_in_folder(QStringLiteral("out.csv"));
    QString watched_folder = folder->path();
    bool existing = false;
    std::unique_ptr<TmpfsMount> mount;
    std::unique_ptr<FolderOnConfirmation> swap;
    QByteArray locked_folder;
    const auto unlock = qScopeGuard([&locked_folder] {
        if (!locked_folder.isEmpty())
            ::chmod(locked_folder.constData(), 0755);
    });
    if (failure == Failure::ReadOnlyFileSystem || failure == Failure::FullFileSystemNewFile
        || failure == Failure::FullFileSystemExistingFile) {
        if (!private_mounts)
            QSKIP("needs root to mount a small tmpfs in a private mount namespace");
        watched_folder = file_in_folder(QStringLiteral("mounted"));
        QVERIFY(QDir().mkdir(watched_folder));
        mount = std::make_unique<TmpfsMount>(watched_folder, "size=64k");
        QVERIFY(mount->ok());
        path = QDir(watched_folder).filePath(QStringLiteral("out.csv"));
    }

    switch (failure) {
    case Failure::MissingFolder:
        path = file_in_folder(QStringLiteral("missing/out.csv"));
        break;
    case Failure::FolderAsTarget:
        write_bytes(path, old_content);
        swap = std::make_unique<FolderOnConfirmation>(path);
        existing = true;
        break;
    case Failure::ReadOnlyFolder:
        if (running_as_root())
            QSKIP("runs as root, which permission bits do not stop; run the tests as a normal user for this case");
        locked_folder = QFile::encodeName(folder->path());
        QCOMPARE(::chmod(locked_folder.constData(), 0555), 0);
        break;
    case Failure::ReadOnlyFile:
        if (running_as_root())
            QSKIP("runs as root, which permission bits do not stop; run the tests as a normal user for this case");
        write_bytes(path, old_content);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        existing = true;
        break;
    case Failure::ReadOnlyFileSystem:
        write_bytes(path, old_content);
        QVERIFY(mount->make_read_only());
        existing = true;
        break;
    case Failure::FullDevice:
        path = QStringLiteral("/dev/full");
        watched_folder.clear();
        existing = true;
        break;
    case Failure::FullFileSystemNewFile:
        QVERIFY(mount->fill());
        break;
    case Failure::FullFileSystemExistingFile:
        write_bytes(path, old_content);
        QVERIFY(mount->fill());
        existing = true;
        break;
    case Failure::FifoWithoutReader:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        existing = true;
        break;
    }
    if (QTest::currentTestFailed())
        return;
    const QStringList entries_before = watched_folder.isEmpty() ? QStringList() : entries_of(watched_folder);

    export_to(path, existing);

    if (swap)
        QVERIFY(swap->swapped);
    QCOMPARE(answerer->count(), existing ? 3 : 2);
    verify_dialog(answerer->seen().first());
    verify_failure(answerer->last(), error_number, description, path);
    if (!watched_folder.isEmpty())
        QCOMPARE(entries_of(watched_folder), entries_before);
    if (existing && QFileInfo(path).isFile())
        QCOMPARE(read_bytes(path), old_content);
    QCOMPARE(grid().rowCount(), 2);
    QCOMPARE(grid().item(1, 1)->text(), QStringLiteral("Bob, \"B\""));
}

QTEST_MAIN(TestCsvExport)
#include "test_csv_export.moc"

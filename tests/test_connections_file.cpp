// The connections file: its exact layout, what reading makes of odd or broken files, and that a
// save never destroys what it cannot read.

#include "modal_answerer.h"
#include "test_home.h"

#include "profiles/connections_file.h"
#include "profiles/connections_json.h"
#include "ui/brantock_window.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ConnectionProfile parse_profile(const char *json)
{
    return ConnectionProfile(nlohmann::ordered_json::parse(json));
}

QStringList selector_items(const BrantockWindow &window)
{
    QStringList items;
    for (int i = 0; i < window.connection_combo->count(); ++i)
        items << window.connection_combo->itemText(i);
    return items;
}

QStringList set_aside_files(const TestHome &home)
{
    return QDir(home.path())
        .entryList({QStringLiteral(".brantock_connections.json.unreadable-*")}, QDir::Files | QDir::Hidden);
}

// Whether the tree holds a number that the JSON library refuses to read (1e400), kept as its text.
bool holds_number_text(const nlohmann::ordered_json &value)
{
    if (value.is_binary())
        return true;
    if (value.is_structured()) {
        for (const auto &element : value)
            if (holds_number_text(element))
                return true;
    }
    return false;
}

// A valid file with every kind of value, escapes and UTF-8, to be damaged at random.
const QByteArray MUTATION_BASE = QByteArrayLiteral(
    "\xEF\xBB\xBF[\n  {\"type\": \"PostgreSQL\", \"name\": \"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00 \xF0\x9F\x98\x80\", "
    "\"port\": 5432, \"ratio\": -1.25e-3, \"zero\": 0,\n   \"flags\": [true, false, null], "
    "\"nested\": {\"a\": [], \"b\": {}}, \"esc\": \"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0000\"},\n"
    "  {\"name\": \"\xE2\x82\xAC \xED\x9F\xBF \xEF\xBF\xBF \xF4\x8F\xBF\xBF\", \"file\": \"/x\"}\n]\n");

QByteArray mutated(QRandomGenerator &random)
{
    static const QByteArray bytes = QByteArrayLiteral(
        "\"\\u{}[],: \t\n0123456789-+.eEtfnulDdBb/\x00\x01\x1F\x7F\x80\xBF\xC0\xC2\xE0\xED\xF0\xF4\xF5\xFF");
    QByteArray text = MUTATION_BASE;
    const int edits = int(random.bounded(1, 4));
    for (int i = 0; i < edits; ++i) {
        const qsizetype at = qsizetype(random.bounded(quint32(text.size())));
        const char byte = bytes[qsizetype(random.bounded(quint32(bytes.size())))];
        switch (random.bounded(3)) {
        case 0:
            text[at] = byte;
            break;
        case 1:
            text.insert(at, byte);
            break;
        default:
            text.remove(at, 1);
            break;
        }
    }
    return text;
}

} // namespace

class TestConnectionsFile : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void reading_back_gives_the_same_records();
    void unreadable_file_gives_empty_list_data();
    void unreadable_file_gives_empty_list();
    void unreadable_file_is_set_aside_at_first_save();
    void odd_records_are_listed_and_kept_data();
    void odd_records_are_listed_and_kept();
    void no_file_means_no_file_until_a_save();
    void save_writes_through_a_symbolic_link_and_keeps_permissions();
    void failed_save_leaves_old_content();
    void blank_file_is_an_empty_list_data();
    void blank_file_is_an_empty_list();
    void deep_nesting_is_unreadable_data();
    void deep_nesting_is_unreadable();
    void numbers_come_back_as_written_data();
    void numbers_come_back_as_written();
    void reader_agrees_with_the_json_library_data();
    void reader_agrees_with_the_json_library();
    void home_folder_without_home_variable_data();
    void home_folder_without_home_variable();
};

void TestConnectionsFile::layout_data()
{
    QTest::addColumn<QList<ConnectionProfile>>("profiles");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty list") << QList<ConnectionProfile>{} << QByteArray("[]");
    QTest::newRow("sqlite profile")
        << QList<ConnectionProfile>{parse_profile(R"({"type":"SQLite","name":"Local","file":"/tmp/a.db"})")}
        << QByteArray(
               "[\n  {\n    \"type\": \"SQLite\",\n    \"name\": \"Local\",\n    \"file\": \"/tmp/a.db\"\n  }\n]");
    QTest::newRow("server profile: bare port, no password")
        << QList<ConnectionProfile>{parse_profile(
               R"({"type":"PostgreSQL","name":"P","host":"db","port":5432,"database":"d","username":"u","password":"secret"})")}
        << QByteArray("[\n  {\n    \"type\": \"PostgreSQL\",\n    \"name\": \"P\",\n    \"host\": \"db\",\n"
                      "    \"port\": 5432,\n    \"database\": \"d\",\n    \"username\": \"u\"\n  }\n]");
    QTest::newRow("two profiles, same name, in list order")
        << QList<ConnectionProfile>{parse_profile(R"({"type":"SQLite","name":"X","file":"2"})"),
                                    parse_profile(R"({"type":"SQLite","name":"X","file":"1"})")}
        << QByteArray("[\n  {\n    \"type\": \"SQLite\",\n    \"name\": \"X\",\n    \"file\": \"2\"\n  },\n"
                      "  {\n    \"type\": \"SQLite\",\n    \"name\": \"X\",\n    \"file\": \"1\"\n  }\n]");
    QTest::newRow("non-ASCII, emoji, quotes, backslash, controls, solidus")
        << QList<ConnectionProfile>{parse_profile(
               "{\"type\":\"SQLite\",\"name\":\"Caf\xC3\xA9 \xF0\x9F\x92\x80 \\\"q\\\" \\\\ \\b\\f\\n\\r\\t\\u0001\\u007f/\","
               "\"file\":\"\"}")}
        << QByteArray("[\n  {\n    \"type\": \"SQLite\",\n"
                      "    \"name\": \"Caf\\u00e9 \\ud83d\\udc80 \\\"q\\\" \\\\ \\b\\f\\n\\r\\t\\u0001\\u007f/\",\n"
                      "    \"file\": \"\"\n  }\n]");
    QTest::newRow("members of neither shape stay in place, nested values indented")
        << QList<ConnectionProfile>{parse_profile(
               R"({"type":"SQLite","extra":{"a":[1,[]],"b":{}},"name":"N","file":"f","z":null})")}
        << QByteArray("[\n  {\n    \"type\": \"SQLite\",\n    \"extra\": {\n      \"a\": [\n        1,\n"
                      "        []\n      ],\n      \"b\": {}\n    },\n    \"name\": \"N\",\n    \"file\": \"f\",\n"
                      "    \"z\": null\n  }\n]");
}

void TestConnectionsFile::layout()
{
    QFETCH(QList<ConnectionProfile>, profiles);
    QFETCH(QByteArray, expected);
    QCOMPARE(ConnectionsFile::serialise(profiles), expected);
}

void TestConnectionsFile::reading_back_gives_the_same_records()
{
    TestHome home;
    const QList<ConnectionProfile> profiles{
        parse_profile("{\"type\":\"SQLite\",\"name\":\"Caf\xC3\xA9 \xF0\x9F\x92\x80\",\"file\":\"x\"}"),
        parse_profile(R"({"type":"MySQL","name":"M","host":"h","port":3306,"database":"d","username":"u"})"),
    };
    QVERIFY(!ConnectionsFile::write(home.connections_file(), ConnectionsFile::serialise(profiles)));
    const ConnectionsFile::Loaded loaded = ConnectionsFile::load(home.connections_file());
    QVERIFY(!loaded.unreadable);
    QCOMPARE(loaded.profiles, profiles);
    QCOMPARE(loaded.profiles[0].name(), QStringLiteral("Caf\u00e9 \U0001F480"));
}

void TestConnectionsFile::unreadable_file_gives_empty_list_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("white space only") << QByteArray(" \n\t ");
    QTest::newRow("a number beyond the double range inside broken text") << QByteArray("[1e400");
    QTest::newRow("an invalid number") << QByteArray(R"([{"type": "SQLite", "n": 01e400}])");
    QTest::newRow("syntax error") << QByteArray(R"([{"type": "SQLite", "name": ])");
    QTest::newRow("top level object") << QByteArray(R"({"type": "SQLite"})");
    QTest::newRow("array of non-objects") << QByteArray(R"([{"type": "SQLite"}, 3])");
    QTest::newRow("invalid UTF-8") << QByteArray("[{\"name\": \"\xff\xfe\"}]");
    QTest::newRow("trailing garbage") << QByteArray("[] x");
}

void TestConnectionsFile::unreadable_file_gives_empty_list()
{
    QFETCH(QByteArray, content);
    TestHome home;
    home.write_connections(content);
    ModalAnswerer answerer;
    BrantockWindow window;
    QVERIFY(window.connections.isEmpty());
    QCOMPARE(window.connection_combo->currentIndex(), -1);
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(home.read_connections(), content); // reading alone never touches it
}

void TestConnectionsFile::unreadable_file_is_set_aside_at_first_save()
{
    TestHome home;
    const QByteArray broken(R"([{"type": "SQLite", "name": "Precious", "file": "/data/x.db"},)");
    home.write_connections(broken);
    ModalAnswerer answerer;
    BrantockWindow window;
    window.connections.append(parse_profile(R"({"type":"SQLite","name":"New","file":"n.db"})"));
    window.save_connections();

    const QStringList aside = set_aside_files(home);
    QCOMPARE(aside.size(), 1);
    QFile kept(QDir(home.path()).filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), broken);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().icon, QMessageBox::Warning);
    QVERIFY2(answerer.last().text.contains(kept.fileName()), qPrintable(answerer.last().text));
    QVERIFY(home.read_connections().contains("\"New\""));

    // Only the first save sets anything aside.
    window.save_connections();
    QCOMPARE(set_aside_files(home).size(), 1);
    QCOMPARE(answerer.count(), 1);
}

void TestConnectionsFile::odd_records_are_listed_and_kept_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("no name") << QByteArray(R"([{"type": "SQLite", "file": "a"}])") << QStringList{"(unnamed)"};
    QTest::newRow("name not a text") << QByteArray(R"([{"type": "SQLite", "name": 7}])") << QStringList{"(unnamed)"};
    QTest::newRow("no type, string port") << QByteArray(R"([{"name": "A", "port": "5432"}])") << QStringList{"A"};
    QTest::newRow("unknown type, empty object")
        << QByteArray(R"([{"type": "Oracle", "name": "O"}, {}])") << QStringList{"O", "(unnamed)"};
}

void TestConnectionsFile::odd_records_are_listed_and_kept()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, items);
    TestHome home;
    home.write_connections(content);
    ModalAnswerer answerer;
    BrantockWindow window;
    QCOMPARE(selector_items(window), items);
    QCOMPARE(window.connection_combo->currentIndex(), 0);

    window.save_connections();
    QCOMPARE(answerer.count(), 0);
    const auto written = nlohmann::ordered_json::parse(home.read_connections().toStdString());
    QCOMPARE(written, nlohmann::ordered_json::parse(content.toStdString()));
}

void TestConnectionsFile::no_file_means_no_file_until_a_save()
{
    TestHome home;
    {
        BrantockWindow window;
        QVERIFY(window.connections.isEmpty());
    }
    QVERIFY(!QFileInfo::exists(home.connections_file()));
    BrantockWindow window;
    window.save_connections();
    QCOMPARE(home.read_connections(), QByteArray("[]"));
}

void TestConnectionsFile::save_writes_through_a_symbolic_link_and_keeps_permissions()
{
    TestHome home;
    const QString real = QDir(home.path()).filePath(QStringLiteral("dotfiles/connections.json"));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("dotfiles")));
    QFile seed(real);
    QVERIFY(seed.open(QIODevice::WriteOnly));
    seed.write("[]");
    seed.close();
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    QVERIFY(QFile::link(real, home.connections_file()));

    BrantockWindow window;
    window.connections.append(parse_profile(R"({"type":"SQLite","name":"L","file":"f"})"));
    window.save_connections();

    QVERIFY(QFileInfo(home.connections_file()).isSymLink());
    QFile target(real);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QVERIFY(target.readAll().contains("\"L\""));
    struct stat info
    {};
    QVERIFY(::stat(QFile::encodeName(real).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 0777, 0640u);
}

void TestConnectionsFile::failed_save_leaves_old_content()
{
    TestHome home;
    // A folder standing where the file should be makes every write fail, for root as well.
    const QString blocked = QDir(home.path()).filePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/.brantock_connections.json")));
    const auto error = ConnectionsFile::write(blocked + QStringLiteral("/.brantock_connections.json"), "[]");
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(QStringLiteral("directory")), qPrintable(*error));

    home.write_connections(R"([{"type": "SQLite", "name": "Old", "file": "o"}])");
    ModalAnswerer answerer;
    BrantockWindow window;
    QVERIFY(QFile::remove(home.connections_file()));
    QVERIFY(QDir().mkdir(home.connections_file()));
    window.connections.append(parse_profile(R"({"type":"SQLite","name":"Second","file":"s"})"));
    window.save_connections();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Error"));
    QCOMPARE(answerer.last().icon, QMessageBox::Warning);
    QVERIFY2(answerer.last().text.startsWith(QStringLiteral("Failed to save connections:\n")),
             qPrintable(answerer.last().text));
    QCOMPARE(window.connections.size(), 2);
    // No temporary file is left behind.
    QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestConnectionsFile::blank_file_is_an_empty_list_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("JSON white space only") << QByteArray(" \n\t\r\n ");
}

void TestConnectionsFile::blank_file_is_an_empty_list()
{
    QFETCH(QByteArray, content);
    TestHome home;
    home.write_connections(content);
    const ConnectionsFile::Loaded loaded = ConnectionsFile::load(home.connections_file());
    QVERIFY(!loaded.unreadable);
    QVERIFY(loaded.profiles.isEmpty());

    // Nothing to keep: the first save writes the list without a box and without a stray file.
    ModalAnswerer answerer;
    BrantockWindow window;
    window.connections.append(parse_profile(R"({"type":"SQLite","name":"First","file":"f.db"})"));
    window.save_connections();
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(set_aside_files(home), QStringList());
    QVERIFY(home.read_connections().contains("\"First\""));
}

namespace {

QByteArray nested(int depth)
{
    // The list, one profile, and an extra member nested `depth - 2` arrays deep.
    const int arrays = depth - 2;
    return "[{\"type\":\"SQLite\",\"name\":\"Deep\",\"file\":\"d.db\",\"x\":" + QByteArray(arrays, '[')
        + QByteArray(arrays, ']') + "}]";
}

} // namespace

void TestConnectionsFile::deep_nesting_is_unreadable_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("readable");
    QTest::newRow("at the limit") << ConnectionsJson::MAX_DEPTH << true;
    QTest::newRow("one beyond the limit") << ConnectionsJson::MAX_DEPTH + 1 << false;
    QTest::newRow("10,000 levels") << 10000 << false;
    QTest::newRow("100,000 levels") << 100000 << false;
    QTest::newRow("a million open arrays") << -1 << false;
}

void TestConnectionsFile::deep_nesting_is_unreadable()
{
    QFETCH(int, depth);
    QFETCH(bool, readable);
    TestHome home;
    const QByteArray content = depth > 0 ? nested(depth) : QByteArray(1000000, '[');
    home.write_connections(content);
    const ConnectionsFile::Loaded loaded = ConnectionsFile::load(home.connections_file());
    QCOMPARE(loaded.unreadable, !readable);
    QCOMPARE(loaded.profiles.size(), readable ? 1 : 0);
    if (readable) {
        const QByteArray written = ConnectionsFile::serialise(loaded.profiles);
        QCOMPARE(QByteArray::fromStdString(nlohmann::ordered_json::parse(written.toStdString()).dump()), content);
    }
}

void TestConnectionsFile::numbers_come_back_as_written_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("written");
    // Integers exact whatever their size; real numbers in the one real-number text; what no
    // double holds, as the file had it.
    QTest::newRow("small integer") << QByteArray("12345") << QByteArray("12345");
    QTest::newRow("negative integer") << QByteArray("-7") << QByteArray("-7");
    QTest::newRow("largest 64-bit unsigned")
        << QByteArray("18446744073709551615") << QByteArray("18446744073709551615");
    QTest::newRow("one beyond 64 bits") << QByteArray("18446744073709551616") << QByteArray("18446744073709551616");
    QTest::newRow("30 digits") << QByteArray("123456789012345678901234567890")
                               << QByteArray("123456789012345678901234567890");
    QTest::newRow("30 digits negative") << QByteArray("-123456789012345678901234567890")
                                        << QByteArray("-123456789012345678901234567890");
    QTest::newRow("400 digits") << QByteArray("9").repeated(400) << QByteArray("9").repeated(400);
    QTest::newRow("1.5") << QByteArray("1.5") << QByteArray("1.5");
    QTest::newRow("2.50") << QByteArray("2.50") << QByteArray("2.5");
    QTest::newRow("0.1") << QByteArray("0.1") << QByteArray("0.1");
    QTest::newRow("1e15") << QByteArray("1e15") << QByteArray("1000000000000000.0");
    QTest::newRow("1E2") << QByteArray("1E2") << QByteArray("100.0");
    QTest::newRow("1e16") << QByteArray("1e16") << QByteArray("1e+16");
    QTest::newRow("0.00001") << QByteArray("0.00001") << QByteArray("1e-05");
    QTest::newRow("-0.0") << QByteArray("-0.0") << QByteArray("-0.0");
    QTest::newRow("1e400") << QByteArray("1e400") << QByteArray("1e400");
    QTest::newRow("-1.5E+400") << QByteArray("-1.5E+400") << QByteArray("-1.5E+400");
    QTest::newRow("1e-400") << QByteArray("1e-400") << QByteArray("1e-400");
}

void TestConnectionsFile::numbers_come_back_as_written()
{
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, written);
    TestHome home;
    home.write_connections("[{\"type\": \"SQLite\", \"name\": \"N\", \"n\": " + read + ", \"in\": [" + read
                           + ", {\"k\": " + read + "}], \"s\": \"" + read + "\"}]");
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        QCOMPARE(window.connections.size(), 1);
        window.save_connections();
        QCOMPARE(answerer.count(), 0);
    }
    const QByteArray expected = "[\n  {\n    \"type\": \"SQLite\",\n    \"name\": \"N\",\n    \"n\": " + written
        + ",\n    \"in\": [\n      " + written + ",\n      {\n        \"k\": " + written
        + "\n      }\n    ],\n    \"s\": \"" + read + "\"\n  }\n]";
    QCOMPARE(home.read_connections(), expected);
    // And once more: what was written reads back to the same text.
    BrantockWindow again;
    again.save_connections();
    QCOMPARE(home.read_connections(), expected);
}

void TestConnectionsFile::home_folder_without_home_variable_data()
{
    QTest::addColumn<bool>("unset");
    QTest::newRow("HOME unset") << true;
    QTest::newRow("HOME empty") << false;
}

void TestConnectionsFile::home_folder_without_home_variable()
{
    QFETCH(bool, unset);
    TestHome home; // restores HOME afterwards
    QCOMPARE(BrantockWindow::connections_path(), home.connections_file());
    const passwd *account = ::getpwuid(::getuid());
    QVERIFY(account && account->pw_dir);
    if (unset)
        qunsetenv("HOME");
    else
        qputenv("HOME", QByteArray());
    QCOMPARE(BrantockWindow::connections_path(),
             QDir(QFile::decodeName(account->pw_dir)).filePath(QStringLiteral(".brantock_connections.json")));
}

void TestConnectionsFile::reader_agrees_with_the_json_library_data()
{
    QTest::addColumn<QByteArray>("text");
    const QList<QByteArray> cases = {"[]",
                                     "{}",
                                     "[1]",
                                     "[1,]",
                                     "[,1]",
                                     "{\"a\":1,}",
                                     "{\"a\" 1}",
                                     "{1:2}",
                                     "[01]",
                                     "[-]",
                                     "[1.]",
                                     "[.5]",
                                     "[1e]",
                                     "[1e+]",
                                     "[-0]",
                                     "[-0.0e-0]",
                                     "[1E5]",
                                     "[tru]",
                                     "[true1]",
                                     "[nul]",
                                     "[\"\\x\"]",
                                     "[\"\\u12\"]",
                                     "[\"\\uD800\"]",
                                     "[\"\\uDC00\"]",
                                     "[\"\\uD800\\u0041\"]",
                                     "[\"\\uD83D\\uDE00\"]",
                                     "[\"a\tb\"]",
                                     "[\"\x7F\"]",
                                     "[\"\xC0\xAF\"]",
                                     "[\"\xE0\x80\xAF\"]",
                                     "[\"\xED\xA0\x80\"]",
                                     "[\"\xF4\x90\x80\x80\"]",
                                     "[\"\xF5\"]",
                                     "[\"\xC3\"]",
                                     "\xEF\xBB[]",
                                     "\xEF\xBB\xBF\xEF\xBB\xBF[]",
                                     "[] []",
                                     "[]x",
                                     "\"s\"",
                                     "123",
                                     "[1 2]",
                                     "{\"a\":1 \"b\":2}",
                                     "{\"k\":1,\"k\":2,\"j\":3}",
                                     "[\"\\u0000\"]",
                                     QByteArray("[\"\0\"]", 5),
                                     "\x00[]"};
    for (const QByteArray &text : cases)
        QTest::newRow(text.toPercentEncoding(" []{}\",:").constData()) << text;
    QRandomGenerator random(8675309);
    for (int i = 0; i < 4000; ++i)
        QTest::newRow(qPrintable(QStringLiteral("damaged file %1").arg(i))) << mutated(random);
}

// The connections file's own reader accepts exactly the texts the JSON library accepts and reads
// the same tree from them, except numbers beyond a double, which only it keeps.
void TestConnectionsFile::reader_agrees_with_the_json_library()
{
    QFETCH(QByteArray, text);
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }))
        return;
    const std::string bytes = text.toStdString();
    const bool library_accepts = nlohmann::ordered_json::accept(bytes);
    const std::optional<nlohmann::ordered_json> ours = ConnectionsJson::read(text);
    if (!library_accepts) {
        QVERIFY2(!ours || holds_number_text(*ours), text.toPercentEncoding().constData());
        return;
    }
    QVERIFY2(ours, text.toPercentEncoding().constData());
    QCOMPARE(ConnectionsJson::write(*ours), ConnectionsJson::write(nlohmann::ordered_json::parse(bytes)));
}

QTEST_MAIN(TestConnectionsFile)
#include "test_connections_file.moc"

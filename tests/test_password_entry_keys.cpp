#include "secrets/password_entry_keys.h"

#include <QStringList>
#include <QTest>

#include <map>

// The entry-key policy against an in-memory store: a save writes the entries of the new list
// before the connections file, removes those only the old list needed after it, and a restart
// at either moment must find every profile's own password.
namespace {

using Attributes = PasswordEntryKeys::Attributes;
using Store = std::map<Attributes, QString>;

// "a:1 b:2 a:3": server profiles named a, b, a (the two a's are twins) whose passwords are 1,
// 2 and 3; "s" is an SQLite profile, which has no entry.
QList<ConnectionProfile> profiles_of(const QString &description)
{
    QList<ConnectionProfile> list;
    for (const QString &item : description.split(u' ', Qt::SkipEmptyParts)) {
        if (item == u"s") {
            list.append(ConnectionProfile({{"type", "SQLite"}, {"name", "s"}, {"path", "/tmp/s.db"}}));
            continue;
        }
        const QStringList parts = item.split(u':');
        ConnectionProfile profile({{"type", "PostgreSQL"},
                                   {"name", parts[0].toStdString()},
                                   {"host", "db"},
                                   {"port", 5432},
                                   {"database", "d"},
                                   {"username", "u"}});
        profile.set_stored_password(parts[1]);
        list.append(profile);
    }
    return list;
}

// The password a restart reading this list finds for the profile at index, as the client looks
// it up: the first key of the read order that the store holds.
QString found(const Store &store, const QList<ConnectionProfile> &list, int index)
{
    for (const Attributes &key : PasswordEntryKeys(list).read_order(index)) {
        const auto it = store.find(key);
        if (it != store.end())
            return it->second;
    }
    return QStringLiteral("<missing>");
}

void expect_every_password(const Store &store, const QList<ConnectionProfile> &list, const char *moment)
{
    for (int i = 0; i < list.size(); ++i)
        if (list[i].is_server())
            QVERIFY2(
                found(store, list, i) == list[i].password(),
                qPrintable(QStringLiteral("%1: profile %2 finds %3").arg(moment).arg(i).arg(found(store, list, i))));
}

QString describe(const Attributes &key)
{
    QString text = QString::fromStdString(key.at("name"));
    if (key.contains("twins"))
        text += QStringLiteral(" twins=%1").arg(QString::fromStdString(key.at("twins")));
    if (key.contains("twin"))
        text += QStringLiteral(" twin=%1").arg(QString::fromStdString(key.at("twin")));
    return text;
}

} // namespace

class TestPasswordEntryKeys : public QObject
{
    Q_OBJECT

private slots:
    void entry_keys_data();
    void entry_keys();
    void identity_with_nul_is_encoded();
    void earlier_entries_are_read_after_own();
    void save_keeps_every_password_data();
    void save_keeps_every_password();
};

void TestPasswordEntryKeys::entry_keys_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("keys"); // per server profile, in list order

    // A lone profile keeps the six attributes alone, the entry earlier versions wrote.
    QTest::newRow("lone") << "a:1" << QStringList{"a"};
    QTest::newRow("lone beside others") << "s a:1 b:2" << QStringList{"a", "b"};
    QTest::newRow("twins") << "a:1 a:2" << QStringList{"a twins=2", "a twins=2 twin=1"};
    QTest::newRow("twins apart") << "a:1 b:2 s a:3 a:4"
                                 << QStringList{"a twins=3", "b", "a twins=3 twin=1", "a twins=3 twin=2"};
}

void TestPasswordEntryKeys::entry_keys()
{
    QFETCH(QString, list);
    QFETCH(QStringList, keys);
    const QList<ConnectionProfile> profiles = profiles_of(list);
    const PasswordEntryKeys policy(profiles);
    QStringList actual;
    for (int i = 0; i < profiles.size(); ++i)
        if (profiles[i].is_server())
            actual << describe(policy.entry(i));
    QCOMPARE(actual, keys);
}

void TestPasswordEntryKeys::identity_with_nul_is_encoded()
{
    ConnectionProfile profile({{"type", "MySQL"},
                               {"name", std::string("x\0y", 3)},
                               {"host", "h"},
                               {"port", 3306},
                               {"database", "d"},
                               {"username", "u"}});
    const Attributes identity = PasswordEntryKeys::identity(profile);
    QCOMPARE(identity.at("name"), std::string("780079"));
    QCOMPARE(identity.at("encoded"), std::string("name"));
    QCOMPARE(identity.at("host"), std::string("h"));
}

void TestPasswordEntryKeys::earlier_entries_are_read_after_own()
{
    const QList<ConnectionProfile> twins = profiles_of("a:1 a:2");
    const Attributes identity = PasswordEntryKeys::identity(twins[0]);
    // Earlier versions numbered twins without the count, and before that shared one entry.
    Store store{{identity, "shared"}};
    QCOMPARE(found(store, twins, 1), QStringLiteral("shared"));
    Attributes numbered = identity;
    numbered.insert_or_assign("twin", std::to_string(1));
    store[numbered] = "numbered";
    QCOMPARE(found(store, twins, 1), QStringLiteral("numbered"));
    store[PasswordEntryKeys(twins).entry(1)] = "own";
    QCOMPARE(found(store, twins, 1), QStringLiteral("own"));
}

void TestPasswordEntryKeys::save_keeps_every_password_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("lone, password changed") << "a:1"
                                            << "a:9";
    QTest::newRow("lone, others removed") << "s b:2 a:1"
                                          << "a:1";
    QTest::newRow("twin added") << "a:1"
                                << "a:1 a:2";
    QTest::newRow("third twin added") << "a:1 a:2"
                                      << "a:1 a:2 a:3";
    QTest::newRow("twin added first") << "a:1 a:2"
                                      << "a:3 a:1 a:2";
    QTest::newRow("first twin removed") << "a:1 a:2"
                                        << "a:2";
    QTest::newRow("middle twin removed") << "a:1 a:2 a:3"
                                         << "a:1 a:3";
    QTest::newRow("twin renamed away") << "a:1 a:2"
                                       << "a:1 b:2";
    QTest::newRow("renamed into a twin") << "a:1 b:2"
                                         << "a:1 a:2";
    QTest::newRow("twins reordered with others") << "a:1 s b:5 a:2"
                                                 << "b:5 a:1 s a:2";
    QTest::newRow("twin pair swapped for another") << "a:1 a:2 b:3 b:4"
                                                   << "a:1 b:3 b:4 b:2";
}

void TestPasswordEntryKeys::save_keeps_every_password()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    const QList<ConnectionProfile> old_list = profiles_of(before);
    const QList<ConnectionProfile> new_list = profiles_of(after);
    const PasswordEntryKeys old_keys(old_list);
    const PasswordEntryKeys new_keys(new_list);

    Store store;
    for (int i = 0; i < old_list.size(); ++i)
        if (old_list[i].is_server())
            store[old_keys.entry(i)] = old_list[i].password();
    expect_every_password(store, old_list, "before the save");

    // A group whose number of twins stays keeps its keys: a changed password is written over its
    // own entry. A group whose number changes moves to keys of the new number, written before the
    // connections file, so the old list still reads its own passwords should the program stop
    // before the file is replaced.
    const auto resized = [&](const ConnectionProfile &profile) {
        const Attributes identity = PasswordEntryKeys::identity(profile);
        return old_keys.count(identity) != new_keys.count(identity);
    };
    for (int i = 0; i < new_list.size(); ++i)
        if (new_list[i].is_server())
            store[new_keys.entry(i)] = new_list[i].password();
    for (int i = 0; i < old_list.size(); ++i)
        if (old_list[i].is_server() && resized(old_list[i]))
            QVERIFY2(found(store, old_list, i) == old_list[i].password(),
                     qPrintable(QStringLiteral("entries written, file not yet replaced: profile %1").arg(i)));
    expect_every_password(store, new_list, "file replaced");

    // Removed after the file: every key the old list read that the new one does not write.
    std::set<Attributes> identities = old_keys.identities();
    identities.merge(new_keys.identities());
    for (const Attributes &identity : identities) {
        const std::set<Attributes> needed = new_keys.entries(identity);
        for (const Attributes &key : old_keys.keys_read(identity))
            if (!needed.contains(key))
                store.erase(key);
    }
    expect_every_password(store, new_list, "old entries removed");

    // Nothing is left behind but the new list's own entries.
    std::set<Attributes> wanted;
    for (const Attributes &identity : new_keys.identities())
        wanted.merge(new_keys.entries(identity));
    for (const auto &[key, password] : store)
        QVERIFY2(wanted.contains(key), qPrintable(QStringLiteral("left behind: %1").arg(describe(key))));
}

QTEST_GUILESS_MAIN(TestPasswordEntryKeys)
#include "test_password_entry_keys.moc"

#include "benchmark_script.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

QString pick(QRandomGenerator &random, const QStringList &choices)
{
    return choices[random.bounded(choices.size())];
}

} // namespace

QString benchmark_sql_line(QRandomGenerator &random)
{
    static const QStringList names = {u"orders"_qs, u"customers"_qs, u"line_items"_qs, u"products"_qs, u"audit_log"_qs};
    static const QStringList notes = {u"first delivery"_qs, u"customer''s request"_qs, u"-- not a comment --"_qs,
                                      u"paid by card"_qs, u"SELECT inside a string"_qs};
    const QString table = pick(random, names);
    const int id = int(random.bounded(1, 1000000));
    switch (random.bounded(6)) {
    case 0:
    case 1:
        return QStringLiteral("INSERT INTO %1 (id, cust, amount, note) VALUES (%2, %3, %4.%5, '%6');")
            .arg(table)
            .arg(id)
            .arg(random.bounded(5000))
            .arg(random.bounded(1000))
            .arg(random.bounded(100))
            .arg(pick(random, notes));
    case 2:
        return QStringLiteral("SELECT o.id, c.name FROM %1 o JOIN customers c ON o.cust = c.id WHERE o.id > %2;")
            .arg(table)
            .arg(id);
    case 3:
        return QStringLiteral("CREATE TABLE t_%1 (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(80));").arg(id);
    case 4:
        return QStringLiteral("UPDATE %1 SET \"status\" = 'shipped' WHERE id BETWEEN %2 AND %3;")
            .arg(table)
            .arg(id)
            .arg(id + 50);
    default:
        return QStringLiteral("-- %1: batch %2 loaded; see 'notes' for DELETE and DROP").arg(table).arg(id);
    }
}

QString benchmark_sql_script(int line_count)
{
    QRandomGenerator random(2024);
    QStringList lines;
    lines.reserve(line_count);
    for (int i = 0; i < line_count; ++i)
        lines << benchmark_sql_line(random);
    return lines.join(u'\n');
}

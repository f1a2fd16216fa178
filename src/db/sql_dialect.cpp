#include "db/sql_dialect.h"

#include "db/database_type.h"

const SqlDialect *SqlDialect::of(const QString &database_type)
{
    static const SqlDialect sqlite(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"), u'"',
                                   QStringLiteral("main"));
    static const SqlDialect mysql(QStringLiteral("SHOW TABLES"), u'`', QString());
    static const SqlDialect postgres(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname='public'"), u'"',
                                     QStringLiteral("public"));
    if (database_type == SQLITE_TYPE)
        return &sqlite;
    if (database_type == MYSQL_TYPE)
        return &mysql;
    if (database_type == POSTGRES_TYPE)
        return &postgres;
    return nullptr;
}

QString SqlDialect::quoted_identifier(const QString &name) const
{
    QString doubled = name;
    doubled.replace(quote, QString(2, quote));
    return quote + doubled + quote;
}

QString SqlDialect::browse_statement(const QString &table_name, int row_limit) const
{
    // Joined, not filled in with chained arg(): a name holding "%2" must stay as it is.
    const QString schema = listed_schema.isEmpty() ? QString() : quoted_identifier(listed_schema) + u'.';
    return QStringLiteral("SELECT * FROM ") + schema + quoted_identifier(table_name) + QStringLiteral(" LIMIT ")
        + QString::number(row_limit);
}

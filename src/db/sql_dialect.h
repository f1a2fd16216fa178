#pragma once

#include <QChar>
#include <QString>

#include <utility>

// The SQL that differs between the database types: the catalogue statement that lists a
// database's tables, the quoting of an identifier, and the statement that shows a table's first
// rows. Everything else the program sends is the user's own text.
class SqlDialect
{
public:
    // The dialect of SQLITE_TYPE, MYSQL_TYPE or POSTGRES_TYPE; nullptr for any other text.
    static const SqlDialect *of(const QString &database_type);

    // One statement whose first column holds the name of each table.
    const QString &table_list_statement() const { return table_list; }
    // The name as one quoted identifier whatever it holds: the quote character inside it is
    // doubled, so no name can end the identifier early and add SQL of its own.
    QString quoted_identifier(const QString &name) const;
    // At most row_limit rows of the named table, every column. The table is the one the catalogue
    // statement listed: its name is qualified with the schema that statement reads, so neither a
    // temporary table nor a schema earlier in the search path can stand in for it.
    QString browse_statement(const QString &table_name, int row_limit) const;

private:
    SqlDialect(QString table_list, QChar quote, QString listed_schema)
        : table_list(std::move(table_list)), quote(quote), listed_schema(std::move(listed_schema))
    {}

    QString table_list;
    QChar quote;
    // Empty where the catalogue lists the session's default database (MySQL): there a qualified
    // name would gain nothing, as the server looks for a temporary table of that name first even
    // when the name is qualified.
    QString listed_schema;
};

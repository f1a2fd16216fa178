#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// The PostgreSQL and MySQL back-ends are loadable modules that create these objects and throw
// these errors. Default visibility keeps the type identity of the exception the same on both
// sides of dlopen.

// The client library's own code for a failure, beside its text, so that callers and tests tell
// failures apart without reading wording that may change between versions and languages.
struct DatabaseErrorCode
{
    // The SQLSTATE: PostgreSQL's (PG_DIAG_SQLSTATE), or MySQL's beside its error number; empty
    // when the library gives none (a PostgreSQL connection that failed before the server answered).
    QString sqlstate;
    // The MySQL error number (mysql_errno) or SQLite's extended result code; 0 when there is none.
    int number = 0;
};

// A failure of the database layer; message() is the client library's own text, code() the
// library's code for it (none for the program's own failures).
class __attribute__((visibility("default"))) DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString &message);
    DatabaseError(const QString &message, DatabaseErrorCode code);
    ~DatabaseError() override;
    const QString &message() const { return text; }
    const DatabaseErrorCode &code() const { return library_code; }

private:
    QString text;
    DatabaseErrorCode library_code;
};

// One row of a result, each value already turned into its cell text.
using ResultRow = QStringList;

// Obtained from a DatabaseConnection for one action: one execute and its result.
class __attribute__((visibility("default"))) StatementCursor
{
public:
    virtual ~StatementCursor();

    // Runs the statement text exactly as given; nothing is bound or substituted. A text with
    // several statements runs them all in order and keeps the last one's result; the first failure
    // stops the run and throws DatabaseError. The whole result is read here, already as cell text,
    // so every failure of a statement surfaces from execute.
    virtual void execute(const QString &statement) = 0;
    // The column names of the last result, or nullopt when the statement produced no result set
    // (a result set without columns counts as none). Stays readable after fetchall.
    virtual std::optional<QStringList> description() const = 0;
    // All rows of the last result, in delivery order. Rows are handed over, not copied: a second
    // call returns none.
    virtual std::vector<ResultRow> fetchall() = 0;
    virtual void close() = 0;
};

// One open connection through the client library of its database type. Nothing is durable before
// commit(); closing (or destroying) the connection discards what is uncommitted. (On MySQL one
// statement without rows, outside a pending transaction, is committed by the server as it ends, as
// in its own client, so that what the user reads back after it stays its own; the commit that the
// window sends after every such statement then has nothing left to do.)
class __attribute__((visibility("default"))) DatabaseConnection
{
public:
    virtual ~DatabaseConnection();

    // SQLITE_TYPE, MYSQL_TYPE or POSTGRES_TYPE (see database_type.h).
    virtual QString database_type() const = 0;
    // After close, cursor() and commit() (and execute on an older cursor) throw DatabaseError.
    virtual std::unique_ptr<StatementCursor> cursor() = 0;
    virtual void commit() = 0;
    // Never throws; calling it again does nothing.
    virtual void close() = 0;
    // True once the connection itself failed (a lost server, an answer that cannot be read):
    // nothing more is sent on it, and its holder lets it go.
    virtual bool lost() const { return false; }
};

// What a server connection needs; every text goes to the client library unchanged.
struct ServerParameters
{
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString database;
};

#pragma once

#include "db/mysql/mysql_handles.h"
#include "db/mysql/mysql_session_state.h"
#include "db/mysql/mysql_text_plan.h"
#include "db/mysql/mysql_text_scan.h"
#include "db/shared_handle_cursor.h"
#include "db/statement_result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Runs statement texts on a MysqlConnection and keeps the result of the last one.
class MysqlCursor : public SharedHandleCursor<MysqlConnectionHandle>
{
public:
    // `parameters` open a second session when a statement must be stopped (see stop_reading).
    MysqlCursor(SharedMysqlConnection connection, SharedMysqlSessionState session,
                std::shared_ptr<const ServerParameters> parameters);

    // Runs every statement of the text in order (multi-statement mode) and reads every result;
    // the result is the last statement's, and the server stops at the first failure, after which
    // what the text changed is taken back and what earlier texts changed stays pending (or, when
    // the text itself removed the savepoint between them, the message says what became of it).
    // After a failure of the connection itself the connection is closed.
    void execute(const QString &statement) override;

private:
    StatementResult run_text(MYSQL *handle, const QByteArray &text, const MysqlTextScan &scan, MysqlGuard &guard);
    void forget_guard(MysqlGuard &guard);
    void read_answers(MYSQL *handle, const std::function<void(const std::shared_ptr<StatementResult> &)> &take);
    std::vector<QByteArray> packets_for(const QByteArray &text, const MysqlTextScan &scan, qsizetype guard_size) const;
    void run_alone(MYSQL *handle, const QByteArray &text, const MysqlTextScan &scan);
    void drop_connection();
    StatementResult read_result(MYSQL *handle);
    // Leaves a result that will not be kept, and the text's later results, behind.
    void stop_reading(MYSQL *handle, MysqlResultHandle rows);

    // The server's error number of a failure that came while rows streamed in, which the reading
    // of the remaining results clears from the connection.
    unsigned int streaming_failure = 0;
    // That failure was one of the connection itself.
    bool streaming_broke = false;
    // The handle the base class holds too, kept here to close it after a failure of the connection.
    SharedMysqlConnection own_connection;
    SharedMysqlSessionState session;
    std::shared_ptr<const ServerParameters> parameters;
};

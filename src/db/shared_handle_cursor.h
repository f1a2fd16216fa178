#pragma once

#include "db/database_connection.h"
#include "db/open_handle.h"
#include "db/statement_result.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// What the three cursors share: the connection handle they hold with their connection, and the way
// the result of the last execute is handed out. A back-end's cursor adds only execute.
template<typename Handle>
class SharedHandleCursor : public StatementCursor
{
public:
    std::optional<QStringList> description() const final { return result.columns; }
    std::vector<ResultRow> fetchall() final { return std::exchange(result.rows, {}); }
    void close() final
    {
        result.clear();
        connection.reset();
    }

protected:
    explicit SharedHandleCursor(std::shared_ptr<Handle> connection) : connection(std::move(connection)) {}

    typename Handle::pointer open_handle() const { return ::open_handle(connection); }

    StatementResult result;

private:
    std::shared_ptr<Handle> connection;
};

#pragma once

#include "db/database_connection.h"

#include <QStringList>

#include <optional>
#include <vector>

// What one execute leaves for its cursor to hand out: the column names, or nullopt when the
// statement produced no result set, and the rows already turned into cell text.
struct StatementResult
{
    std::optional<QStringList> columns;
    std::vector<ResultRow> rows;

    void clear()
    {
        columns.reset();
        rows.clear();
    }
};

#pragma once

#include "db/database_connection.h"
#include "profiles/connection_profile.h"

#include <QString>
#include <QStringList>
#include <QTest>

// The private PostgreSQL and MariaDB servers that scripts/services.sh starts for a test run. They
// are found through the variables it exports: GRELLNOR_PG_HOST, _PORT, _USER, _PASSWORD,
// _DATABASE for "PostgreSQL" and the same with GRELLNOR_MY_ for "MySQL".

// Fills `parameters` for the server of `database_type` ("PostgreSQL" or "MySQL"). Returns an empty
// text on success, otherwise why not (naming the missing variable). Tests use
// REQUIRE_TEST_SERVER, so a run without servers fails loudly instead of skipping.
QString read_test_server(const QString &database_type, ServerParameters &parameters);

#define REQUIRE_TEST_SERVER(database_type, parameters) \
    do { \
        const QString server_failure_ = read_test_server((database_type), (parameters)); \
        if (!server_failure_.isEmpty()) \
            QFAIL(qPrintable(server_failure_)); \
    } while (false)

// A saved profile of a server type pointing at the test server, password included.
ConnectionProfile test_server_profile(const QString &database_type, const ServerParameters &parameters,
                                      const QString &name);

// Runs each statement on its own through a fresh connection to the test server, commits and
// closes. Returns an empty text on success, otherwise the failing statement and its message.
QString run_admin_statements(const QString &database_type, const QStringList &statements);

// Runs each statement on its own cursor and commits it; returns what failed first, or nothing.
QString run_committed(DatabaseConnection &connection, const QStringList &statements);

// A name that no other test and no other run uses at the same time: the prefix, the process id
// and a counter, in lower-case ASCII, so it needs no quoting on any database type.
QString scratch_name(const QString &prefix = QStringLiteral("t"));

// Stops or restarts the test server of `database_type` in place (through the control script in
// GRELLNOR_SERVERS_DIR), for tests of a server that goes away under an open connection. Returns
// an empty text on success, otherwise the failure. A test that stops a server must start it again.
QString stop_test_server(const QString &database_type);
QString start_test_server(const QString &database_type);

#pragma once

#include <QByteArray>

// Whether a text can go to the server as one extended-protocol query (Parse, Bind, Execute) and
// be run exactly as the simple query that psql sends would run it: one statement, no parameter
// reference ($1 would be taken for a parameter that no one binds, with another message than
// psql's), nothing that would see the protocol's own portal, and nothing the scan cannot be sure
// about. Where in doubt the answer is no, which only costs the text its round trips: it then goes
// as a simple query, as it always did.
class PostgresExtendedFit
{
public:
    explicit PostgresExtendedFit(const QByteArray &text);

    bool fits() const;
    // True for a text that is one COPY. Its data never make a result set, and libpq does not
    // take COPY in a pipeline.
    bool is_one_copy() const;

private:
    int statement_count = 0;
    QByteArray first_word;
    bool has_parameter = false;
    // The extended protocol's portal of the text itself is listed in pg_cursors (psql's simple
    // query lists none), so a text that reads it goes the simple way.
    bool names_portals = false;
    // pg_settings answers an UPDATE with the rows of its own rule, which the extended protocol
    // drops (write rules elsewhere are asked of the server; see the cursor).
    bool names_settings = false;
    // A backslash inside a plain string: with standard_conforming_strings off it would hide the
    // quote after it, and where the statement ends would depend on the session.
    bool unsure = false;
};

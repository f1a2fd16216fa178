#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

// What the PostgreSQL cursor must know about a text before it sends it: how many statements the
// server will see in it, and the first words of each. The scan follows the server's own lexical
// rules for what hides a semicolon (quoted strings, escape strings, quoted names, dollar quoting,
// nested block comments, line comments); it never changes the text.
class PostgresTextScan
{
public:
    explicit PostgresTextScan(const QByteArray &text);

    // True for a text that is one statement of the kind PostgreSQL refuses inside a transaction
    // block (VACUUM, CREATE DATABASE, CREATE INDEX CONCURRENTLY and the like).
    bool runs_only_outside_transaction_block() const;
    // True for a text that is one CALL, or one DO: statements whose procedure or block may commit
    // and roll back on its own, which the server allows only outside a transaction block.
    bool is_one_call() const;
    bool is_one_do() const;
    // True when the first statement asks for a rollback (ROLLBACK, ABORT, ROLLBACK TO SAVEPOINT).
    bool starts_with_rollback() const;

private:
    // The first few words of each statement, upper-cased; a statement that begins with something
    // other than a word has none, but still counts.
    std::vector<QByteArrayList> statements;
};

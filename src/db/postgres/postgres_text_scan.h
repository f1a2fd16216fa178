#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

// What the PostgreSQL cursor must know about a text before it sends it: how many statements the
// server will see in it, and the first tokens of each. The scan follows the server's own lexical
// rules for what hides a semicolon (quoted strings and their continuation lines, escape strings,
// quoted names, dollar quoting, nested block comments, line comments) and psql's rule for the
// semicolons of a BEGIN ATOMIC body and of parentheses; it never changes the text.
class PostgresTextScan
{
public:
    // standard_conforming_strings is the session's setting of that name: when it is off, a
    // backslash escapes the next character in every '...' string, not only in E'...'.
    explicit PostgresTextScan(const QByteArray &text, bool standard_conforming_strings = true);

    // True for a text that is one statement of a kind that PostgreSQL refuses inside a transaction
    // block, in some or all of its forms (VACUUM, CREATE DATABASE, CREATE INDEX CONCURRENTLY, ALTER
    // TABLE ... DETACH PARTITION ... CONCURRENTLY and the like).
    bool runs_only_outside_transaction_block() const;
    // True for a text that is one CALL, or one DO: statements whose procedure or block may commit
    // and roll back on its own, which the server allows only outside a transaction block.
    bool is_one_call() const;
    bool is_one_do() const;
    // True when the first statement asks for a rollback (ROLLBACK, ABORT, ROLLBACK TO SAVEPOINT).
    bool starts_with_rollback() const;

    // How many statements the text holds; one of nothing but comments and blanks is none.
    qsizetype statement_count() const { return count; }
    // The first tokens of the first KEPT_STATEMENTS statements, in order: words upper-cased, a
    // string of any kind as "'", a quoted name as "\"", a dollar-quoted string as "$", any other
    // character as itself.
    const std::vector<QByteArrayList> &statement_tokens() const { return statements; }
    static constexpr qsizetype KEPT_STATEMENTS = 8;

private:
    std::vector<QByteArrayList> statements;
    qsizetype count = 0;
};

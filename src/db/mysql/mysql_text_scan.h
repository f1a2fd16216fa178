#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

// What one statement of a multi-statement text makes the server answer with.
enum class MysqlStatementKind {
    // One result: rows, or a plain status.
    Code,
    // Nothing but comments: the server answers with an empty status of its own, so
    // "SELECT 1; -- done" yields two results and the rows would be lost behind the comment's.
    CommentOnly,
    // CALL: every result set the procedure produces, then the CALL's own closing status.
    Call,
};

// The statements of a text in order, as the server will split it at its semicolons. Blanks alone
// after the last semicolon make no statement (and yield no result).
struct MysqlTextScan
{
    std::vector<MysqlStatementKind> kinds;
    // Beside each of kinds: its first few words, upper-cased (none for comments), which tell a
    // statement that answers with several results (EXECUTE, SET STATEMENT ... FOR) or needs the
    // session as it stands (XA).
    std::vector<QByteArrayList> leading_words;
    // Where each semicolon outside strings, names and comments stands, so that a text too large for
    // one packet can be sent in whole statements.
    std::vector<qsizetype> semicolons;
    // True when a statement may hold a compound body (CREATE PROCEDURE ... BEGIN ... END, an IF
    // block, BEGIN NOT ATOMIC): the server does not split at the semicolons inside it, so the
    // statements above need not be the server's.
    bool may_hold_compound = false;
    // True when the text holds a locking read (FOR UPDATE, FOR SHARE, LOCK IN SHARE MODE), whose
    // row locks last as long as its transaction.
    bool locking_read = false;
    // True when the text holds a ROLLBACK, a RELEASE or a CALL (whose procedure may do either):
    // the only ways besides a commit to end or pass a savepoint set before the text.
    bool may_pass_savepoints = false;
    // True when the text holds a RETURNING clause, whose rows come from a write.
    bool returning = false;
};

// backslash_escapes is false when the session's sql_mode holds NO_BACKSLASH_ESCAPES: a backslash
// is then an ordinary character inside strings.
MysqlTextScan scan_mysql_text(const QByteArray &text, bool backslash_escapes = true);

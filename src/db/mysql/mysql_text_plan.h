#pragma once

#include "db/mysql/mysql_session_state.h"
#include "db/mysql/mysql_text_scan.h"

#include <QByteArray>

#include <vector>

// What the program sends with a text so that a failure takes back the text's own changes only and
// a text that returns rows after a write leaves that write uncommitted.
enum class MysqlGuard {
    // The text goes alone: one statement that the server takes back whole when it fails (and
    // commits itself when it succeeds), or a state in which the program's own transaction
    // statements cannot apply (an XA transaction).
    None,
    // "SET autocommit = 0;" goes in front of the text, in the same packet, so that every statement
    // of it, also one after a COMMIT of its own, stays in a transaction that a failure rolls back.
    // (With autocommit already off by the user's choice, nothing goes in front.)
    Transaction,
    // Changes of earlier texts are pending: "SAVEPOINT name;" goes in front, in the same packet.
    Savepoint,
};

// A statement that answers with several results, result sets and then a closing status: CALL,
// EXECUTE (of a prepared CALL, say), SET STATEMENT ... FOR, and the compound blocks that run at
// once (BEGIN NOT ATOMIC, FOR, IF, CASE, LOOP, WHILE, REPEAT).
bool answers_with_several_results(const QByteArrayList &leading_words);

// The answering statement of the text (its last one but comments) answers with several results.
bool text_ends_with_several_results(const MysqlTextScan &scan);

// The text holds one statement and comments at most (a block counts as several).
bool holds_one_statement(const MysqlTextScan &scan);

MysqlGuard choose_guard(const MysqlTextScan &scan, bool transaction_open, const MysqlSessionState &state);

// The statement the guard puts in front of the text ("" for none), ending with its semicolon.
QByteArray guard_statement(MysqlGuard guard, bool autocommit_on);

// The text cut after whole statements into pieces of at most `limit` bytes each, the first one
// with room for `first_extra` bytes more; empty when a single statement is longer than that.
std::vector<QByteArray> packets_of(const QByteArray &text, const MysqlTextScan &scan, qsizetype limit,
                                   qsizetype first_extra);

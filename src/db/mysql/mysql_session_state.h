#pragma once

#include "db/mysql/mysql_handles.h"

#include <QtGlobal>

#include <memory>

// What the program knows of a session between texts: what the server's session tracking told
// about the transaction (it reports each part only when it changes), what the program itself
// changed, and whether the connection still stands. Shared by a connection and its cursors.
struct MysqlSessionState
{
    // An XA transaction is open (its characteristics read "XA START ..."): the server refuses
    // COMMIT, SAVEPOINT and SET autocommit until the user's own XA statements end it.
    bool in_xa = false;
    // The open transaction has written, to a transactional table or another.
    bool transaction_wrote = false;
    // The program turned autocommit off for a text that needs one transaction (see MysqlGuard);
    // the program's commit, or the end of the text's transaction, turns it on again.
    bool autocommit_off_by_program = false;
    // The server's max_allowed_packet, or 0 when it is not known.
    qsizetype max_packet = 0;
    // The connection broke (a lost server, a malformed answer): nothing more is sent on it.
    bool lost = false;
};

using SharedMysqlSessionState = std::shared_ptr<MysqlSessionState>;

// The server's own word, from the status of its last answer, on whether a transaction is open.
bool in_transaction(MYSQL *handle);
// Whether a backslash escapes inside strings: not when the session's sql_mode holds
// NO_BACKSLASH_ESCAPES, which the server reports in the status of its every answer.
bool backslash_escapes(MYSQL *handle);

// The server's word that the session commits every statement itself.
bool autocommit_on(MYSQL *handle);

// Ends the open transaction with a commit: the program's own autocommit off ends with it, in the
// same statement (SET autocommit = 1 commits what is open). Returns false when the server refused,
// with the library's error on the handle.
bool commit_transaction(MYSQL *handle, MysqlSessionState &state);

// After a failed text whose transaction was rolled back: autocommit as the program found it.
void restore_autocommit(MYSQL *handle, MysqlSessionState &state);

// Takes what the last answer tracked about the transaction, when it reported a change.
void note_tracked_state(MYSQL *handle, MysqlSessionState &state);

// Whether the failure on the handle is one of the connection itself rather than of a statement: a
// lost or closed server, an answer the library cannot read, a packet too large for the server
// (which then closes the connection). Nothing more can be exchanged on it, and a wait for an answer
// might never end. A procedure's SIGNAL may name any error number, so the number alone does not
// tell: the library's own errors come with the SQLSTATE HY000 (or none at all, 00000, for a row it
// cannot read, which no server error can carry), the server's network errors with 08S01.
bool is_connection_failure(MYSQL *handle);

// Lets go of a connection that failed: marks it lost and closes it without a word more to the
// server (the library's goodbye would go out on a connection that is known to be broken).
void abandon_connection(MysqlConnectionHandle &connection, MysqlSessionState &state);

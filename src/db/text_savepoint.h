#pragma once

#include <QByteArray>
#include <QString>

// The savepoint a cursor sets before a text while earlier texts' changes are pending, so that a
// failure of the text takes back its own changes only. A fixed name could be hit by the user's
// own SAVEPOINT, RELEASE or ROLLBACK TO; a random part, drawn once per run, keeps it out of reach
// of any text written by hand.
const QByteArray &text_savepoint_name();

// What became of the earlier texts' pending changes when a failed text had already removed the
// savepoint between them and its own (with its COMMIT, ROLLBACK, RELEASE or ROLLBACK TO).
enum class EarlierChanges {
    // The text committed them: they stay, and only what it changed after its commit was taken back.
    Committed,
    // The transaction was rolled back during the text, by its ROLLBACK or by the database.
    RolledBack,
    // A RELEASE or ROLLBACK TO of an older savepoint merged them with the text's own, so taking
    // back the text's changes took them back as well.
    Merged,
    // Any of the above; the database does not tell which.
    Unknown,
};

// The sentence the "Query Error" box adds after the library's message, so that earlier changes
// are never taken back in silence.
QString earlier_changes_note(EarlierChanges fate);

// The library's message of a failed text with the note added.
QString with_earlier_changes_note(const QString &message, EarlierChanges fate);

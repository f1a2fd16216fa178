#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

// The savepoint a cursor sets before a text while earlier texts' changes are pending, so that a
// failure of the text takes back its own changes only. A fixed name could be hit by the user's
// own SAVEPOINT, RELEASE or ROLLBACK TO; a random part, drawn once per run, keeps it out of reach
// of any text written by hand. Header-only, as the server back-ends are modules of their own.
inline const QByteArray &text_savepoint_name()
{
    static const QByteArray name = "grellnor_text_" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return name;
}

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
inline QString earlier_changes_note(EarlierChanges fate)
{
    switch (fate) {
    case EarlierChanges::Committed:
        return QStringLiteral("The text had committed before it failed: the earlier uncommitted changes and the "
                              "text's own changes up to that commit are kept; its changes after that commit were "
                              "taken back.");
    case EarlierChanges::RolledBack:
        return QStringLiteral("The transaction had been rolled back before the failure, by the text's own ROLLBACK "
                              "or by the database, so the earlier uncommitted changes are gone; the text's changes "
                              "after that were taken back as well.");
    case EarlierChanges::Merged:
        return QStringLiteral("The text's own RELEASE or ROLLBACK TO had merged its changes with the earlier "
                              "uncommitted ones, so all uncommitted changes were taken back, the earlier texts' "
                              "changes included.");
    case EarlierChanges::Unknown:
        break;
    }
    return QStringLiteral("What kept the text's changes apart from the earlier uncommitted ones was gone before "
                          "the failure (the text had committed, rolled back or released a savepoint, or the server "
                          "had rolled back): what was committed by then is kept, and everything still uncommitted "
                          "was taken back, the earlier texts' changes included.");
}

// The library's message of a failed text with the note added.
inline QString with_earlier_changes_note(const QString &message, EarlierChanges fate)
{
    return message + QLatin1Char('\n') + earlier_changes_note(fate);
}

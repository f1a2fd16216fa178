/*
 * Supplies the name of the savepoint that sets a text's changes apart from earlier ones, and the
 * wording that reports what became of the earlier ones once that savepoint was gone. The name is
 * shared state, made once; the notes depend only on the fate passed in.
 */
#include "db/text_savepoint.h"

#include <QRandomGenerator>

const QByteArray &text_savepoint_name()
{
    // Drawn on the first call and then kept, so SAVEPOINT, ROLLBACK TO and RELEASE all name the
    // same savepoint. The leading letters keep it a valid unquoted identifier even when the hex
    // digits begin with a number.
    static const QByteArray name = "grellnor_text_" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return name;
}

QString earlier_changes_note(EarlierChanges fate)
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
    // Leaves the switch for the general wording below, which a value outside the enum would reach
    // too.
    case EarlierChanges::Unknown:
        break;
    }
    return QStringLiteral("What kept the text's changes apart from the earlier uncommitted ones was gone before "
                          "the failure (the text had committed, rolled back or released a savepoint, or the server "
                          "had rolled back): what was committed by then is kept, and everything still uncommitted "
                          "was taken back, the earlier texts' changes included.");
}

QString with_earlier_changes_note(const QString &message, EarlierChanges fate)
{
    return message + QLatin1Char('\n') + earlier_changes_note(fate);
}

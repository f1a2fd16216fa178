#include "db/mysql/mysql_text_plan.h"

#include "db/text_savepoint.h"

#include <algorithm>

namespace {

bool opens_block_that_runs(const QByteArrayList &words)
{
    if (words.isEmpty())
        return false;
    const QByteArray &first = words.front();
    // A plain BEGIN starts a transaction; only BEGIN NOT ATOMIC opens a block.
    if (first == "BEGIN")
        return words.size() > 1 && words[1] == "NOT";
    return first == "FOR" || first == "IF" || first == "CASE" || first == "LOOP" || first == "WHILE"
        || first == "REPEAT";
}

std::size_t code_statements(const MysqlTextScan &scan)
{
    return static_cast<std::size_t>(std::count_if(scan.kinds.begin(), scan.kinds.end(), [](MysqlStatementKind kind) {
        return kind != MysqlStatementKind::CommentOnly;
    }));
}

const QByteArrayList *answering_words(const MysqlTextScan &scan)
{
    for (std::size_t i = scan.kinds.size(); i-- > 0;) {
        if (scan.kinds[i] != MysqlStatementKind::CommentOnly)
            return &scan.leading_words[i];
    }
    return nullptr;
}

const QByteArrayList *first_words(const MysqlTextScan &scan)
{
    for (std::size_t i = 0; i < scan.kinds.size(); ++i) {
        if (scan.kinds[i] != MysqlStatementKind::CommentOnly)
            return &scan.leading_words[i];
    }
    return nullptr;
}

// One statement that the server runs as a whole, so that its failure takes back all it did.
bool runs_as_one_statement(const MysqlTextScan &scan)
{
    if (code_statements(scan) > 1 || scan.may_hold_compound)
        return false;
    const QByteArrayList *words = answering_words(scan);
    return !words || !answers_with_several_results(*words);
}

// XA statements need the session outside any transaction of the program's own.
bool holds_xa_statement(const MysqlTextScan &scan)
{
    return std::any_of(scan.leading_words.begin(), scan.leading_words.end(),
                       [](const QByteArrayList &words) { return !words.isEmpty() && words.front() == "XA"; });
}

} // namespace

bool holds_one_statement(const MysqlTextScan &scan)
{
    return code_statements(scan) <= 1 && !scan.may_hold_compound;
}

bool answers_with_several_results(const QByteArrayList &words)
{
    if (words.isEmpty())
        return false;
    const QByteArray &first = words.front();
    return first == "CALL" || first == "EXECUTE" || (first == "SET" && words.size() > 1 && words[1] == "STATEMENT")
        || opens_block_that_runs(words);
}

bool text_ends_with_several_results(const MysqlTextScan &scan)
{
    const QByteArrayList *last = answering_words(scan);
    if (last && answers_with_several_results(*last))
        return true;
    // The scan splits a block at its inner semicolons; a text that opens with one is taken as
    // that block.
    const QByteArrayList *first = first_words(scan);
    return scan.may_hold_compound && first && opens_block_that_runs(*first);
}

MysqlGuard choose_guard(const MysqlTextScan &scan, bool transaction_open, const MysqlSessionState &state)
{
    if (state.in_xa || holds_xa_statement(scan))
        return MysqlGuard::None;
    const bool one_statement = runs_as_one_statement(scan);
    if (transaction_open)
        return one_statement ? MysqlGuard::None : MysqlGuard::Savepoint;
    // Rows that come from a write, and the row locks of a locking read, are kept until a later
    // commit; the server's own commit at the end of the statement would end them.
    return one_statement && !scan.returning && !scan.locking_read ? MysqlGuard::None : MysqlGuard::Transaction;
}

QByteArray guard_statement(MysqlGuard guard, bool autocommit_on)
{
    switch (guard) {
    case MysqlGuard::None:
        break;
    case MysqlGuard::Transaction:
        return autocommit_on ? QByteArrayLiteral("SET autocommit = 0;") : QByteArray();
    case MysqlGuard::Savepoint:
        return "SAVEPOINT " + text_savepoint_name() + ';';
    }
    return {};
}

std::vector<QByteArray> packets_of(const QByteArray &text, const MysqlTextScan &scan, qsizetype limit,
                                   qsizetype first_extra)
{
    std::vector<QByteArray> packets;
    qsizetype begin = 0;
    qsizetype room = limit - first_extra;
    qsizetype last_cut = 0;
    const auto cut_at = [&](qsizetype end) {
        packets.push_back(text.mid(begin, end - begin));
        begin = end;
        room = limit;
    };
    std::vector<qsizetype> cuts;
    cuts.reserve(scan.semicolons.size() + 1);
    for (const qsizetype semicolon : scan.semicolons)
        cuts.push_back(semicolon + 1);
    cuts.push_back(text.size());
    for (const qsizetype cut : cuts) {
        if (cut - begin > room) {
            if (last_cut == begin)
                return {};
            cut_at(last_cut);
            if (cut - begin > room)
                return {};
        }
        last_cut = cut;
    }
    if (last_cut > begin) {
        // Blanks alone after the last semicolon would reach the server as an empty query.
        if (!text.mid(begin, last_cut - begin).trimmed().isEmpty() || packets.empty())
            cut_at(last_cut);
    }
    return packets;
}

#include "db/postgres/postgres_text_scan.h"

#include "db/quoted_token.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Enough words to tell CREATE UNIQUE INDEX CONCURRENTLY from the rest.
constexpr qsizetype LEADING_WORDS = 4;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes of multi-byte UTF-8 characters count as letters, as they do for the server.
bool starts_word(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool continues_word(char c)
{
    return starts_word(c) || (c >= '0' && c <= '9') || c == '$';
}

// Block comments nest in PostgreSQL.
qsizetype skip_block_comment(const QByteArray &text, qsizetype i)
{
    int depth = 0;
    while (i < text.size()) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            ++depth;
            i += 2;
        } else if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return i;
}

// The length of a dollar-quote tag ($$ or $name$) opening at `i`, or 0 when there is none there
// ($1 is a parameter).
qsizetype dollar_tag_length(const QByteArray &text, qsizetype i)
{
    qsizetype j = i + 1;
    if (j < text.size() && text[j] == '$')
        return 2;
    if (j >= text.size() || !starts_word(text[j]))
        return 0;
    while (j < text.size() && continues_word(text[j]) && text[j] != '$')
        ++j;
    return j < text.size() && text[j] == '$' ? j - i + 1 : 0;
}

qsizetype skip_dollar_quoted(const QByteArray &text, qsizetype i, qsizetype tag_length)
{
    const qsizetype close = text.indexOf(text.mid(i, tag_length), i + tag_length);
    return close < 0 ? text.size() : close + tag_length;
}

bool words_are(const QByteArrayList &words, std::initializer_list<const char *> expected)
{
    if (words.size() < qsizetype(expected.size()))
        return false;
    return std::equal(expected.begin(), expected.end(), words.begin(),
                      [](const char *want, const QByteArray &word) { return word == want; });
}

} // namespace

PostgresTextScan::PostgresTextScan(const QByteArray &text)
{
    QByteArrayList words;
    bool in_statement = false;
    bool collecting = true;
    const auto end_statement = [&] {
        if (in_statement)
            statements.push_back(words);
        words.clear();
        in_statement = false;
        collecting = true;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            const qsizetype line_end = text.indexOf('\n', i);
            i = line_end < 0 ? text.size() : line_end + 1;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = skip_block_comment(text, i);
            continue;
        }
        if (c == ';') {
            end_statement();
            ++i;
            continue;
        }
        in_statement = true;
        if (starts_word(c)) {
            qsizetype j = i + 1;
            while (j < text.size() && continues_word(text[j]))
                ++j;
            const QByteArray word = text.mid(i, j - i).toUpper();
            // E'...' is one token: an escape string.
            if (word == "E" && j < text.size() && text[j] == '\'') {
                i = skip_quoted_token(text, j, true);
                collecting = false;
                continue;
            }
            if (collecting && words.size() < LEADING_WORDS)
                words.append(word);
            i = j;
            continue;
        }
        collecting = false;
        if (c == '\'' || c == '"') {
            i = skip_quoted_token(text, i, false);
        } else if (const qsizetype tag = c == '$' ? dollar_tag_length(text, i) : 0) {
            i = skip_dollar_quoted(text, i, tag);
        } else {
            ++i;
        }
    }
    end_statement();
}

bool PostgresTextScan::runs_only_outside_transaction_block() const
{
    if (statements.size() != 1)
        return false;
    const QByteArrayList &words = statements.front();
    if (words.isEmpty())
        return false;
    const QByteArray &first = words.front();
    // Some forms of these run inside a block as well; sent on their own they are simply durable
    // at once, which is what the caller's commit after a statement without rows makes of them.
    if (first == "VACUUM" || first == "CLUSTER" || first == "REINDEX")
        return true;
    for (const char *verb : {"CREATE", "DROP"}) {
        if (words_are(words, {verb, "DATABASE"}) || words_are(words, {verb, "TABLESPACE"})
            || words_are(words, {verb, "INDEX", "CONCURRENTLY"}))
            return true;
    }
    for (const char *verb : {"CREATE", "ALTER", "DROP"}) {
        if (words_are(words, {verb, "SUBSCRIPTION"}))
            return true;
    }
    return words_are(words, {"CREATE", "UNIQUE", "INDEX", "CONCURRENTLY"}) || words_are(words, {"ALTER", "DATABASE"})
           || words_are(words, {"ALTER", "SYSTEM"}) || words_are(words, {"COMMIT", "PREPARED"})
           || words_are(words, {"ROLLBACK", "PREPARED"}) || words_are(words, {"DISCARD", "ALL"});
}

bool PostgresTextScan::starts_with_rollback() const
{
    if (statements.empty() || statements.front().isEmpty())
        return false;
    const QByteArray &first = statements.front().front();
    return first == "ROLLBACK" || first == "ABORT";
}

bool PostgresTextScan::is_one_call() const
{
    return statements.size() == 1 && words_are(statements.front(), {"CALL"});
}

bool PostgresTextScan::is_one_do() const
{
    return statements.size() == 1 && words_are(statements.front(), {"DO"});
}

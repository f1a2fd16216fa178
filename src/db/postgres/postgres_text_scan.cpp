#include "db/postgres/postgres_text_scan.h"

#include "db/postgres/postgres_lexical.h"

#include <QByteArrayView>

#include <algorithm>
#include <initializer_list>

namespace {

using postgres_lexical::continues_word;
using postgres_lexical::is_newline;
using postgres_lexical::starts_word;

// Enough tokens to see ALTER TABLE IF EXISTS ONLY s.t DETACH PARTITION s.p CONCURRENTLY whole.
constexpr qsizetype STATEMENT_TOKENS = 32;

// The server's blanks; a vertical tab is not one of them.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_one_of(char c, const char *letters)
{
    for (; *letters; ++letters) {
        if (c == *letters)
            return true;
    }
    return false;
}

// The three ways the server reads the inside of a '...' string: doubled quotes and nothing else
// (standard strings, U&'...'), doubled quotes and backslash escapes (E'...', and every string
// when standard_conforming_strings is off), or neither (B'...' and X'...', whose every quote ends
// them).
enum class StringKind {
    Standard,
    Escape,
    Bits
};

// A token points into the text or at its mark, so that reading one allocates nothing: a script
// of a million statements is read without keeping or copying any of it.
struct Token
{
    enum Kind {
        End,
        Word,
        Semicolon,
        Other
    };
    Kind kind = End;
    // The word as written, or the mark of any other token (see statement_tokens).
    QByteArrayView text;

    bool is(const char *upper_word) const
    {
        return kind == Word && qstrnicmp(text.data(), text.size(), upper_word) == 0;
    }
    QByteArray kept() const { return kind == Word ? text.toByteArray().toUpper() : text.toByteArray(); }
};

class PostgresLexer
{
public:
    PostgresLexer(const QByteArray &text, bool standard_conforming_strings)
        : text(text), standard_conforming_strings(standard_conforming_strings)
    {}

    Token next()
    {
        skip_blanks_and_comments();
        if (i >= text.size())
            return {};
        const char c = text[i];
        if (starts_word(c))
            return word();
        if (c == ';') {
            ++i;
            return {Token::Semicolon, QByteArrayView(";")};
        }
        if (c == '\'') {
            i = string_end(i, standard_conforming_strings ? StringKind::Standard : StringKind::Escape);
            return {Token::Other, QByteArrayView("'")};
        }
        if (c == '"') {
            i = quoted_name_end(i);
            return {Token::Other, QByteArrayView("\"")};
        }
        if (const qsizetype tag = c == '$' ? postgres_lexical::dollar_tag_length(text, i) : 0) {
            i = postgres_lexical::dollar_string_end(text, i, tag);
            return {Token::Other, QByteArrayView("$")};
        }
        return {Token::Other, QByteArrayView(text.constData() + i++, 1)};
    }

private:
    bool at(qsizetype position, const char *two) const
    {
        return position + 1 < text.size() && text[position] == two[0] && text[position + 1] == two[1];
    }

    void skip_blanks_and_comments()
    {
        for (;;) {
            if (i < text.size() && is_space(text[i]))
                ++i;
            else if (at(i, "--"))
                i = postgres_lexical::line_comment_end(text, i);
            else if (at(i, "/*"))
                i = postgres_lexical::block_comment_end(text, i);
            else
                return;
        }
    }

    // A word, or the prefix letter of a string that opens right after it (E'...', B'...',
    // X'...', U&'...', U&"..."): such a prefix and its string are one token.
    Token word()
    {
        qsizetype end = i + 1;
        while (end < text.size() && continues_word(text[end]))
            ++end;
        // The one letter of a prefix, upper-cased; 0 for a longer word.
        const char letter = end == i + 1 ? static_cast<char>(text[i] & ~0x20) : 0;
        const bool quote_follows = end < text.size() && text[end] == '\'';
        if (quote_follows && is_one_of(letter, "EBX")) {
            i = string_end(end, letter == 'E' ? StringKind::Escape : StringKind::Bits);
            return {Token::Other, QByteArrayView("'")};
        }
        if (letter == 'U' && end + 1 < text.size() && text[end] == '&' && is_one_of(text[end + 1], "'\"")) {
            const bool name = text[end + 1] == '"';
            i = name ? quoted_name_end(end + 1) : string_end(end + 1, StringKind::Standard);
            return {Token::Other, QByteArrayView(name ? "\"" : "'")};
        }
        const QByteArrayView word(text.constData() + i, end - i);
        i = end;
        return {Token::Word, word};
    }

    // A string goes on past its closing quote when blanks holding a line end lead to another quote
    // ('a'<newline>'b' is 'ab'); the next part is read the way the first one was.
    qsizetype string_end(qsizetype open, StringKind kind) const
    {
        qsizetype end = string_part_end(open, kind);
        for (qsizetype next = continuation_quote(end); next >= 0; next = continuation_quote(end))
            end = string_part_end(next, kind);
        return end;
    }

    qsizetype string_part_end(qsizetype open, StringKind kind) const
    {
        qsizetype position = open + 1;
        while (position < text.size()) {
            const char c = text[position];
            // A backslash escape and a doubled quote both take the character after them along.
            const bool escape_pair = c == '\\' && kind == StringKind::Escape;
            const bool doubled_quote
                = c == '\'' && kind != StringKind::Bits && position + 1 < text.size() && text[position + 1] == '\'';
            if (escape_pair || doubled_quote) {
                position += 2;
            } else if (c != '\'') {
                ++position;
            } else {
                return position + 1;
            }
        }
        return text.size();
    }

    // Where the quote that continues a string stands, or -1: the blanks and line comments after a
    // closing quote hold a line end, and a quote follows them.
    qsizetype continuation_quote(qsizetype position) const
    {
        bool line_ended = false;
        for (;;) {
            if (position < text.size() && is_space(text[position])) {
                line_ended = line_ended || is_newline(text[position]);
                ++position;
            } else if (at(position, "--")) {
                position = postgres_lexical::line_comment_end(text, position);
            } else {
                break;
            }
        }
        return line_ended && position < text.size() && text[position] == '\'' ? position : -1;
    }

    qsizetype quoted_name_end(qsizetype open) const
    {
        for (qsizetype position = open + 1; position < text.size(); ++position) {
            if (text[position] != '"')
                continue;
            if (position + 1 < text.size() && text[position + 1] == '"')
                ++position;
            else
                return position + 1;
        }
        return text.size();
    }

    const QByteArray &text;
    const bool standard_conforming_strings;
    qsizetype i = 0;
};

bool words_are(const QByteArrayList &words, std::initializer_list<const char *> expected)
{
    if (words.size() < qsizetype(expected.size()))
        return false;
    return std::equal(expected.begin(), expected.end(), words.begin(),
                      [](const char *want, const QByteArray &word) { return word == want; });
}

// The first words of a statement as far as the routine check needs them, as psql keeps them: the
// first letter of CREATE, OR, REPLACE, FUNCTION or PROCEDURE, and nothing for any other word.
class RoutineHeader
{
public:
    void take(const Token &word)
    {
        if (count < qsizetype(sizeof letters)) {
            for (const char *known : {"CREATE", "OR", "REPLACE", "FUNCTION", "PROCEDURE"}) {
                if (word.is(known))
                    letters[count] = known[0];
            }
        }
        ++count;
    }
    // CREATE [OR REPLACE] FUNCTION or PROCEDURE.
    bool defines_routine() const
    {
        const auto routine = [](char letter) { return letter == 'F' || letter == 'P'; };
        return letters[0] == 'C'
            && (routine(letters[1]) || (letters[1] == 'O' && letters[2] == 'R' && routine(letters[3])));
    }
    void clear() { *this = {}; }

private:
    char letters[4] = {};
    qsizetype count = 0;
};

// Cuts the tokens into statements where psql does: at a semicolon outside parentheses and outside
// the BEGIN ... END body of CREATE [OR REPLACE] FUNCTION or PROCEDURE (a BEGIN ATOMIC body, whose
// CASE ... END pairs count too). Only the first statements' first tokens are kept; the answers
// need no more, and a long script costs no memory beyond its count.
class StatementSplit
{
public:
    void take(const Token &token)
    {
        if (token.kind == Token::Semicolon && paren_depth == 0 && begin_depth == 0) {
            finish();
            return;
        }
        in_statement = true;
        if (statements.size() < std::size_t(PostgresTextScan::KEPT_STATEMENTS) && tokens.size() < STATEMENT_TOKENS)
            tokens.append(token.kept());
        if (token.kind == Token::Other && token.text == "(")
            ++paren_depth;
        else if (token.kind == Token::Other && token.text == ")")
            paren_depth = std::max(0, paren_depth - 1);
        else if (token.kind == Token::Word)
            take_word(token);
    }

    void finish()
    {
        if (in_statement) {
            ++count;
            if (statements.size() < std::size_t(PostgresTextScan::KEPT_STATEMENTS))
                statements.push_back(tokens);
        }
        tokens.clear();
        header.clear();
        in_statement = false;
        paren_depth = 0;
        begin_depth = 0;
    }

    std::vector<QByteArrayList> statements;
    qsizetype count = 0;

private:
    void take_word(const Token &word)
    {
        header.take(word);
        if (paren_depth > 0 || !header.defines_routine())
            return;
        if (word.is("BEGIN") || (word.is("CASE") && begin_depth > 0))
            ++begin_depth;
        else if (word.is("END") && begin_depth > 0)
            --begin_depth;
    }

    QByteArrayList tokens;
    RoutineHeader header;
    bool in_statement = false;
    int paren_depth = 0;
    int begin_depth = 0;
};

// ALTER TYPE name ADD VALUE [IF NOT EXISTS] 'label' ...
bool adds_enum_value(const QByteArrayList &tokens)
{
    if (!words_are(tokens, {"ALTER", "TYPE"}))
        return false;
    const qsizetype add = tokens.indexOf("ADD", 3);
    return add > 0 && add + 1 < tokens.size() && tokens[add + 1] == "VALUE";
}

// ALTER TABLE ... DETACH PARTITION name CONCURRENTLY; the server allows no other subcommand
// beside it, so CONCURRENTLY is the statement's last token.
bool detaches_concurrently(const QByteArrayList &tokens)
{
    if (!words_are(tokens, {"ALTER", "TABLE"}) || tokens.last() != "CONCURRENTLY")
        return false;
    const qsizetype detach = tokens.indexOf("DETACH");
    return detach > 0 && detach + 1 < tokens.size() && tokens[detach + 1] == "PARTITION";
}

// ALTER DATABASE name SET TABLESPACE t (or the older WITH TABLESPACE t, or TABLESPACE t) moves the
// database's files; every other ALTER DATABASE runs in a block.
bool moves_database(const QByteArrayList &tokens)
{
    if (!words_are(tokens, {"ALTER", "DATABASE"}) || tokens.size() < 4)
        return false;
    const qsizetype option = tokens[3] == "SET" || tokens[3] == "WITH" ? 4 : 3;
    return tokens.size() > option && tokens[option] == "TABLESPACE";
}

// ALTER SUBSCRIPTION name REFRESH PUBLICATION, and SET, ADD or DROP PUBLICATION with their
// default refresh (WITH (refresh = false) runs in a block as well, and alone all the same).
bool refreshes_subscription(const QByteArrayList &tokens)
{
    if (!words_are(tokens, {"ALTER", "SUBSCRIPTION"}) || tokens.size() < 5)
        return false;
    const QByteArray &action = tokens[3];
    return (action == "REFRESH" || action == "SET" || action == "ADD" || action == "DROP")
        && tokens[4] == "PUBLICATION";
}

bool creates_or_drops_index_concurrently(const QByteArrayList &tokens)
{
    return words_are(tokens, {"CREATE", "INDEX", "CONCURRENTLY"})
        || words_are(tokens, {"CREATE", "UNIQUE", "INDEX", "CONCURRENTLY"})
        || words_are(tokens, {"DROP", "INDEX", "CONCURRENTLY"});
}

// Statements that the server refuses in some form only after it has looked at the catalogue or
// the options: CLUSTER of a partitioned table or of every table, REINDEX of a partitioned table,
// of a schema, the system or a database, or CONCURRENTLY (also as an option in parentheses),
// CREATE SUBSCRIPTION that creates its slot (the default), DROP SUBSCRIPTION of one that has a
// slot. Each is sent alone whatever its form: none returns rows or leaves anything pending, so
// alone it ends as it would in a block of its own that the caller's commit closes. ALTER TYPE ...
// ADD VALUE belongs here too: servers before 12 refuse it inside a block, later ones run it either
// way.
bool may_refuse_a_block(const QByteArrayList &tokens)
{
    const QByteArray &first = tokens.front();
    return first == "VACUUM" || first == "CLUSTER" || first == "REINDEX"
        || words_are(tokens, {"CREATE", "SUBSCRIPTION"}) || words_are(tokens, {"DROP", "SUBSCRIPTION"})
        || adds_enum_value(tokens);
}

} // namespace

PostgresTextScan::PostgresTextScan(const QByteArray &text, bool standard_conforming_strings)
{
    PostgresLexer lexer(text, standard_conforming_strings);
    StatementSplit split;
    for (Token token = lexer.next(); token.kind != Token::End; token = lexer.next())
        split.take(token);
    split.finish();
    statements = std::move(split.statements);
    count = split.count;
}

// Every statement for which PostgreSQL 15 calls PreventInTransactionBlock, under the conditions
// of that call that the text shows.
bool PostgresTextScan::runs_only_outside_transaction_block() const
{
    if (count != 1)
        return false;
    const QByteArrayList &tokens = statements.front();
    for (const char *verb : {"CREATE", "DROP"}) {
        if (words_are(tokens, {verb, "DATABASE"}) || words_are(tokens, {verb, "TABLESPACE"}))
            return true;
    }
    return may_refuse_a_block(tokens) || creates_or_drops_index_concurrently(tokens) || detaches_concurrently(tokens)
        || moves_database(tokens) || refreshes_subscription(tokens) || words_are(tokens, {"ALTER", "SYSTEM"})
        || words_are(tokens, {"COMMIT", "PREPARED"}) || words_are(tokens, {"ROLLBACK", "PREPARED"})
        || words_are(tokens, {"DISCARD", "ALL"});
}

bool PostgresTextScan::starts_with_rollback() const
{
    if (statements.empty())
        return false;
    const QByteArray &first = statements.front().front();
    return first == "ROLLBACK" || first == "ABORT";
}

bool PostgresTextScan::is_one_call() const
{
    return count == 1 && words_are(statements.front(), {"CALL"});
}

bool PostgresTextScan::is_one_do() const
{
    return count == 1 && words_are(statements.front(), {"DO"});
}

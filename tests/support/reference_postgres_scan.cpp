#include "reference_postgres_scan.h"

namespace {

constexpr qsizetype KEPT_TOKENS = 32;

struct Token
{
    QByteArray mark;
    bool word = false;
};

bool letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool word_char(char c)
{
    return letter(c) || (c >= '0' && c <= '9') || c == '$';
}

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

enum class State {
    Code,
    Word,
    LineComment,
    BlockComment,
    String,
    AfterString,
    Name,
    Dollar
};
enum class Inside {
    Plain,
    Backslash,
    Bits
};

std::vector<Token> tokens_of(const QByteArray &text, bool standard_conforming_strings)
{
    std::vector<Token> tokens;
    State state = State::Code;
    State after_comment = State::Code;
    Inside inside = Inside::Plain;
    QByteArray word;
    QByteArray tag;
    int depth = 0;
    bool newline_seen = false;
    const qsizetype n = text.size();
    const auto ch = [&](qsizetype at) { return at < n ? text[at] : '\0'; };
    qsizetype i = 0;
    while (i < n) {
        const char c = text[i];
        switch (state) {
        case State::Code:
            if (space(c)) {
                ++i;
            } else if (c == '-' && ch(i + 1) == '-') {
                after_comment = State::Code;
                state = State::LineComment;
                i += 2;
            } else if (c == '/' && ch(i + 1) == '*') {
                depth = 1;
                state = State::BlockComment;
                i += 2;
            } else if (letter(c)) {
                word = QByteArray(1, c);
                state = State::Word;
                ++i;
            } else if (c == '\'') {
                inside = standard_conforming_strings ? Inside::Plain : Inside::Backslash;
                tokens.push_back({"'"});
                state = State::String;
                ++i;
            } else if (c == '"') {
                tokens.push_back({"\""});
                state = State::Name;
                ++i;
            } else if (c == '$' && (ch(i + 1) == '$' || letter(ch(i + 1)))) {
                qsizetype j = i + 1;
                while (j < n && word_char(text[j]) && text[j] != '$')
                    ++j;
                if (j < n && text[j] == '$') {
                    tag = text.mid(i, j - i + 1);
                    tokens.push_back({"$"});
                    state = State::Dollar;
                    i = j + 1;
                } else {
                    tokens.push_back({"$"});
                    ++i;
                }
            } else {
                tokens.push_back({QByteArray(1, c)});
                ++i;
            }
            break;
        case State::Word:
            if (word_char(c)) {
                word += c;
                ++i;
                break;
            }
            word = word.toUpper();
            if (c == '\'' && (word == "E" || word == "B" || word == "X")) {
                inside = word == "E" ? Inside::Backslash : Inside::Bits;
                tokens.push_back({"'"});
                state = State::String;
                ++i;
            } else if (word == "U" && c == '&' && (ch(i + 1) == '\'' || ch(i + 1) == '"')) {
                inside = Inside::Plain;
                tokens.push_back({ch(i + 1) == '\'' ? "'" : "\""});
                state = ch(i + 1) == '\'' ? State::String : State::Name;
                i += 2;
            } else {
                tokens.push_back({word, true});
                state = State::Code;
            }
            break;
        case State::LineComment:
            if (c == '\n' || c == '\r')
                state = after_comment;
            else
                ++i;
            break;
        case State::BlockComment:
            if (c == '/' && ch(i + 1) == '*') {
                ++depth;
                i += 2;
            } else if (c == '*' && ch(i + 1) == '/') {
                i += 2;
                if (--depth == 0)
                    state = State::Code;
            } else {
                ++i;
            }
            break;
        case State::String:
            if (c == '\\' && inside == Inside::Backslash) {
                i += 2;
            } else if (c == '\'' && inside != Inside::Bits && ch(i + 1) == '\'') {
                i += 2;
            } else if (c == '\'') {
                newline_seen = false;
                state = State::AfterString;
                ++i;
            } else {
                ++i;
            }
            break;
        case State::AfterString:
            if (c == ' ' || c == '\t' || c == '\f') {
                ++i;
            } else if (c == '\n' || c == '\r') {
                newline_seen = true;
                ++i;
            } else if (c == '-' && ch(i + 1) == '-') {
                after_comment = State::AfterString;
                state = State::LineComment;
                i += 2;
            } else if (c == '\'' && newline_seen) {
                state = State::String;
                ++i;
            } else {
                state = State::Code;
            }
            break;
        case State::Name:
            if (c == '"' && ch(i + 1) == '"') {
                i += 2;
            } else {
                if (c == '"')
                    state = State::Code;
                ++i;
            }
            break;
        case State::Dollar:
            if (text.mid(i, tag.size()) == tag) {
                i += tag.size();
                state = State::Code;
            } else {
                ++i;
            }
            break;
        }
    }
    if (state == State::Word)
        tokens.push_back({word.toUpper(), true});
    return tokens;
}

bool is_routine(const QByteArrayList &w)
{
    const auto kind = [&](qsizetype at) { return w.size() > at && (w[at] == "FUNCTION" || w[at] == "PROCEDURE"); };
    if (w.isEmpty() || w[0] != "CREATE")
        return false;
    if (kind(1))
        return true;
    return w.size() > 3 && w[1] == "OR" && w[2] == "REPLACE" && kind(3);
}

} // namespace

std::vector<QByteArrayList> reference_postgres_statements(const QByteArray &text, bool standard_conforming_strings)
{
    std::vector<QByteArrayList> statements;
    QByteArrayList current;
    QByteArrayList words;
    int parens = 0;
    int begins = 0;
    for (const Token &token : tokens_of(text, standard_conforming_strings)) {
        if (token.mark == ";" && parens == 0 && begins == 0) {
            if (!current.isEmpty())
                statements.push_back(current);
            current.clear();
            words.clear();
            continue;
        }
        current.append(token.mark);
        if (token.mark == "(")
            ++parens;
        if (token.mark == ")" && parens > 0)
            --parens;
        if (!token.word)
            continue;
        words.append(token.mark);
        if (parens != 0 || !is_routine(words.mid(0, 4)))
            continue;
        if (token.mark == "BEGIN")
            ++begins;
        if (token.mark == "CASE" && begins > 0)
            ++begins;
        if (token.mark == "END" && begins > 0)
            --begins;
    }
    if (!current.isEmpty())
        statements.push_back(current);
    for (QByteArrayList &statement : statements)
        statement = statement.mid(0, KEPT_TOKENS);
    return statements;
}

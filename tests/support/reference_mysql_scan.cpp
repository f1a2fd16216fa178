#include "reference_mysql_scan.h"

#include <QByteArrayList>

#include <vector>

namespace {

enum class Kind {
    Word,
    Quoted,
    Comment,
    Semicolon,
    Other
};

struct Token
{
    Kind kind;
    QByteArray text;
};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || static_cast<unsigned char>(c) >= 0x80;
}

std::vector<Token> tokens_of(const QByteArray &text, bool backslash_escapes)
{
    std::vector<Token> tokens;
    const qsizetype n = text.size();
    const auto ch = [&](qsizetype at) { return at < n ? text[at] : '\0'; };
    qsizetype i = 0;
    while (i < n) {
        const char c = text[i];
        const qsizetype start = i;
        if (blank(c)) {
            ++i;
            continue;
        }
        if (c == ';') {
            tokens.push_back({Kind::Semicolon, ";"});
            ++i;
        } else if (c == '#'
                   || (c == '-' && ch(i + 1) == '-'
                       && (i + 2 == n || static_cast<unsigned char>(ch(i + 2)) <= ' ' || ch(i + 2) == 0x7f))) {
            while (i < n && text[i] != '\n')
                ++i;
            tokens.push_back({Kind::Comment, text.mid(start, i - start)});
        } else if (c == '/' && ch(i + 1) == '*' && ch(i + 2) != '!' && !(ch(i + 2) == 'M' && ch(i + 3) == '!')) {
            i += 2;
            while (i < n && !(text[i] == '*' && ch(i + 1) == '/'))
                ++i;
            i = qMin(n, i + 2);
            tokens.push_back({Kind::Comment, text.mid(start, i - start)});
        } else if (word_char(c)) {
            while (i < n && word_char(text[i]))
                ++i;
            tokens.push_back({Kind::Word, text.mid(start, i - start).toUpper()});
        } else if (c == '\'' || c == '"' || c == '`') {
            ++i;
            while (i < n) {
                if (c != '`' && backslash_escapes && text[i] == '\\') {
                    i += 2;
                } else if (text[i] == c && ch(i + 1) == c) {
                    i += 2;
                } else if (text[i] == c) {
                    ++i;
                    break;
                } else {
                    ++i;
                }
            }
            i = qMin(n, i);
            tokens.push_back({Kind::Quoted, text.mid(start, i - start)});
        } else {
            tokens.push_back({Kind::Other, QByteArray(1, c)});
            ++i;
        }
    }
    return tokens;
}

// The words before the first token that is neither a word, a comment, a quoted name nor the @
// or = of a definer; at most eight.
QByteArrayList leading_words(const std::vector<Token> &statement)
{
    QByteArrayList words;
    for (const Token &token : statement) {
        if (token.kind == Kind::Other && token.text != "@" && token.text != "=")
            break;
        if (token.kind == Kind::Word && words.size() < 8)
            words.append(token.text);
    }
    return words;
}

bool compound(const QByteArrayList &words)
{
    if (words.isEmpty())
        return false;
    if (words[0] == "CREATE")
        return words.contains("PROCEDURE") || words.contains("FUNCTION") || words.contains("TRIGGER")
            || words.contains("EVENT") || words.contains("PACKAGE");
    static const QByteArrayList starters = {"BEGIN", "IF", "CASE", "LOOP", "WHILE", "REPEAT", "FOR", "DECLARE"};
    return starters.contains(words[0]);
}

void add_statement(MysqlTextScan &scan, const std::vector<Token> &statement)
{
    bool code = false;
    for (const Token &token : statement)
        code = code || token.kind != Kind::Comment;
    if (!code) {
        if (!statement.empty())
            scan.kinds.push_back(MysqlStatementKind::CommentOnly);
        return;
    }
    const QByteArrayList words = leading_words(statement);
    scan.kinds.push_back(!words.isEmpty() && words[0] == "CALL" ? MysqlStatementKind::Call : MysqlStatementKind::Code);
    scan.may_hold_compound = scan.may_hold_compound || compound(words);
}

// Phrases read across the whole text with comments left out: a locking read is FOR UPDATE,
// FOR SHARE or LOCK IN SHARE MODE as consecutive words.
void read_phrases(MysqlTextScan &scan, const std::vector<Token> &tokens)
{
    QByteArrayList run;
    for (const Token &token : tokens) {
        if (token.kind == Kind::Comment)
            continue;
        if (token.kind != Kind::Word) {
            run.clear();
            continue;
        }
        run.append(token.text);
        const QByteArray &w = token.text;
        if (w == "ROLLBACK" || w == "RELEASE" || w == "CALL")
            scan.may_pass_savepoints = true;
        const qsizetype n = run.size();
        if (n >= 2 && run[n - 2] == "FOR" && (w == "UPDATE" || w == "SHARE"))
            scan.locking_read = true;
        if (n >= 4 && run[n - 4] == "LOCK" && run[n - 3] == "IN" && run[n - 2] == "SHARE" && w == "MODE")
            scan.locking_read = true;
    }
}

} // namespace

MysqlTextScan reference_mysql_scan(const QByteArray &text, bool backslash_escapes)
{
    MysqlTextScan scan;
    const std::vector<Token> tokens = tokens_of(text, backslash_escapes);
    std::vector<Token> statement;
    for (const Token &token : tokens) {
        if (token.kind == Kind::Semicolon) {
            add_statement(scan, statement);
            statement.clear();
        } else {
            statement.push_back(token);
        }
    }
    add_statement(scan, statement);
    read_phrases(scan, tokens);
    return scan;
}

#pragma once

#include "base/utf8_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A strict reader of one JSON text (RFC 8259) in UTF-8, handing what it reads to a handler as it
// goes: the events of nlohmann's SAX interface, except that a number comes as its text, which the
// handler turns into a value as it sees fit. It takes what nlohmann's own reader takes (a leading
// UTF-8 byte order mark, strictly valid UTF-8 in strings, escapes with paired surrogates) and
// refuses the rest, but reads a long text several times faster: runs of plain string bytes are
// copied whole rather than looked at one by one through the library's lexer. Any handler event
// returning false stops the reading, and read() then returns false.
template<typename Handler>
class JsonReader
{
public:
    JsonReader(const char *begin, const char *end, Handler &handler) : at(begin), end(end), handler(handler) {}

    bool read()
    {
        if (end - at >= 3 && static_cast<unsigned char>(at[0]) == 0xEF && static_cast<unsigned char>(at[1]) == 0xBB
            && static_cast<unsigned char>(at[2]) == 0xBF)
            at += 3;
        skip_space();
        if (!value())
            return false;
        skip_space();
        return at == end;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_space()
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
            ++at;
    }

    bool take(char c)
    {
        if (at < end && *at == c) {
            ++at;
            return true;
        }
        return false;
    }

    bool literal(std::string_view word)
    {
        if (std::size_t(end - at) < word.size() || std::string_view(at, word.size()) != word)
            return false;
        at += word.size();
        return true;
    }

    bool value()
    {
        if (at == end)
            return false;
        switch (*at) {
        case '{':
            return object();
        case '[':
            return array();
        case '"': {
            std::string text;
            return string(text) && handler.string(text);
        }
        case 't':
            return literal("true") && handler.boolean(true);
        case 'f':
            return literal("false") && handler.boolean(false);
        case 'n':
            return literal("null") && handler.null();
        default:
            return number();
        }
    }

    // The handler refuses to open a container beyond its depth, which bounds the recursion.
    bool object()
    {
        ++at;
        if (!handler.start_object(std::size_t(-1)))
            return false;
        skip_space();
        if (take('}'))
            return handler.end_object();
        for (;;) {
            std::string key;
            if (at == end || *at != '"' || !string(key) || !handler.key(key))
                return false;
            skip_space();
            if (!take(':'))
                return false;
            skip_space();
            if (!value())
                return false;
            skip_space();
            if (take('}'))
                return handler.end_object();
            if (!take(','))
                return false;
            skip_space();
        }
    }

    bool array()
    {
        ++at;
        if (!handler.start_array(std::size_t(-1)))
            return false;
        skip_space();
        if (take(']'))
            return handler.end_array();
        for (;;) {
            if (!value())
                return false;
            skip_space();
            if (take(']'))
                return handler.end_array();
            if (!take(','))
                return false;
            skip_space();
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number()
    {
        const char *const start = at;
        take('-');
        if (!take('0')) {
            if (at == end || *at < '1' || *at > '9')
                return false;
            digits();
        }
        if (take('.') && !digits())
            return false;
        if (at < end && (*at == 'e' || *at == 'E')) {
            ++at;
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        return handler.number(std::string_view(start, std::size_t(at - start)));
    }

    bool digits()
    {
        const char *const start = at;
        while (at < end && is_digit(*at))
            ++at;
        return at > start;
    }

    static int hex_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u", or -1.
    long code_unit()
    {
        if (end - at < 4)
            return -1;
        long unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(at[i]);
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }
        at += 4;
        return unit;
    }

    static void append_utf8(std::string &out, std::uint32_t code_point)
    {
        if (code_point < 0x80) {
            out += char(code_point);
        } else if (code_point < 0x800) {
            out += char(0xC0 | (code_point >> 6));
            out += char(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += char(0xE0 | (code_point >> 12));
            out += char(0x80 | ((code_point >> 6) & 0x3F));
            out += char(0x80 | (code_point & 0x3F));
        } else {
            out += char(0xF0 | (code_point >> 18));
            out += char(0x80 | ((code_point >> 12) & 0x3F));
            out += char(0x80 | ((code_point >> 6) & 0x3F));
            out += char(0x80 | (code_point & 0x3F));
        }
    }

    // After the backslash.
    bool escape(std::string &out)
    {
        if (at == end)
            return false;
        const char kind = *at++;
        switch (kind) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        const long unit = code_unit();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        if (unit < 0xD800 || unit > 0xDBFF) {
            append_utf8(out, std::uint32_t(unit));
            return true;
        }
        if (!literal("\\u"))
            return false;
        const long low = code_unit();
        if (low < 0xDC00 || low > 0xDFFF)
            return false;
        append_utf8(out, 0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) + (std::uint32_t(low) - 0xDC00));
        return true;
    }

    // One UTF-8 character of two to four bytes starting at `at`.
    bool utf8_sequence(std::string &out)
    {
        const std::size_t length
            = utf8_character_length(reinterpret_cast<const unsigned char *>(at), std::size_t(end - at));
        if (length < 2)
            return false;
        out.append(at, length);
        at += length;
        return true;
    }

    // At the opening quote.
    bool string(std::string &out)
    {
        ++at;
        for (;;) {
            const char *const run = at;
            while (at < end && plain(*at))
                ++at;
            out.append(run, std::size_t(at - run));
            if (at == end)
                return false;
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c == '\\') {
                ++at;
                if (!escape(out))
                    return false;
            } else if (c < 0x20 || !utf8_sequence(out)) {
                return false;
            }
        }
    }

    static bool plain(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    }

    const char *at;
    const char *const end;
    Handler &handler;
};

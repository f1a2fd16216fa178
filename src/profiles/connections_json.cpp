#include "profiles/connections_json.h"

#include "base/real_number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_number_grammar(std::string_view text)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == text.size();
}

bool fits_a_double(std::string_view text)
{
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The JSON library turns every number into a 64-bit integer or a double and refuses one that
// overflows a double outright. So the number texts are taken first, in order (outside strings
// only '-' and digits start a number), and a valid one that no double holds is handed to the
// library as "0"; the tree is then built from the texts, not from the library's values.
struct NumberTexts
{
    QByteArray parsable;
    std::vector<std::string> texts;
};

// Where the string whose opening quote is at `at` ends: just after its closing quote, or at the
// end of the input when it has none (the parser then rejects the text).
qsizetype string_end(const char *data, qsizetype size, qsizetype at)
{
    for (qsizetype i = at + 1; i < size; ++i) {
        if (data[i] == '\\')
            ++i;
        else if (data[i] == '"')
            return i + 1;
    }
    return size;
}

qsizetype number_end(const char *data, qsizetype size, qsizetype at)
{
    qsizetype end = at + 1;
    while (end < size && (is_digit(data[end]) || std::string_view("+-.eE").find(data[end]) != std::string_view::npos))
        ++end;
    return end;
}

// The text is copied only where a number has to be replaced, and then in whole stretches: a
// connections file of many profiles is megabytes long, and nearly every file has no such number.
NumberTexts take_number_texts(const QByteArray &input)
{
    NumberTexts result;
    const char *const data = input.constData();
    const qsizetype size = input.size();
    qsizetype copied = 0;
    for (qsizetype i = 0; i < size;) {
        const char c = data[i];
        if (c == '"') {
            i = string_end(data, size, i);
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++i;
            continue;
        }
        const qsizetype end = number_end(data, size, i);
        const std::string_view text(data + i, static_cast<std::size_t>(end - i));
        result.texts.emplace_back(text);
        if (is_number_grammar(text) && !fits_a_double(text)) {
            result.parsable.append(data + copied, i - copied);
            result.parsable.append('0');
            copied = end;
        }
        i = end;
    }
    if (copied == 0)
        result.parsable = input;
    else
        result.parsable.append(data + copied, size - copied);
    return result;
}

Json number_value(const std::string &text)
{
    const char *const first = text.data();
    const char *const last = first + text.size();
    if (text.find_first_of(".eE") == std::string::npos) {
        if (text.front() == '-') {
            std::int64_t value = 0;
            if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last)
                return value;
        } else {
            std::uint64_t value = 0;
            if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last)
                return value;
        }
        return ConnectionsJson::number_text(text);
    }
    // from_chars, unlike strtod, ignores the locale Qt sets (a decimal comma would cut "1.5").
    double value = 0;
    if (const auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last)
        return value;
    return ConnectionsJson::number_text(text);
}

// Builds the tree from the library's SAX events. The library's own SAX loop is iterative, so
// refusing to open a container beyond MAX_DEPTH bounds every recursion that follows (copies,
// comparisons, writing).
class TreeBuilder
{
public:
    explicit TreeBuilder(std::vector<std::string> numbers) : numbers(std::move(numbers)) {}

    Json take_root() { return std::move(root); }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t) { return number(); }
    bool number_unsigned(Json::number_unsigned_t) { return number(); }
    bool number_float(Json::number_float_t, const Json::string_t &) { return number(); }
    bool string(Json::string_t &value) { return put(std::move(value)); }
    bool binary(Json::binary_t &) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t &value)
    {
        pending_key = std::move(value);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const Json::exception &) { return false; }

private:
    Json *place(Json value)
    {
        if (open_containers.empty()) {
            root = std::move(value);
            return &root;
        }
        Json &parent = *open_containers.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key keeps its first position and takes the last value, as the library's
        // own reader does.
        Json &slot = parent[pending_key];
        slot = std::move(value);
        return &slot;
    }
    bool put(Json value)
    {
        place(std::move(value));
        return true;
    }
    bool number()
    {
        if (next_number >= numbers.size())
            return false;
        return put(number_value(numbers[next_number++]));
    }
    bool open(Json container)
    {
        if (open_containers.size() >= static_cast<std::size_t>(ConnectionsJson::MAX_DEPTH))
            return false;
        // Pointers stay valid: a parent gains no further element while its child is open.
        open_containers.push_back(place(std::move(container)));
        return true;
    }
    bool close()
    {
        open_containers.pop_back();
        return true;
    }

    std::vector<std::string> numbers;
    std::size_t next_number = 0;
    Json root;
    std::vector<Json *> open_containers;
    std::string pending_key;
};

std::string quoted(const std::string &text)
{
    // Texts that are not valid UTF-8 cannot come from QString, but replace rather than throw.
    return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

void write_value(std::string &out, const Json &value, int indent)
{
    const auto line_start = [&](int width) {
        out += '\n';
        out.append(static_cast<std::size_t>(width), ' ');
    };
    switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            line_start(indent + 2);
            if (object) {
                out += quoted(it.key());
                out += ": ";
            }
            write_value(out, *it, indent + 2);
        }
        line_start(indent);
        out += object ? '}' : ']';
        return;
    }
    case Json::value_t::binary: {
        const Json::binary_t &text = value.get_binary();
        out.append(text.begin(), text.end());
        return;
    }
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        out += std::isfinite(number) ? real_number_text(number).toStdString() : std::string("null");
        return;
    }
    default:
        out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
        return;
    }
}

} // namespace

std::optional<nlohmann::ordered_json> ConnectionsJson::read(const QByteArray &text)
{
    if (std::all_of(text.cbegin(), text.cend(), is_json_space))
        return Json::array();
    NumberTexts numbers = take_number_texts(text);
    TreeBuilder builder(std::move(numbers.texts));
    const char *const begin = numbers.parsable.constData();
    if (!Json::sax_parse(begin, begin + numbers.parsable.size(), &builder))
        return std::nullopt;
    return builder.take_root();
}

QByteArray ConnectionsJson::write(const nlohmann::ordered_json &value)
{
    std::string out;
    write_value(out, value, 0);
    return QByteArray::fromStdString(out);
}

nlohmann::ordered_json ConnectionsJson::number_text(const std::string &text)
{
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()));
}

#include "xmlValues.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "spectrumRecord.h"

namespace quelvarine {
namespace reader {

namespace {

bool isSpace(const char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skipSpace(const char* text) {
    while (isSpace(*text)) ++text;
    return text;
}

[[noreturn]] void badValue(const char* what, const char* text,
                           const char* expected = "a number") {
    // A runaway attribute must not make a runaway message.
    constexpr std::size_t shownCharacters = 40;
    std::string shown(text, strnlen(text, shownCharacters));
    throw ReadError(std::string(what) + " is not " + expected + ": \"" + shown + "\"");
}

[[noreturn]] void badDecimal(const char* what, const char* text) {
    badValue(what, text, "a finite decimal number");
}

bool isDigit(const char c) {
    return c >= '0' && c <= '9';
}

const char* skipDigits(const char* text) {
    while (isDigit(*text)) ++text;
    return text;
}

// Where the decimal number at `text` ends ("-1.5e3", ".5", "2."), or
// `text` when none starts there. strtod() alone would also take "Inf",
// "NaN" and hexadecimal "0x10", which no writer of these formats means.
const char* decimalEnd(const char* text) {
    const char* position = text;
    if (*position == '+' || *position == '-') ++position;
    const char* const digits = position;
    position = skipDigits(position);
    bool anyDigit = position != digits;
    if (*position == '.') {
        const char* const fraction = position + 1;
        position = skipDigits(fraction);
        anyDigit = anyDigit || position != fraction;
    }
    if (!anyDigit) return text;
    if (*position == 'e' || *position == 'E') {
        const char* exponent = position + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        if (isDigit(*exponent)) position = skipDigits(exponent);
    }
    return position;
}

[[noreturn]] void tooLong(const char* what) {
    throw ReadError(std::string(what) + " is longer than " +
                    std::to_string(maximumNumberCharacters) +
                    " characters, too long for a number");
}

void checkNumberLength(const char* start, const char* end, const char* what) {
    if (static_cast<std::size_t>(end - start) > maximumNumberCharacters) tooLong(what);
}

// The finite decimal number at `text`, ending at *end; *end is `text` when
// there is none or it overflows a double (1e400). strtod() reads the
// decimal point of the C locale, which R keeps for LC_NUMERIC.
double leadingDouble(const char* text, const char** end) {
    const char* const numberEnd = decimalEnd(text);
    *end = text;
    if (numberEnd == text) return 0;
    char* stop = nullptr;
    const double value = std::strtod(text, &stop);
    if (stop != numberEnd || !std::isfinite(value)) return 0;
    *end = stop;
    return value;
}

// The longest reference that is decoded, "&#x10FFFF;" or "&#1114111;",
// with its ampersand and semicolon.
constexpr std::size_t longestReference = 10;

void appendUtf8(const unsigned long code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The code point of the character reference "#38" or "#x26" (`name`, the
// text between the ampersand and the semicolon), or 0 when it is none.
unsigned long characterReference(const std::string& name) {
    if (name.size() < 2 || name[0] != '#') return 0;
    const bool hexadecimal = name[1] == 'x';
    const std::size_t first = hexadecimal ? 2 : 1;
    if (first >= name.size()) return 0;
    unsigned long code = 0;
    for (std::size_t i = first; i < name.size(); ++i) {
        const char c = name[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (hexadecimal && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (hexadecimal && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return 0;
        code = code * (hexadecimal ? 16 : 10) + static_cast<unsigned long>(digit);
        if (code > 0x10FFFF) return 0;
    }
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    return code;
}

// The character that the entity `name` stands for, or 0 when it is not
// one of the five predefined ones.
char predefinedEntity(const std::string& name) {
    if (name == "amp") return '&';
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    return 0;
}

}  // namespace

void appendAttributeValue(const char* value, const std::size_t length, std::string& out) {
    const char* const end = value + length;
    while (value < end) {
        const char* ampersand =
            static_cast<const char*>(std::memchr(value, '&', static_cast<std::size_t>(end - value)));
        if (ampersand == nullptr) {
            out.append(value, end);
            return;
        }
        out.append(value, ampersand);
        const std::size_t rest = static_cast<std::size_t>(end - ampersand);
        const char* semicolon = static_cast<const char*>(
            std::memchr(ampersand, ';', rest < longestReference ? rest : longestReference));
        if (semicolon != nullptr) {
            const std::string name(ampersand + 1, semicolon);
            const char entity = predefinedEntity(name);
            const unsigned long code = entity != 0 ? 0 : characterReference(name);
            if (entity != 0 || code != 0) {
                if (entity != 0) out += entity; else appendUtf8(code, out);
                value = semicolon + 1;
                continue;
            }
        }
        out += '&';
        value = ampersand + 1;
    }
}

const char* findAttribute(const char** attributes, const char* name) {
    for (const char** pair = attributes; pair[0] != nullptr; pair += 2) {
        if (std::strcmp(localName(pair[0]), name) == 0) return pair[1];
    }
    return nullptr;
}

const char* localName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon == nullptr ? name : colon + 1;
}

double parseDouble(const char* text, const char* what) {
    const char* start = skipSpace(text);
    const char* end = nullptr;
    const double value = leadingDouble(start, &end);
    checkNumberLength(start, end, what);
    if (end == start || *skipSpace(end) != '\0') badDecimal(what, text);
    return value;
}

long long parseCount(const char* text, const char* what) {
    const char* start = skipSpace(text);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    checkNumberLength(start, end, what);
    if (end == start || *skipSpace(end) != '\0' || errno == ERANGE) {
        badValue(what, text);
    }
    if (value < 0) {
        throw ReadError(std::string(what) + " is negative: " + std::to_string(value));
    }
    return value;
}

int parseInteger(const char* text, const char* what) {
    const char* start = skipSpace(text);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    checkNumberLength(start, end, what);
    if (end == start || *skipSpace(end) != '\0' || errno == ERANGE ||
        value < std::numeric_limits<int>::min() + 1L ||
        value > std::numeric_limits<int>::max()) {
        badValue(what, text);
    }
    return static_cast<int>(value);
}

void NumberText::clear() {
    text_.clear();
    spaceAfter_ = false;
}

void NumberText::append(const char* text, const std::size_t length, const char* what) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (isSpace(c)) {
            spaceAfter_ = !text_.empty();
            continue;
        }
        // Text after a space is kept as one space and the text, which no
        // number reads.
        if (spaceAfter_) {
            text_ += ' ';
            spaceAfter_ = false;
        }
        if (text_.size() >= maximumNumberCharacters) tooLong(what);
        text_ += c;
    }
}

double NumberText::toDouble(const char* what) const {
    return parseDouble(text_.c_str(), what);
}

std::string boundedId(const char* text, const char* what) {
    const std::size_t length = strnlen(text, maximumIdCharacters + 1);
    if (length > maximumIdCharacters) {
        throw ReadError(std::string(what) + " is longer than " +
                        std::to_string(maximumIdCharacters) + " characters: \"" +
                        std::string(text, 40) + "...\"");
    }
    return std::string(text, length);
}

double parseDurationSeconds(const char* text) {
    const char* what = "the retention time";
    const char* position = skipSpace(text);
    if (*position != 'P') {
        throw ReadError(std::string(what) + " is not a duration such as PT12.5S: \"" +
                        std::string(text, strnlen(text, 40)) + "\"");
    }
    ++position;
    bool inTime = false;
    bool anyPart = false;
    double seconds = 0;
    while (*position != '\0' && !isSpace(*position)) {
        if (*position == 'T' && !inTime) {
            inTime = true;
            ++position;
            continue;
        }
        const char* end = nullptr;
        const double value = leadingDouble(position, &end);
        if (end == position || value < 0) badDecimal(what, text);
        double unit = 0;
        switch (*end) {
            case 'D': unit = inTime ? 0 : 86400; break;
            case 'H': unit = inTime ? 3600 : 0; break;
            case 'M': unit = inTime ? 60 : 0; break;
            case 'S': unit = inTime ? 1 : 0; break;
            default: break;
        }
        if (unit == 0) badValue(what, text);
        seconds += value * unit;
        anyPart = true;
        position = end + 1;
    }
    if (!anyPart || *skipSpace(position) != '\0') badValue(what, text);
    return seconds;
}

}  // namespace reader
}  // namespace quelvarine

// Base64 with the standard alphabet and '=' padding, as mzML and mzXML store
// their arrays. Whitespace between characters is skipped, since writers wrap
// long arrays over lines.
#ifndef QUELVARINE_READER_BASE64_H
#define QUELVARINE_READER_BASE64_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quelvarine {
namespace base64 {

constexpr std::int8_t invalidSymbol = -1;
constexpr std::int8_t whitespaceSymbol = -2;
constexpr std::int8_t paddingSymbol = -3;

struct SymbolTable {
    std::int8_t value[256];
};

constexpr SymbolTable symbolTable() {
    SymbolTable symbols{};
    std::int8_t* const table = symbols.value;
    for (int i = 0; i < 256; ++i) table[i] = invalidSymbol;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<std::int8_t>(i);
        table['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    table['='] = paddingSymbol;
    table[' '] = table['\t'] = table['\n'] = table['\r'] = whitespaceSymbol;
    return symbols;
}

constexpr SymbolTable symbols = symbolTable();

inline std::string atPosition(const std::size_t index) {
    return " at position " + std::to_string(index + 1);
}

}  // namespace base64

// Whitespace only shrinks the result, so this bounds the bytes of `length`
// characters from above.
inline std::size_t maximumBase64Bytes(const std::size_t length) {
    return length / 4 * 3 + 3;
}

enum class Base64Status { decoded, malformed, overflow };

// Writes the bytes of `length` characters at `text` to `out`, which has
// room for `capacity` bytes, and their number to `written`. Padding must
// complete the last group of four, and only whitespace may follow it;
// positions in errors count the characters of `text` from 1. Text that
// holds more than `capacity` bytes is an overflow, with no error set and
// `out` partly written.
inline Base64Status decodeBase64Into(const char* text, const std::size_t length,
                                     unsigned char* const out,
                                     const std::size_t capacity,
                                     std::size_t& written, std::string& error) {
    unsigned char* const begin = out;
    unsigned char* next = begin;
    // Whole groups are written while three bytes of room remain; the last
    // bytes of a full buffer go the careful way, one symbol at a time.
    unsigned char* const groupsEnd = capacity >= 3 ? begin + (capacity - 2) : begin;
    unsigned char* const end = begin + capacity;
    std::uint32_t group = 0;
    int dataSymbols = 0;
    int padding = 0;
    bool closed = false;
    const std::int8_t* const table = base64::symbols.value;
    const unsigned char* const characters =
        reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length; ++i) {
        // Whole groups of four data symbols, the bulk of any array, skip the
        // checks one symbol at a time; padding, whitespace and bad symbols
        // are negative in the table.
        while (dataSymbols == 0 && !closed && length - i >= 4 && next < groupsEnd) {
            const int a = table[characters[i]];
            const int b = table[characters[i + 1]];
            const int c = table[characters[i + 2]];
            const int d = table[characters[i + 3]];
            if ((a | b | c | d) < 0) break;
            next[0] = static_cast<unsigned char>(a << 2 | b >> 4);
            next[1] = static_cast<unsigned char>((b & 0xf) << 4 | c >> 2);
            next[2] = static_cast<unsigned char>((c & 0x3) << 6 | d);
            next += 3;
            i += 4;
        }
        if (i == length) break;
        const std::int8_t value = table[characters[i]];
        if (value >= 0 && padding == 0 && !closed) {
            group = (group << 6) | static_cast<std::uint32_t>(value);
            if (++dataSymbols == 4) {
                if (end - next < 3) return Base64Status::overflow;
                next[0] = static_cast<unsigned char>(group >> 16);
                next[1] = static_cast<unsigned char>(group >> 8);
                next[2] = static_cast<unsigned char>(group);
                next += 3;
                group = 0;
                dataSymbols = 0;
            }
            continue;
        }
        if (value == base64::whitespaceSymbol) continue;
        if (value == base64::invalidSymbol) {
            error = "has a bad base64 character" + base64::atPosition(i);
            return Base64Status::malformed;
        }
        if (closed || value >= 0) {
            error = "has base64 data after its padding" + base64::atPosition(i);
            return Base64Status::malformed;
        }
        // "xx==" and "xxx=" are the only padded groups.
        if (dataSymbols < 2) {
            error = "has misplaced base64 padding" + base64::atPosition(i);
            return Base64Status::malformed;
        }
        if (dataSymbols + ++padding == 4) {
            group <<= 6 * padding;
            if (end - next < 3 - padding) return Base64Status::overflow;
            *next++ = static_cast<unsigned char>(group >> 16);
            if (padding == 1) *next++ = static_cast<unsigned char>(group >> 8);
            closed = true;
            dataSymbols = 0;
            padding = 0;
        }
    }
    if (dataSymbols != 0 || padding != 0) {
        error = "has base64 text that ends inside a group of four characters";
        return Base64Status::malformed;
    }
    written = static_cast<std::size_t>(next - begin);
    return Base64Status::decoded;
}

// The base64 text of one array as the XML parser hands it over, in pieces:
// whitespace is dropped as it arrives, and the text kept may not grow past
// a limit, so that neither blank lines nor more text than the array can
// hold cost memory.
class Base64Text {
public:
    void start(const std::size_t limit) {
        text_.clear();
        limit_ = limit;
    }
    // False, the piece left out, once the text would pass the limit.
    bool append(const char* text, const std::size_t length) {
        const unsigned char* run = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* const end = run + length;
        while (run < end) {
            const unsigned char* const blank = nextBlank(run, end);
            if (!appendRun(run, static_cast<std::size_t>(blank - run))) return false;
            run = blank;
            // Below the space lie only characters that XML refuses, kept for
            // the decoder to name.
            for (; run < end && *run <= ' '; ++run) {
                if (base64::symbols.value[*run] != base64::whitespaceSymbol &&
                    !appendRun(run, 1)) {
                    return false;
                }
            }
        }
        return true;
    }
    const std::string& text() const { return text_; }
    // A long text is not kept beyond its array.
    void release(const std::size_t keptBytes) {
        if (text_.capacity() > keptBytes) std::string().swap(text_);
    }

private:
    // The first byte from `run` that is a space or below, where no base64
    // symbol lies, or `end`; eight bytes at a time, as the bulk of an
    // array's text has none.
    static const unsigned char* nextBlank(const unsigned char* run,
                                          const unsigned char* const end) {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highBits = 0x8080808080808080u;
        while (end - run >= 8) {
            std::uint64_t word;
            std::memcpy(&word, run, sizeof word);
            // A byte below 0x21 borrows into its high bit when 0x21 is taken
            // from it; a byte above 0x7f has that bit already, masked out.
            if (((word - ones * 0x21) & ~word & highBits) != 0) break;
            run += 8;
        }
        while (run < end && *run > ' ') ++run;
        return run;
    }

    bool appendRun(const unsigned char* run, const std::size_t length) {
        if (length > limit_ - text_.size()) return false;
        text_.append(reinterpret_cast<const char*>(run), length);
        return true;
    }

    std::string text_;
    std::size_t limit_ = 0;
};

// Replaces `out` with the bytes of `length` characters at `text`, by the
// rules of decodeBase64Into().
inline bool decodeBase64(const char* text, const std::size_t length,
                         std::vector<unsigned char>& out,
                         std::string& error) {
    out.resize(maximumBase64Bytes(length));
    std::size_t written = 0;
    if (decodeBase64Into(text, length, out.data(), out.size(), written, error) !=
        Base64Status::decoded) {
        return false;
    }
    out.resize(written);
    return true;
}

}  // namespace quelvarine

#endif

// Attribute and text values of the XML formats, read without locale.
#ifndef QUELVARINE_READER_XML_VALUES_H
#define QUELVARINE_READER_XML_VALUES_H

#include <cstddef>
#include <string>

namespace quelvarine {
namespace reader {

// An element's attribute list: name, value, name, value, ..., nullptr.
const char* findAttribute(const char** attributes, const char* name);

// Appends the `length` bytes of `value` to `out` with the character
// references ("&#38;", "&#x26;") and the five predefined entity references
// ("&amp;", "&lt;", ...) replaced by their characters. libxml2, which
// substitutes no entity, still writes an ampersand of an attribute value as
// "&#38;". Anything else after an ampersand is kept as it is.
void appendAttributeValue(const char* value, std::size_t length, std::string& out);

// The element's name without a namespace prefix.
const char* localName(const char* name);

// The most characters of a number, whitespace aside: far more than the
// 17 significant digits and exponent of any double a writer prints, and
// few enough that a field of numbers never holds much.
constexpr std::size_t maximumNumberCharacters = 256;

// The most characters of a spectrum's id, far above the native ids that
// instruments write (about 60 characters), so that the ids of a chunk of
// spectra stay small.
constexpr std::size_t maximumIdCharacters = 1024;

// Whole-string conversions: surrounding whitespace is allowed, anything else
// after the number is not, nor a number of more than maximumNumberCharacters.
// Throw ReadError naming `what`. parseDouble() takes finite decimal numbers
// only, as parseDurationSeconds() does: "Inf", "NaN", hexadecimal "0x10"
// and "1e400", which overflows, are refused.
double parseDouble(const char* text, const char* what);
long long parseCount(const char* text, const char* what);
int parseInteger(const char* text, const char* what);

// The text of an element that holds one number, as the parser hands it
// over in pieces: the whitespace around the number is skipped without
// being kept, and the number may not pass maximumNumberCharacters.
class NumberText {
public:
    void clear();
    // Throws ReadError naming `what` once the number is too long.
    void append(const char* text, std::size_t length, const char* what);
    double toDouble(const char* what) const;

private:
    std::string text_;
    // Whitespace followed the number, which more text would make no number.
    bool spaceAfter_ = false;
};

// `text` as an id, which `what` names in the error of one that is longer
// than maximumIdCharacters.
std::string boundedId(const char* text, const char* what);

// An xs:duration as mzXML writes retention times ("PT12.5S", "PT1M2.5S",
// "P1DT2H"), in seconds.
double parseDurationSeconds(const char* text);

}  // namespace reader
}  // namespace quelvarine

#endif

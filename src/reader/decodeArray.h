// Decoding of one binary data array of a spectrum: base64 text (mzML,
// mzXML) or raw bytes (imzML's .ibd), optionally zlib-compressed, holding
// 32- or 64-bit IEEE floats or MS-Numpress linear, pic or slof data.
//
// Pure C++ on plain pointers; no R API. Every length stored in the input is
// checked against what the bytes can hold before it sizes anything.
#ifndef QUELVARINE_READER_DECODE_ARRAY_H
#define QUELVARINE_READER_DECODE_ARRAY_H

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "inflate.h"

namespace quelvarine {

struct ArrayEncoding {
    enum class Compression { none, zlib };
    enum class Numpress { none, linear, pic, slof };

    // 32 or 64; ignored when numpress is not none.
    int precision = 64;
    Compression compression = Compression::none;
    // Applied before the zlib compression, so undone after inflating.
    Numpress numpress = Numpress::none;
    // mzXML stores network byte order, mzML and imzML little endian.
    bool bigEndian = false;
};

// Passed as expectedValues when the file declares no count: the array then
// holds whatever its bytes give, and inflating is bounded by zlib's maximum
// ratio alone.
constexpr std::size_t unknownValueCount =
    std::numeric_limits<std::size_t>::max();

// Working buffers that a caller decoding many arrays keeps between calls,
// so that each array reuses the memory of the last.
struct DecodeBuffers {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> inflated;
    std::vector<double> values;
    WholeInflater inflater;
};

// Where an array's values go. reserve() is called once per array, with a
// count that the encoded bytes can hold, before any value is written; the
// room it returns must hold that many doubles, and is written whole when
// decoding succeeds. A failed attempt to decode in place may call it again,
// with the same count. The values are decoded in it directly where they can
// be, so that they are written once, in the memory that keeps them.
class ValueRoom {
public:
    virtual ~ValueRoom() = default;
    virtual double* reserve(std::size_t count) = 0;
};

// Room in a vector, which is resized to the count.
class VectorRoom : public ValueRoom {
public:
    explicit VectorRoom(std::vector<double>& values) : values_(values) {}
    double* reserve(const std::size_t count) override {
        values_.resize(count);
        return values_.data();
    }

private:
    std::vector<double>& values_;
};

// The most base64 characters, whitespace aside, that `expectedValues` values
// in `encoding` can take: for a zlib array, the base64 of the longest stream
// that a compressor writes for their bytes. SIZE_MAX when the count is
// unknown or the bound does not fit. A file's text beyond it is no encoding
// of what the array declares.
std::size_t maximumBase64Characters(const ArrayEncoding& encoding,
                                    std::size_t expectedValues);

// Converts in place the `count` encoded floats (of the encoding's precision
// and byte order) that start the memory of `values`, which has room for
// `count` doubles.
void convertInPlace(double* values, std::size_t count, const ArrayEncoding& encoding);

// Decodes `length` characters of base64 at `base64` (whitespace allowed)
// into `out`, which is replaced. Returns false with `error` set to a phrase
// that completes "the m/z array ...", e.g. "declares 500 values but holds
// 499" or "has a bad base64 character at position 17"; `out` then holds
// no meaningful values. `expectedValues` is the declared number of values,
// checked exactly unless it is unknownValueCount.
bool decodeArray(const char* base64, std::size_t length,
                 const ArrayEncoding& encoding, std::size_t expectedValues,
                 std::vector<double>& out, std::string& error);

bool decodeArray(const char* base64, std::size_t length,
                 const ArrayEncoding& encoding, std::size_t expectedValues,
                 std::vector<double>& out, std::string& error,
                 DecodeBuffers& buffers);

bool decodeArray(const char* base64, std::size_t length,
                 const ArrayEncoding& encoding, std::size_t expectedValues,
                 ValueRoom& out, std::string& error, DecodeBuffers& buffers);

// The same for bytes that are not base64-encoded (imzML's .ibd arrays).
bool decodeArrayBytes(const unsigned char* bytes, std::size_t length,
                      const ArrayEncoding& encoding,
                      std::size_t expectedValues, std::vector<double>& out,
                      std::string& error);
bool decodeArrayBytes(const unsigned char* bytes, std::size_t length,
                      const ArrayEncoding& encoding,
                      std::size_t expectedValues, std::vector<double>& out,
                      std::string& error, DecodeBuffers& buffers);
bool decodeArrayBytes(const unsigned char* bytes, std::size_t length,
                      const ArrayEncoding& encoding,
                      std::size_t expectedValues, ValueRoom& out,
                      std::string& error, DecodeBuffers& buffers);

}  // namespace quelvarine

#endif

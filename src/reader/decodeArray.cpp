// The decoding pipeline of one array: base64, then zlib, then numpress or
// IEEE floats, then the check of the declared count.
#include "decodeArray.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base64.h"
#include "inflate.h"
#include "numpress.h"

namespace quelvarine {
namespace {

bool knownCount(const std::size_t expectedValues) {
    return expectedValues != unknownValueCount;
}

std::size_t saturatingProduct(const std::size_t count, const std::size_t size) {
    return count > SIZE_MAX / size ? SIZE_MAX : count * size;
}

// The most bytes that the declared values can take once inflated.
std::size_t maximumPayloadBytes(const ArrayEncoding& encoding,
                                const std::size_t expectedValues) {
    switch (encoding.numpress) {
        case ArrayEncoding::Numpress::linear:
            return numpress::maximumLinearBytes(expectedValues);
        case ArrayEncoding::Numpress::pic:
            return numpress::maximumPicBytes(expectedValues);
        case ArrayEncoding::Numpress::slof:
            return numpress::maximumSlofBytes(expectedValues);
        case ArrayEncoding::Numpress::none:
            break;
    }
    return saturatingProduct(expectedValues,
                             static_cast<std::size_t>(encoding.precision / 8));
}

// The first buffer of an inflation is at most this many times the stream:
// mass spectra rarely compress further, and a stream that claims more (a
// few values padded with empty blocks, say) must fill what it claims before
// it is given room for it. The buffer doubles from there as values arrive.
constexpr std::size_t firstInflationRatio = 16;

std::size_t firstInflatedBytes(const std::size_t compressedBytes) {
    return saturatingProduct(compressedBytes, firstInflationRatio);
}

bool inflatePayload(const unsigned char* bytes, const std::size_t length,
                    const ArrayEncoding& encoding,
                    const std::size_t expectedValues,
                    std::vector<unsigned char>& inflated, std::string& error) {
    std::size_t maximum = maximumInflatedSize(length);
    if (knownCount(expectedValues)) {
        maximum = std::min(maximum, maximumPayloadBytes(encoding, expectedValues));
    }
    const std::size_t first = std::min(maximum, firstInflatedBytes(length));
    return inflateZlib(bytes, length, first, maximum, inflated, error);
}

// The longest zlib or gzip stream of `payload` bytes that a compressor
// writes. zlib's own bound for any level and strategy, deflateBound() with
// parameters it cannot see, is the payload plus an eighth plus a sixty-fourth
// plus 5 bytes of deflate; libdeflate's is lower. A gzip wrapper without
// optional fields adds 18 bytes, more than zlib's 6.
constexpr std::size_t deflateOverheadBytes = 5;
constexpr std::size_t gzipWrapperBytes = 18;

std::size_t maximumStreamBytes(const std::size_t payload) {
    const std::size_t extra = payload / 8 + 1 + payload / 64 + 1 + deflateOverheadBytes +
                              gzipWrapperBytes;
    return payload > SIZE_MAX - extra ? SIZE_MAX : payload + extra;
}

// Each byte is placed by a shift written out, a form that the compiler
// turns into one load (and a byte swap where the orders differ).
template <typename Bits, bool bigEndian>
struct BitsReader;

template <>
struct BitsReader<std::uint32_t, false> {
    static std::uint32_t read(const unsigned char* b) {
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
               std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    }
};

template <>
struct BitsReader<std::uint32_t, true> {
    static std::uint32_t read(const unsigned char* b) {
        return std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 |
               std::uint32_t(b[1]) << 16 | std::uint32_t(b[0]) << 24;
    }
};

template <>
struct BitsReader<std::uint64_t, false> {
    static std::uint64_t read(const unsigned char* b) {
        return std::uint64_t(b[0]) | std::uint64_t(b[1]) << 8 |
               std::uint64_t(b[2]) << 16 | std::uint64_t(b[3]) << 24 |
               std::uint64_t(b[4]) << 32 | std::uint64_t(b[5]) << 40 |
               std::uint64_t(b[6]) << 48 | std::uint64_t(b[7]) << 56;
    }
};

template <>
struct BitsReader<std::uint64_t, true> {
    static std::uint64_t read(const unsigned char* b) {
        return std::uint64_t(b[7]) | std::uint64_t(b[6]) << 8 |
               std::uint64_t(b[5]) << 16 | std::uint64_t(b[4]) << 24 |
               std::uint64_t(b[3]) << 32 | std::uint64_t(b[2]) << 40 |
               std::uint64_t(b[1]) << 48 | std::uint64_t(b[0]) << 56;
    }
};

template <typename Float, typename Bits, bool bigEndian>
void readFloats(const unsigned char* bytes, std::vector<double>& out) {
    static_assert(sizeof(Float) == sizeof(Bits), "a float and its bits");
    for (double& value : out) {
        const Bits bits = BitsReader<Bits, bigEndian>::read(bytes);
        Float decoded;
        std::memcpy(&decoded, &bits, sizeof decoded);
        value = static_cast<double>(decoded);
        bytes += sizeof(Bits);
    }
}

bool decodeFloats(const unsigned char* bytes, const std::size_t length,
                  const ArrayEncoding& encoding, std::vector<double>& out,
                  std::string& error) {
    const std::size_t size = static_cast<std::size_t>(encoding.precision / 8);
    if (length % size != 0) {
        error = "holds " + std::to_string(length) +
                " bytes, not a whole number of " + std::to_string(size) +
                "-byte values";
        return false;
    }
    out.resize(length / size);
    // The byte order is a template argument so that the compiler turns the
    // byte loop into one load (and a byte swap where the orders differ).
    if (size == 8 && encoding.bigEndian) {
        readFloats<double, std::uint64_t, true>(bytes, out);
    } else if (size == 8) {
        readFloats<double, std::uint64_t, false>(bytes, out);
    } else if (encoding.bigEndian) {
        readFloats<float, std::uint32_t, true>(bytes, out);
    } else {
        readFloats<float, std::uint32_t, false>(bytes, out);
    }
    return true;
}

bool decodeValues(const unsigned char* bytes, const std::size_t length,
                  const ArrayEncoding& encoding, std::vector<double>& out,
                  std::string& error) {
    switch (encoding.numpress) {
        case ArrayEncoding::Numpress::linear:
            return decodeNumpressLinear(bytes, length, out, error);
        case ArrayEncoding::Numpress::pic:
            return decodeNumpressPic(bytes, length, out, error);
        case ArrayEncoding::Numpress::slof:
            return decodeNumpressSlof(bytes, length, out, error);
        case ArrayEncoding::Numpress::none:
            break;
    }
    return decodeFloats(bytes, length, encoding, out, error);
}

bool checkPrecision(const ArrayEncoding& encoding, std::string& error) {
    if (encoding.numpress != ArrayEncoding::Numpress::none ||
        encoding.precision == 32 || encoding.precision == 64) {
        return true;
    }
    error = "has a precision of " + std::to_string(encoding.precision) +
            " bits; only 32 and 64 are read";
    return false;
}

template <typename Float, typename Bits, bool bigEndian>
void convertRun(double* const values, const std::size_t count) {
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(values);
    // 64-bit values lie where they go; 32-bit ones below, so those run from
    // the last to the first, never overwriting a value not yet read.
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = sizeof(Float) == sizeof(double) ? k : count - 1 - k;
        const Bits bits = BitsReader<Bits, bigEndian>::read(bytes + sizeof(Bits) * i);
        Float value;
        std::memcpy(&value, &bits, sizeof value);
        values[i] = static_cast<double>(value);
    }
}

}  // namespace

std::size_t maximumBase64Characters(const ArrayEncoding& encoding,
                                    const std::size_t expectedValues) {
    if (!knownCount(expectedValues)) return SIZE_MAX;
    if (encoding.numpress == ArrayEncoding::Numpress::none && encoding.precision != 32 &&
        encoding.precision != 64) {
        return SIZE_MAX;
    }
    std::size_t bytes = maximumPayloadBytes(encoding, expectedValues);
    if (bytes == SIZE_MAX) return SIZE_MAX;
    if (encoding.compression == ArrayEncoding::Compression::zlib) {
        bytes = maximumStreamBytes(bytes);
    }
    const std::size_t groups = bytes / 3 + (bytes % 3 != 0 ? 1 : 0);
    return groups > SIZE_MAX / 4 ? SIZE_MAX : groups * 4;
}

void convertInPlace(double* const values, const std::size_t count,
                    const ArrayEncoding& encoding) {
    if (encoding.precision == 64) {
        if (encoding.bigEndian) {
            convertRun<double, std::uint64_t, true>(values, count);
        } else {
            convertRun<double, std::uint64_t, false>(values, count);
        }
    } else if (encoding.bigEndian) {
        convertRun<float, std::uint32_t, true>(values, count);
    } else {
        convertRun<float, std::uint32_t, false>(values, count);
    }
}

namespace {

// IEEE floats of a declared count, which can be decoded straight into
// their room; `payloadBytes` is what that count takes.
bool plainFloats(const ArrayEncoding& encoding, const std::size_t expectedValues,
                 std::size_t& payloadBytes) {
    if (!knownCount(expectedValues) || encoding.numpress != ArrayEncoding::Numpress::none ||
        (encoding.precision != 32 && encoding.precision != 64)) {
        return false;
    }
    payloadBytes = maximumPayloadBytes(encoding, expectedValues);
    return payloadBytes != SIZE_MAX;
}

// Whether the values can be decoded straight into their room: plain floats
// that the encoded bytes can hold, and for a zlib stream no more than its
// first inflation buffer would be, so that a stream that lies about its
// values never gets room beyond 16 times its size.
bool decodesInPlace(const std::size_t encodedBytes, const ArrayEncoding& encoding,
                    const std::size_t expectedValues, std::size_t& payloadBytes) {
    if (!plainFloats(encoding, expectedValues, payloadBytes)) return false;
    const std::size_t possible = encoding.compression == ArrayEncoding::Compression::zlib
                                     ? firstInflatedBytes(encodedBytes)
                                     : encodedBytes;
    return payloadBytes <= possible;
}

// Each try that a stream fills gives it this many times the room.
constexpr std::size_t roomGrowth = 4;

// Whether a zlib stream of plain floats that compress more than the first
// inflation buffer allows fills a room that grows fourfold from that
// buffer until it may hold the declared values, which then takes them
// straight; so the room is never more than four times what the stream has
// shown it gives. A stream that stops short is left to the general path.
bool inflatesInSteps(const unsigned char* bytes, const std::size_t length,
                     const ArrayEncoding& encoding, const std::size_t expectedValues,
                     ValueRoom& out, DecodeBuffers& buffers) {
    std::size_t payloadBytes = 0;
    if (encoding.compression != ArrayEncoding::Compression::zlib ||
        !plainFloats(encoding, expectedValues, payloadBytes)) {
        return false;
    }
    std::size_t shown = firstInflatedBytes(length);
    // The general path, where a stream that stops short goes, inflates
    // into this buffer with one byte more: room for it spares a second.
    buffers.inflated.reserve(shown + 1);
    while (payloadBytes / roomGrowth > shown) {
        buffers.inflated.resize(shown);
        if (!buffers.inflater.overflows(bytes, length, buffers.inflated.data(), shown)) {
            return false;
        }
        shown *= roomGrowth;
    }
    buffers.inflated.resize(shown);
    if (!buffers.inflater.overflows(bytes, length, buffers.inflated.data(), shown)) {
        return false;
    }
    double* const room = out.reserve(expectedValues);
    std::size_t produced = 0;
    if (!buffers.inflater.inflate(bytes, length, reinterpret_cast<unsigned char*>(room),
                                  payloadBytes, produced) ||
        produced != payloadBytes) {
        return false;
    }
    convertInPlace(room, expectedValues, encoding);
    return true;
}

// The general path: every stage into the buffers, then the values copied to
// their room. It gives each failure its message.
bool decodeBytesByStages(const unsigned char* bytes, const std::size_t length,
                         const ArrayEncoding& encoding,
                         const std::size_t expectedValues, ValueRoom& out,
                         std::string& error, DecodeBuffers& buffers) {
    if (!checkPrecision(encoding, error)) return false;
    const unsigned char* payload = bytes;
    std::size_t payloadLength = length;
    if (encoding.compression == ArrayEncoding::Compression::zlib) {
        if (!inflatePayload(bytes, length, encoding, expectedValues,
                            buffers.inflated, error)) {
            return false;
        }
        payload = buffers.inflated.data();
        payloadLength = buffers.inflated.size();
    }
    std::vector<double>& values = buffers.values;
    if (!decodeValues(payload, payloadLength, encoding, values, error)) return false;
    if (knownCount(expectedValues) && values.size() != expectedValues) {
        error = "declares " + std::to_string(expectedValues) +
                " values but holds " + std::to_string(values.size());
        return false;
    }
    double* const room = out.reserve(values.size());
    if (!values.empty()) std::memcpy(room, values.data(), values.size() * sizeof(double));
    return true;
}

// Inflates, or copies, the payload straight into the room of the declared
// values; false when the bytes do not give exactly those values.
bool placePayload(const unsigned char* bytes, const std::size_t length,
                  const ArrayEncoding& encoding, const std::size_t payloadBytes,
                  unsigned char* const room, WholeInflater& inflater) {
    if (encoding.compression == ArrayEncoding::Compression::none) {
        if (length != payloadBytes) return false;
        if (length > 0) std::memcpy(room, bytes, length);
        return true;
    }
    std::size_t produced = 0;
    return inflater.inflate(bytes, length, room, payloadBytes, produced) &&
           produced == payloadBytes;
}

}  // namespace

bool decodeArrayBytes(const unsigned char* bytes, const std::size_t length,
                      const ArrayEncoding& encoding,
                      const std::size_t expectedValues, ValueRoom& out,
                      std::string& error, DecodeBuffers& buffers) {
    std::size_t payloadBytes = 0;
    if (decodesInPlace(length, encoding, expectedValues, payloadBytes)) {
        double* const room = out.reserve(expectedValues);
        if (placePayload(bytes, length, encoding, payloadBytes,
                         reinterpret_cast<unsigned char*>(room), buffers.inflater)) {
            convertInPlace(room, expectedValues, encoding);
            return true;
        }
    } else if (inflatesInSteps(bytes, length, encoding, expectedValues, out, buffers)) {
        return true;
    }
    return decodeBytesByStages(bytes, length, encoding, expectedValues, out,
                               error, buffers);
}

bool decodeArray(const char* base64, const std::size_t length,
                 const ArrayEncoding& encoding,
                 const std::size_t expectedValues, ValueRoom& out,
                 std::string& error, DecodeBuffers& buffers) {
    std::size_t payloadBytes = 0;
    const bool plain = encoding.compression == ArrayEncoding::Compression::none;
    // Plain values are decoded from the text into their room, which the
    // text must be able to fill; compressed ones go through the bytes.
    if (plain && decodesInPlace(maximumBase64Bytes(length), encoding, expectedValues,
                                payloadBytes)) {
        double* const room = out.reserve(expectedValues);
        std::size_t written = 0;
        if (decodeBase64Into(base64, length, reinterpret_cast<unsigned char*>(room),
                             payloadBytes, written, error) == Base64Status::decoded &&
            written == payloadBytes) {
            convertInPlace(room, expectedValues, encoding);
            return true;
        }
        error.clear();
    }
    if (!decodeBase64(base64, length, buffers.bytes, error)) return false;
    return decodeArrayBytes(buffers.bytes.data(), buffers.bytes.size(), encoding,
                            expectedValues, out, error, buffers);
}

bool decodeArrayBytes(const unsigned char* bytes, const std::size_t length,
                      const ArrayEncoding& encoding,
                      const std::size_t expectedValues,
                      std::vector<double>& out, std::string& error,
                      DecodeBuffers& buffers) {
    VectorRoom room(out);
    return decodeArrayBytes(bytes, length, encoding, expectedValues, room, error,
                            buffers);
}

bool decodeArrayBytes(const unsigned char* bytes, const std::size_t length,
                      const ArrayEncoding& encoding,
                      const std::size_t expectedValues,
                      std::vector<double>& out, std::string& error) {
    DecodeBuffers buffers;
    return decodeArrayBytes(bytes, length, encoding, expectedValues, out,
                            error, buffers);
}

bool decodeArray(const char* base64, const std::size_t length,
                 const ArrayEncoding& encoding,
                 const std::size_t expectedValues, std::vector<double>& out,
                 std::string& error, DecodeBuffers& buffers) {
    VectorRoom room(out);
    return decodeArray(base64, length, encoding, expectedValues, room, error,
                       buffers);
}

bool decodeArray(const char* base64, const std::size_t length,
                 const ArrayEncoding& encoding,
                 const std::size_t expectedValues, std::vector<double>& out,
                 std::string& error) {
    DecodeBuffers buffers;
    return decodeArray(base64, length, encoding, expectedValues, out, error,
                       buffers);
}

}  // namespace quelvarine

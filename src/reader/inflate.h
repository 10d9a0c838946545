// Inflating one array's zlib stream (a gzip wrapper is read too) into a
// buffer whose size never exceeds what the caller allows, so that a stream
// lying about its contents cannot make the reader allocate beyond the
// array's declared size.
#ifndef QUELVARINE_READER_INFLATE_H
#define QUELVARINE_READER_INFLATE_H

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <cstddef>
#include <string>
#include <vector>

namespace quelvarine {

// Deflate cannot expand data more than 1032-fold (a 258-byte match costs at
// least two bits), so no honest stream of n bytes inflates beyond this.
constexpr std::size_t zlibMaximumRatio = 1032;

inline std::size_t maximumInflatedSize(const std::size_t compressedBytes) {
    const std::size_t limit = std::numeric_limits<std::size_t>::max();
    return compressedBytes > limit / zlibMaximumRatio
               ? limit
               : compressedBytes * zlibMaximumRatio;
}

namespace zlibStream {

// Owns the z_stream so that every return path releases zlib's state.
class Inflater {
public:
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (open) inflateEnd(&stream);
    }
    bool start() {
        // 15 window bits plus 32: zlib or gzip headers, detected.
        open = inflateInit2(&stream, 15 + 32) == Z_OK;
        return open;
    }
    z_stream stream{};

private:
    bool open = false;
};

// zlib counts in uInt; larger buffers are fed to it in pieces.
inline uInt piece(const std::size_t remaining) {
    return static_cast<uInt>(std::min<std::size_t>(remaining, UINT_MAX));
}

}  // namespace zlibStream

// Replaces `out` with the inflation of `length` bytes at `bytes`. Fails when
// the stream is corrupt or truncated, when bytes follow its end, or when it
// inflates beyond `maximumBytes`. `initialBytes` (at most `maximumBytes`) is
// the first allocation: the expected size when it is known.
inline bool inflateZlib(const unsigned char* bytes, const std::size_t length,
                        const std::size_t initialBytes,
                        const std::size_t maximumBytes,
                        std::vector<unsigned char>& out, std::string& error) {
    zlibStream::Inflater inflater;
    if (!inflater.start()) {
        error = "cannot be inflated: zlib has no memory";
        return false;
    }
    z_stream& stream = inflater.stream;
    // inflate() takes a non-const pointer but never writes through it.
    stream.next_in = const_cast<unsigned char*>(bytes);
    std::size_t inputLeft = length;
    // One byte of room beyond the maximum tells a stream that ends there
    // from one that goes on.
    const std::size_t limit = std::min(maximumBytes, SIZE_MAX - 1);
    const std::size_t room = limit + 1;
    out.resize(std::min(initialBytes, limit) + 1);
    std::size_t produced = 0;
    for (;;) {
        if (stream.avail_in == 0 && inputLeft > 0) {
            stream.avail_in = zlibStream::piece(inputLeft);
            inputLeft -= stream.avail_in;
        }
        if (produced == out.size()) {
            out.resize(out.size() > room / 2 ? room : out.size() * 2);
        }
        stream.next_out = out.data() + produced;
        stream.avail_out = zlibStream::piece(out.size() - produced);
        const uInt roomBefore = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += roomBefore - stream.avail_out;
        if (produced > limit) {
            error = "inflates to more than the " + std::to_string(limit) +
                    " bytes that its values can fill";
            return false;
        }
        if (status == Z_STREAM_END) break;
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR) {
            error = std::string("has a corrupt zlib stream") +
                    (stream.msg != nullptr ? std::string(" (") + stream.msg + ")"
                                           : std::string());
            return false;
        }
        if (status == Z_MEM_ERROR) {
            error = "cannot be inflated: zlib has no memory";
            return false;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && inputLeft == 0) {
            error = "has a truncated zlib stream";
            return false;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            error = "has a zlib stream that zlib rejects (status " +
                    std::to_string(status) + ")";
            return false;
        }
    }
    if (stream.avail_in != 0 || inputLeft != 0) {
        error = "has " + std::to_string(stream.avail_in + inputLeft) +
                " bytes after the end of its zlib stream";
        return false;
    }
    out.resize(produced);
    return true;
}

// libdeflate's inflater, which inflates a whole stream into a buffer of its
// known size about twice as fast as zlib's streaming inflate; zlib stays
// for the messages of streams that fail and for reading .gz files.
class WholeInflater {
public:
    WholeInflater() = default;
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;
    ~WholeInflater() {
        if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
    }

    // Inflates the zlib (or gzip) stream of `length` bytes at `bytes` into
    // the `capacity` bytes at `out`, setting `produced`. Fails, without a
    // message, when the stream is corrupt, truncated, followed by bytes, or
    // inflates beyond `capacity`, or when there is no memory for the
    // inflater: the caller that needs to say why asks inflateZlib().
    bool inflate(const unsigned char* bytes, const std::size_t length,
                 unsigned char* const out, const std::size_t capacity,
                 std::size_t& produced) {
        std::size_t consumed = 0;
        return run(bytes, length, out, capacity, consumed, produced) ==
                   LIBDEFLATE_SUCCESS &&
               consumed == length;
    }

    // Whether the stream inflates to more than `capacity` bytes, which it
    // writes to `out` on the way.
    bool overflows(const unsigned char* bytes, const std::size_t length,
                   unsigned char* const out, const std::size_t capacity) {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        return run(bytes, length, out, capacity, consumed, produced) ==
               LIBDEFLATE_INSUFFICIENT_SPACE;
    }

private:
    libdeflate_result run(const unsigned char* bytes, const std::size_t length,
                          unsigned char* const out, const std::size_t capacity,
                          std::size_t& consumed, std::size_t& produced) {
        if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
        if (decompressor_ == nullptr) return LIBDEFLATE_BAD_DATA;
        const bool gzip = length >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
        return gzip ? libdeflate_gzip_decompress_ex(decompressor_, bytes, length, out,
                                                    capacity, &consumed, &produced)
                    : libdeflate_zlib_decompress_ex(decompressor_, bytes, length, out,
                                                    capacity, &consumed, &produced);
    }

    libdeflate_decompressor* decompressor_ = nullptr;
};

}  // namespace quelvarine

#endif

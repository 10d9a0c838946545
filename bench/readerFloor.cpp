// The floor of reading a file of spectra, compiled, on one core: what no
// reader can skip. bench/bench-reader.R compiles it with Rcpp::sourceCpp
// and links zlib and libdeflate.
//
// - floorMzML() reads the bytes of an mzML or mzXML file (through zlib's
//   gz reader when it is .gz), finds every base64 array between its tags,
//   decodes it, inflates it when the file is zlib-compressed (by zlib, or
//   by libdeflate as the package's reader does), and adds up
//   the values, so that none of the work can be left out. It parses no
//   XML: the arrays are found by their tags alone, which the bench's own
//   files allow (every array sits between <binary> and </binary>, or
//   <peaks ...> and </peaks>).
// - floorIbd() reads the bytes of an imzML's .ibd and converts every array,
//   at the offsets the bench wrote, to doubles.
//
// Each returns the sums of the m/z and of the intensities, which the bench
// checks against the values it wrote.

#include <Rcpp.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string fileBytes(const std::string& path) {
    std::string bytes;
    const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    if (gz) {
        gzFile file = gzopen(path.c_str(), "rb");
        if (file == nullptr) Rcpp::stop("cannot open " + path);
        gzbuffer(file, 1 << 18);
        std::vector<char> block(1 << 20);
        int got = 0;
        while ((got = gzread(file, block.data(), static_cast<unsigned>(block.size()))) > 0) {
            bytes.append(block.data(), static_cast<size_t>(got));
        }
        gzclose(file);
        return bytes;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Rcpp::stop("cannot open " + path);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    bytes.resize(static_cast<size_t>(size));
    const size_t got = std::fread(&bytes[0], 1, bytes.size(), file);
    std::fclose(file);
    bytes.resize(got);
    return bytes;
}

struct Base64Table {
    signed char value[256];
    Base64Table() {
        std::memset(value, -1, sizeof value);
        const char* symbols =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(symbols[i])] = static_cast<signed char>(i);
    }
};

// The text holds whole groups of four symbols, '=' padding at the end only,
// as the bench writes it.
void decodeBase64(const char* text, size_t length, const Base64Table& table,
                  std::vector<unsigned char>& out) {
    while (length > 0 && text[length - 1] == '=') --length;
    out.resize(length / 4 * 3 + 3);
    unsigned char* o = out.data();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t k = 0;
    for (; k + 4 <= length; k += 4) {
        const uint32_t group = (static_cast<uint32_t>(table.value[in[k]]) << 18) |
                               (static_cast<uint32_t>(table.value[in[k + 1]]) << 12) |
                               (static_cast<uint32_t>(table.value[in[k + 2]]) << 6) |
                               static_cast<uint32_t>(table.value[in[k + 3]]);
        o[0] = static_cast<unsigned char>(group >> 16);
        o[1] = static_cast<unsigned char>(group >> 8);
        o[2] = static_cast<unsigned char>(group);
        o += 3;
    }
    const size_t rest = length - k;
    if (rest >= 2) {
        uint32_t group = (static_cast<uint32_t>(table.value[in[k]]) << 18) |
                         (static_cast<uint32_t>(table.value[in[k + 1]]) << 12);
        if (rest == 3) group |= static_cast<uint32_t>(table.value[in[k + 2]]) << 6;
        *o++ = static_cast<unsigned char>(group >> 16);
        if (rest == 3) *o++ = static_cast<unsigned char>(group >> 8);
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

// `capacity` bytes at least of inflated output: the bench knows how many
// values each array holds. By zlib's uncompress(), or by libdeflate when
// `decompressor` is given.
void inflateBytes(const std::vector<unsigned char>& in, size_t capacity,
                  std::vector<unsigned char>& out,
                  libdeflate_decompressor* decompressor) {
    out.resize(capacity);
    if (decompressor != nullptr) {
        size_t produced = 0;
        const libdeflate_result result = libdeflate_zlib_decompress(
            decompressor, in.data(), in.size(), out.data(), capacity, &produced);
        if (result != LIBDEFLATE_SUCCESS) Rcpp::stop("libdeflate error %d", static_cast<int>(result));
        out.resize(produced);
        return;
    }
    uLongf outLength = static_cast<uLongf>(capacity);
    const int status = uncompress(out.data(), &outLength, in.data(),
                                  static_cast<uLong>(in.size()));
    if (status != Z_OK) Rcpp::stop("zlib error %d", status);
    out.resize(outLength);
}

double sumDoubles(const unsigned char* bytes, size_t count, bool bigEndian) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + 8 * i, 8);
        if (bigEndian) word = __builtin_bswap64(word);
        double value;
        std::memcpy(&value, &word, 8);
        sum += value;
    }
    return sum;
}

double sumFloats(const unsigned char* bytes, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, bytes + 4 * i, 4);
        sum += value;
    }
    return sum;
}

// Interleaved m/z-intensity pairs of 64-bit big-endian doubles (mzXML).
void sumPairs(const unsigned char* bytes, size_t pairs, double sums[2]) {
    for (size_t i = 0; i < pairs; ++i) {
        sums[0] += sumDoubles(bytes + 16 * i, 1, true);
        sums[1] += sumDoubles(bytes + 16 * i + 8, 1, true);
    }
}

}  // namespace

// `peaks`: the values of each array, which sizes the inflate buffer. mzML
// arrays alternate a 64-bit m/z and a 32-bit intensity array; mzXML holds
// one array of 64-bit pairs per scan. `libdeflate` inflates with libdeflate
// instead of zlib.
// [[Rcpp::export]]
Rcpp::NumericVector floorMzML(std::string path, bool zlib, bool mzXML, int peaks,
                              bool libdeflate = false) {
    const std::string bytes = fileBytes(path);
    const Base64Table table;
    const char* open = mzXML ? "<peaks" : "<binary>";
    const char* close = mzXML ? "</peaks>" : "</binary>";
    const size_t closeLength = std::strlen(close);
    std::vector<unsigned char> decoded;
    std::vector<unsigned char> inflated;
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
        owned(libdeflate ? libdeflate_alloc_decompressor() : nullptr,
              libdeflate_free_decompressor);
    libdeflate_decompressor* const decompressor = owned.get();
    if (libdeflate && decompressor == nullptr) Rcpp::stop("libdeflate has no memory");
    double sums[2] = {0.0, 0.0};
    double arrays = 0;
    size_t at = 0;
    while ((at = bytes.find(open, at)) != std::string::npos) {
        const size_t start = bytes.find('>', at) + 1;
        const size_t end = bytes.find(close, start);
        if (end == std::string::npos) Rcpp::stop("an array without its end tag");
        decodeBase64(bytes.data() + start, end - start, table, decoded);
        const bool isMz = !mzXML && static_cast<long>(arrays) % 2 == 0;
        const size_t width = mzXML ? 16 : (isMz ? 8 : 4);
        const std::vector<unsigned char>* values = &decoded;
        if (zlib) {
            inflateBytes(decoded, width * static_cast<size_t>(peaks) + 64, inflated,
                         decompressor);
            values = &inflated;
        }
        if (mzXML) {
            sumPairs(values->data(), values->size() / 16, sums);
        } else if (isMz) {
            sums[0] += sumDoubles(values->data(), values->size() / 8, false);
        } else {
            sums[1] += sumFloats(values->data(), values->size() / 4);
        }
        arrays += 1;
        at = end + closeLength;
    }
    return Rcpp::NumericVector::create(Rcpp::Named("mz") = sums[0],
                                       Rcpp::Named("intensity") = sums[1],
                                       Rcpp::Named("arrays") = arrays);
}

// The byte offsets of every m/z (64-bit) and intensity (32-bit) array and
// their lengths in values, as the bench wrote them; the offsets are checked
// against the file's size.
// [[Rcpp::export]]
Rcpp::NumericVector floorIbd(std::string path, Rcpp::NumericVector mzOffset,
                             Rcpp::NumericVector intensityOffset,
                             Rcpp::NumericVector length) {
    const std::string bytes = fileBytes(path);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::vector<double> values;
    double sums[2] = {0.0, 0.0};
    for (R_xlen_t i = 0; i < length.size(); ++i) {
        const size_t n = static_cast<size_t>(length[i]);
        const size_t mzAt = static_cast<size_t>(mzOffset[i]);
        const size_t intensityAt = static_cast<size_t>(intensityOffset[i]);
        if (mzAt + 8 * n > bytes.size() || intensityAt + 4 * n > bytes.size()) {
            Rcpp::stop("array %d lies beyond the end of the .ibd", static_cast<int>(i + 1));
        }
        values.resize(2 * n);
        std::memcpy(values.data(), data + mzAt, 8 * n);
        for (size_t k = 0; k < n; ++k) {
            float value;
            std::memcpy(&value, data + intensityAt + 4 * k, 4);
            values[n + k] = value;
        }
        for (size_t k = 0; k < n; ++k) {
            sums[0] += values[k];
            sums[1] += values[n + k];
        }
    }
    return Rcpp::NumericVector::create(Rcpp::Named("mz") = sums[0],
                                       Rcpp::Named("intensity") = sums[1]);
}

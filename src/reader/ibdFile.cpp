#include "ibdFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "regularFile.h"

namespace quelvarine {
namespace reader {

namespace {

constexpr std::size_t uuidBytes = 16;

bool endsWithIgnoringCase(const std::string& text, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    if (text.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[text.size() - length + i]);
        if (std::tolower(c) != suffix[i]) return false;
    }
    return true;
}

// Asked without opening it, which would wait on a FIFO.
bool exists(const std::string& path) {
    return checkPath(path).state != PathState::missing;
}

#ifdef _WIN32
std::FILE* streamOf(const int descriptor) {
    return _fdopen(descriptor, "rb");
}
#else
std::FILE* streamOf(const int descriptor) {
    return fdopen(descriptor, "rb");
}
#endif

// Large files need 64-bit offsets, which std::fseek's long is not on
// Windows.
int seekTo(std::FILE* file, const std::uint64_t offset, const int whence) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), whence);
#else
    return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

long long position(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return static_cast<long long>(ftello(file));
#endif
}

int hexValue(const char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 16 bytes of a UUID written as hex digits, dashes and braces; false
// for anything else.
bool uuidFromText(const char* text, unsigned char* uuid) {
    std::size_t digits = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '-' || *c == '{' || *c == '}' || std::isspace(static_cast<unsigned char>(*c))) {
            continue;
        }
        const int value = hexValue(*c);
        if (value < 0 || digits == 2 * uuidBytes) return false;
        if (digits % 2 == 0) uuid[digits / 2] = static_cast<unsigned char>(value << 4);
        else uuid[digits / 2] = static_cast<unsigned char>(uuid[digits / 2] | value);
        ++digits;
    }
    return digits == 2 * uuidBytes;
}

std::string hex(const unsigned char* bytes, const std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

std::string ibdPathOf(const std::string& path) {
    std::string base = path;
    if (endsWithIgnoringCase(base, ".gz")) base.resize(base.size() - 3);
    if (!endsWithIgnoringCase(base, ".imzml")) return std::string();
    // "imzML" and "IMZML" differ in their first letter.
    const bool upper = std::isupper(static_cast<unsigned char>(base[base.size() - 5])) != 0;
    base.resize(base.size() - 6);
    const std::string same = base + (upper ? ".IBD" : ".ibd");
    const std::string other = base + (upper ? ".ibd" : ".IBD");
    return exists(same) || !exists(other) ? same : other;
}

IbdFile::IbdFile(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    int descriptor = -1;
    try {
        descriptor = openRegularFile(path);
    } catch (const ReadError& error) {
        throw ReadError("its .ibd file, " + path + ", " + error.what());
    }
    errno = 0;
    file_ = streamOf(descriptor);
    if (file_ == nullptr) {
        closeDescriptor(descriptor);
        throw ReadError("its .ibd file, " + path + ", cannot be opened: " +
                        (errno != 0 ? std::strerror(errno) : "out of memory"));
    }
    const long long end = seekTo(file_, 0, SEEK_END) == 0 ? position(file_) : -1;
    if (end < 0) {
        std::fclose(file_);
        throw ReadError("its .ibd file, " + path + ", cannot be sized: " +
                        std::strerror(errno));
    }
    size_ = static_cast<std::uint64_t>(end);
}

IbdFile::~IbdFile() {
    std::fclose(file_);
}

void IbdFile::readBytes(const std::uint64_t offset, const std::size_t length) {
    bytes_.resize(length);
    readBytesInto(offset, length, bytes_.data());
}

void IbdFile::readBytesInto(const std::uint64_t offset, const std::size_t length,
                            void* const out) {
    if (length == 0) return;
    if (seekTo(file_, offset, SEEK_SET) != 0 ||
        std::fread(out, 1, length, file_) != length) {
        throw ReadError("the .ibd file " + name_ + " cannot be read at byte " +
                        std::to_string(offset) + " (it changed while being read?)");
    }
}

void IbdFile::checkUuid(const char* declared) {
    unsigned char uuid[uuidBytes];
    if (!uuidFromText(declared, uuid)) return;
    if (size_ < uuidBytes) {
        throw ReadError("its .ibd file " + name_ + " holds " + std::to_string(size_) +
                        " bytes, too few for the 16 bytes of its UUID");
    }
    readBytes(0, uuidBytes);
    if (std::memcmp(bytes_.data(), uuid, uuidBytes) != 0) {
        throw ReadError("its .ibd file " + name_ + " starts with the UUID " +
                        hex(bytes_.data(), uuidBytes) + ", not " + hex(uuid, uuidBytes) +
                        " as the imzML declares: the .ibd belongs to another file");
    }
}

void IbdFile::readArray(const ExternalArray& where, const ArrayEncoding& encoding,
                        const std::size_t expectedValues, const char* arrayName,
                        ValueRoom& out) {
    const std::string array = std::string("the ") + arrayName + " array";
    if (where.offset < 0) {
        throw ReadError(array + " gives no external offset (IMS:1000102) into the .ibd file");
    }
    if (where.encodedLength < 0) {
        throw ReadError(array + " gives no external encoded length (IMS:1000104)");
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(where.offset);
    const std::uint64_t length = static_cast<std::uint64_t>(where.encodedLength);
    if (offset > size_) {
        throw ReadError(array + "'s external offset " + std::to_string(offset) +
                        " lies beyond the end of the .ibd file " + name_ + " (" +
                        std::to_string(size_) + " bytes)");
    }
    if (length > size_ - offset) {
        throw ReadError(array + "'s external encoded length " + std::to_string(length) +
                        " at offset " + std::to_string(offset) +
                        " runs beyond the end of the .ibd file " + name_ + " (" +
                        std::to_string(size_) + " bytes)");
    }
    if (length == 0 && (expectedValues == 0 || expectedValues == unknownValueCount)) {
        out.reserve(0);
        return;
    }
    // Plain floats of the declared count, which the file holds, are read
    // straight into their room.
    const std::size_t size = static_cast<std::size_t>(encoding.precision / 8);
    const bool plain = encoding.compression == ArrayEncoding::Compression::none &&
                       encoding.numpress == ArrayEncoding::Numpress::none &&
                       (size == 4 || size == 8) && expectedValues != unknownValueCount;
    if (plain && expectedValues <= length / size && expectedValues * size == length) {
        double* const values = out.reserve(expectedValues);
        readBytesInto(offset, static_cast<std::size_t>(length), values);
        convertInPlace(values, expectedValues, encoding);
        return;
    }
    readBytes(offset, static_cast<std::size_t>(length));
    std::string error;
    if (!decodeArrayBytes(bytes_.data(), bytes_.size(), encoding, expectedValues, out,
                          error, buffers_)) {
        throw ReadError(array + " " + error);
    }
}

}  // namespace reader
}  // namespace quelvarine

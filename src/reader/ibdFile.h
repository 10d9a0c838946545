// imzML: the spectra's arrays live in the binary .ibd file beside the XML,
// each at an offset and of a length that the XML declares. The file is
// untrusted like the XML: every declared offset and length is checked
// against its size before anything is allocated or read.
#ifndef QUELVARINE_READER_IBD_FILE_H
#define QUELVARINE_READER_IBD_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decodeArray.h"
#include "spectrumRecord.h"

namespace quelvarine {
namespace reader {

// Where an array's bytes lie in the .ibd, as its cvParams declare them;
// a negative value is one the XML does not give.
struct ExternalArray {
    long long offset = -1;
    long long encodedLength = -1;
};

class IbdFile {
public:
    // Throws ReadError when the file cannot be opened or sized, or is no
    // regular file (regularFile.h).
    explicit IbdFile(const std::string& path);
    ~IbdFile();
    IbdFile(const IbdFile&) = delete;
    IbdFile& operator=(const IbdFile&) = delete;

    // The .ibd starts with the 16 bytes of the UUID that its imzML declares
    // (32 hex digits, with or without dashes and braces); a mismatch means
    // the .ibd beside the file belongs to another run. A declaration that
    // is not 32 hex digits is left unchecked, as no bytes can be told from it.
    void checkUuid(const char* declared);

    // Decodes the array at `where` into `out`; throws ReadError naming the
    // array ("the m/z array's external offset 900 lies beyond ...").
    void readArray(const ExternalArray& where, const ArrayEncoding& encoding,
                   std::size_t expectedValues, const char* arrayName,
                   ValueRoom& out);

private:
    void readBytes(std::uint64_t offset, std::size_t length);
    void readBytesInto(std::uint64_t offset, std::size_t length, void* out);

    std::string name_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::vector<unsigned char> bytes_;
    DecodeBuffers buffers_;
};

// The .ibd beside an imzML file (plain or .gz): the same name with the
// extension .ibd in the case of the imzML's own extension, or in the other
// case when only that exists. Empty when `path` is not an imzML file name.
std::string ibdPathOf(const std::string& path);

// A pixel size as the file gives it, in micrometres. One that is given but
// is no finite decimal has `given` set and a NaN value, so that R can tell
// it from one the file leaves out and say so.
struct PixelSize {
    bool given = false;
    double micrometres = absentDouble;
};

// What an imaging run declares once for all its pixels: their size.
struct ImagingRun {
    explicit ImagingRun(const std::string& ibdPath) : ibd(ibdPath) {}
    IbdFile ibd;
    PixelSize pixelSizeX;
    PixelSize pixelSizeY;
    // A pixel without a size of its own in y is square.
    const PixelSize& pixelHeight() const {
        return pixelSizeY.given ? pixelSizeY : pixelSizeX;
    }
};

}  // namespace reader
}  // namespace quelvarine

#endif

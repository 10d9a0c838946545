#include "spectrumReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "xmlValues.h"

namespace quelvarine {
namespace reader {

namespace {

// The deepest path mzML uses is about ten elements and mzXML adds one per
// nested MSn scan; the bound keeps the handlers' stacks small while leaving
// room for any real file.
constexpr int maxElementDepth = 64;

// Bytes read and parsed per step. The push parser parses all of a buffer
// before it returns, so the spectra of one buffer beyond a chunk's end
// wait for the next chunk: the buffer is kept modest beside any chunk,
// and large enough that the calls into zlib and libxml2 cost little a byte.
constexpr int readBufferBytes = 1 << 16;
constexpr unsigned gzipBufferBytes = 1u << 17;

// The bytes that tell libxml2 a file's encoding (a byte-order mark or the
// start of "<?xml") before it parses anything.
constexpr int encodingProbeBytes = 4;

// A message of libxml2 may quote a name of any length from the file.
constexpr std::size_t shownMessageCharacters = 200;

// Entities are never substituted (no XML_PARSE_NOENT), no DTD is loaded
// (no XML_PARSE_DTDLOAD, and no external-subset callback) and nothing is
// fetched from the network. XML_PARSE_HUGE is left off: libxml2's limits on
// one name (50,000 bytes) and one attribute value or lookahead (10 MB) stay,
// while character data, a spectrum's arrays, streams through in pieces.
constexpr int parserOptions = XML_PARSE_NONET;

#if LIBXML_VERSION >= 21200
using ParserErrorPointer = const xmlError*;
#else
using ParserErrorPointer = xmlError*;
#endif

void startCallback(void* reader, const xmlChar* name, const xmlChar*, const xmlChar*, int,
                   const xmlChar**, const int attributeCount, int,
                   const xmlChar** attributes) {
    static_cast<SpectrumReader*>(reader)->onStart(reinterpret_cast<const char*>(name),
                                                  attributeCount, attributes);
}

void endCallback(void* reader, const xmlChar* name, const xmlChar*, const xmlChar*) {
    static_cast<SpectrumReader*>(reader)->onEnd(reinterpret_cast<const char*>(name));
}

void charactersCallback(void* reader, const xmlChar* text, const int length) {
    static_cast<SpectrumReader*>(reader)->onCharacters(reinterpret_cast<const char*>(text),
                                                       length);
}

void entityDeclarationCallback(void* reader, const xmlChar* name, int, const xmlChar*,
                               const xmlChar*, xmlChar*) {
    static_cast<SpectrumReader*>(reader)->onEntityDeclaration(
        reinterpret_cast<const char*>(name));
}

void parserErrorCallback(void* reader, ParserErrorPointer error) {
    if (error != nullptr) static_cast<SpectrumReader*>(reader)->onParserError(*error);
}

// The callbacks that the reader listens to. The handlers take character
// data alike whether it is text, whitespace or a CDATA section. The
// structured error callback keeps libxml2 from printing, and needs none of
// its global error functions.
xmlSAXHandler readerCallbacks() {
    xmlSAXHandler callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.initialized = XML_SAX2_MAGIC;
    callbacks.startElementNs = startCallback;
    callbacks.endElementNs = endCallback;
    callbacks.characters = charactersCallback;
    callbacks.ignorableWhitespace = charactersCallback;
    callbacks.cdataBlock = charactersCallback;
    callbacks.entityDecl = entityDeclarationCallback;
    callbacks.serror = parserErrorCallback;
    return callbacks;
}

// libxml2's message on one line, without its final newline, bounded.
std::string shownMessage(const char* message) {
    std::string shown = message == nullptr ? "an unknown XML error" : message;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
    for (char& c : shown) {
        if (c == '\n') c = ' ';
    }
    if (shown.size() > shownMessageCharacters) shown.resize(shownMessageCharacters);
    return shown;
}

}  // namespace

void decodeInto(const std::string& base64, const ArrayEncoding& encoding,
                const std::size_t expectedValues, const char* arrayName,
                ValueRoom& out, DecodeBuffers& buffers) {
    // An array declared empty may hold no text at all, which is no base64
    // and no zlib stream.
    if (expectedValues == 0 &&
        base64.find_first_not_of(" \t\r\n") == std::string::npos) {
        out.reserve(0);
        return;
    }
    std::string error;
    if (!decodeArray(base64.data(), base64.size(), encoding, expectedValues,
                     out, error, buffers)) {
        throw ReadError(std::string("the ") + arrayName + " array " + error);
    }
}

ReadError textBeyondDeclaration(const char* arrayName, const ArrayEncoding& encoding,
                                const std::size_t expectedValues, const std::size_t limit) {
    const bool zlib = encoding.compression == ArrayEncoding::Compression::zlib;
    return ReadError(std::string("the ") + arrayName + " array declares " +
                     std::to_string(expectedValues) + " values but holds more than the " +
                     std::to_string(limit) + " base64 characters that they take" +
                     (zlib ? " compressed" : ""));
}

SpectrumReader::SpectrumReader(const std::string& path, const ReadOptions& options,
                               PeakStore& store)
    : options_(options), store_(store) {
    const std::string ibdPath = ibdPathOf(path);
    if (!ibdPath.empty()) imaging_.reset(new ImagingRun(ibdPath));
    errno = 0;
    file_ = gzopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        throw ReadError(std::string("cannot be opened: ") +
                        (errno != 0 ? std::strerror(errno) : "out of memory"));
    }
    gzbuffer(file_, gzipBufferBytes);
    try {
        readBuffer_.resize(readBufferBytes);
    } catch (...) {
        gzclose(file_);
        throw;
    }
}

SpectrumReader::~SpectrumReader() {
    if (parser_ != nullptr) xmlFreeParserCtxt(parser_);
    gzclose(file_);
}

void SpectrumReader::startParser(const char* head, const int length) {
    xmlSAXHandler callbacks = readerCallbacks();
    parser_ = xmlCreatePushParserCtxt(&callbacks, this, head, length, nullptr);
    if (parser_ == nullptr) throw std::bad_alloc();
    xmlCtxtUseOptions(parser_, parserOptions);
}

std::string SpectrumReader::where() const {
    const SpectrumRecord* spectrum = handler_ ? handler_->openSpectrum() : nullptr;
    if (spectrum == nullptr) return std::string();
    return "spectrum " + std::to_string(spectrum->index) + " (" + spectrum->id + "): ";
}

void SpectrumReader::fail(const std::string& message) noexcept {
    try {
        error_ = message;
    } catch (...) {
        error_.clear();
    }
    if (error_.empty()) error_ = "out of memory";
    xmlStopParser(parser_);
}

void SpectrumReader::failFromHandler() noexcept {
    try {
        throw;
    } catch (const ReadError& error) {
        try {
            fail(where() + error.what());
        } catch (...) {
            fail("out of memory");
        }
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    } catch (...) {
        fail("an unexpected error");
    }
}

void SpectrumReader::collectAttributes(const int attributeCount,
                                       const xmlChar** attributes) {
    attributeText_.clear();
    attributePointers_.clear();
    std::vector<std::size_t>& offsets = attributeOffsets_;
    offsets.clear();
    // libxml2 gives a value as a range of its buffer, not ended by a NUL.
    for (int i = 0; i < attributeCount; ++i) {
        const char* const* attribute = reinterpret_cast<const char* const*>(attributes + 5 * i);
        offsets.push_back(attributeText_.size());
        attributeText_.append(attribute[0]);
        attributeText_ += '\0';
        offsets.push_back(attributeText_.size());
        appendAttributeValue(attribute[3], static_cast<std::size_t>(attribute[4] - attribute[3]),
                             attributeText_);
        attributeText_ += '\0';
    }
    // The text is complete, so its pointers no longer move.
    for (const std::size_t offset : offsets) {
        attributePointers_.push_back(attributeText_.data() + offset);
    }
    attributePointers_.push_back(nullptr);
}

void SpectrumReader::startElement(const char* local, const int attributeCount,
                                  const xmlChar** attributes) {
    if (++depth_ > maxElementDepth) {
        throw ReadError("elements nest deeper than " + std::to_string(maxElementDepth) +
                        " levels");
    }
    if (!handler_) {
        if (std::strcmp(local, "mzML") == 0 || std::strcmp(local, "indexedmzML") == 0) {
            handler_ = makeMzmlHandler(options_, *this, imaging_.get(), decodingStore());
        } else if (std::strcmp(local, "mzXML") == 0) {
            if (imaging_) {
                throw ReadError("is named as imzML but holds mzXML; imzML is mzML whose arrays "
                                "are in the .ibd file");
            }
            handler_ = makeMzxmlHandler(options_, *this, decodingStore());
        } else {
            throw ReadError(std::string("is neither mzML nor mzXML: its root element is <") +
                            std::string(local, strnlen(local, 40)) + ">");
        }
    }
    collectAttributes(attributeCount, attributes);
    handler_->startElement(local, attributePointers_.data());
}

void SpectrumReader::onStart(const char* name, const int attributeCount,
                             const xmlChar** attributes) noexcept {
    if (!error_.empty()) return;
    try {
        startElement(name, attributeCount, attributes);
    } catch (...) {
        failFromHandler();
    }
}

void SpectrumReader::onEnd(const char* name) noexcept {
    if (!error_.empty()) return;
    if (--depth_ == 0) rootClosed_ = true;
    try {
        handler_->endElement(name);
    } catch (...) {
        failFromHandler();
    }
}

void SpectrumReader::onCharacters(const char* text, const int length) noexcept {
    if (!error_.empty() || !handler_) return;
    try {
        handler_->characters(text, length);
    } catch (...) {
        failFromHandler();
    }
}

void SpectrumReader::onEntityDeclaration(const char* name) noexcept {
    if (!error_.empty()) return;
    try {
        fail(where() + "declares the entity \"" + std::string(name, strnlen(name, 40)) +
             "\"; files with entity declarations are refused");
    } catch (...) {
        fail("out of memory");
    }
}

void SpectrumReader::onParserError(const xmlError& error) noexcept {
    // Namespace errors are not the file's structure: a prefix that is
    // never declared still names its element, as it did without namespaces.
    if (error.level < XML_ERR_ERROR || error.domain == XML_FROM_NAMESPACE ||
        !parserError_.empty()) {
        return;
    }
    try {
        parserError_ = "line " + std::to_string(error.line) + ": " + shownMessage(error.message);
    } catch (...) {
        parserError_ = "out of memory";
    }
    // An error that libxml2 would read past still ends the reading.
    xmlStopParser(parser_);
}

void SpectrumReader::noteRetentionTime(const double rt) {
    if (std::isnan(rt)) return;
    if (std::isnan(earliestRt_) || rt < earliestRt_) earliestRt_ = rt;
    if (std::isnan(latestRt_) || rt > latestRt_) latestRt_ = rt;
}

PeakStore& SpectrumReader::decodingStore() {
    if (options_.keptMz.keepsAll) return store_;
    return scratch_;
}

void SpectrumReader::keepWindowPeaks(SpectrumRecord& spectrum) {
    PeakMatrix& decoded = spectrum.peaks;
    const std::size_t kept = keepPeaksInWindows(decoded.mz(), decoded.intensity(),
                                                decoded.rows(), options_.keptMz);
    PeakMatrix peaks = store_.allocate(kept);
    std::copy(decoded.mz(), decoded.mz() + kept, peaks.mz());
    std::copy(decoded.intensity(), decoded.intensity() + kept, peaks.intensity());
    spectrum.peaks = std::move(peaks);
}

void SpectrumReader::accept(SpectrumRecord& spectrum) {
    // A spectrum without arrays has no peaks.
    if (!spectrum.peaks.held()) spectrum.peaks = decodingStore().allocate(0);
    summarisePeaks(spectrum);
    // A chunk is counted in the peaks decoded, so that its spectra are as
    // many whichever peaks are kept.
    peaksInOpenChunk_ += static_cast<double>(spectrum.peaks.rows());
    if (!options_.keptMz.keepsAll) keepWindowPeaks(spectrum);
    ready_.push_back(std::move(spectrum));
    ++spectraInOpenChunk_;
    // Spectra without peaks cost their records and rows all the same.
    if (peaksInOpenChunk_ >= options_.chunkPeaks ||
        static_cast<double>(spectraInOpenChunk_) >= options_.chunkSpectra) {
        chunkEnds_.push_back(spectraInOpenChunk_);
        peaksInOpenChunk_ = 0;
        spectraInOpenChunk_ = 0;
    }
}

void SpectrumReader::feed() {
    const int got = gzread(file_, readBuffer_.data(), readBufferBytes);
    int code = Z_OK;
    const char* message = gzerror(file_, &code);
    if (code == Z_BUF_ERROR) {
        throw ReadError(where() + "the gzip stream ends early (the file is truncated)");
    }
    if (got < 0 || code != Z_OK) {
        throw ReadError(where() + "the file cannot be read: " + message);
    }
    const bool last = got == 0;
    const char* bytes = readBuffer_.data();
    int length = got;
    if (parser_ == nullptr) {
        const int head = length < encodingProbeBytes ? length : encodingProbeBytes;
        startParser(bytes, head);
        bytes += head;
        length -= head;
    }
    const int result = xmlParseChunk(parser_, length > 0 ? bytes : nullptr, length, last ? 1 : 0);
    if (!error_.empty()) return;
    if (result != 0 && parserError_.empty()) parserError_ = "an unknown XML error";
    if (!parserError_.empty()) {
        // Before its end, libxml2 waits for the bytes that it lacks; once
        // the file ends with the root element open, whatever it reports
        // stems from the missing rest.
        if (last && !rootClosed_) {
            throw ReadError(where() + "the file ends before its XML is complete (" +
                            parserError_ + "); it is empty or truncated");
        }
        throw ReadError(where() + "the file is not well-formed XML (" + parserError_ + ")");
    }
    if (last) finished_ = true;
}

bool SpectrumReader::nextChunk() {
    chunk_.clear();
    try {
        while (chunkEnds_.empty() && !finished_ && error_.empty()) feed();
    } catch (const ReadError& error) {
        error_ = error.what();
    } catch (const std::bad_alloc&) {
        error_ = where() + "out of memory";
    }
    if (chunkEnds_.empty() && !error_.empty()) throw ReadError(error_);
    std::size_t count = ready_.size();
    if (!chunkEnds_.empty()) {
        count = chunkEnds_.front();
        chunkEnds_.erase(chunkEnds_.begin());
    } else {
        peaksInOpenChunk_ = 0;
        spectraInOpenChunk_ = 0;
    }
    if (count == 0) return false;
    chunk_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) chunk_.push_back(std::move(ready_[i]));
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

}  // namespace reader
}  // namespace quelvarine

#include "spectrumReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "regularFile.h"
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

// How often the owner is asked whether the reading goes on: often enough
// that an interrupt ends it at once, seldom beside the work between (a
// buffer takes well under a millisecond to read and parse).
constexpr std::chrono::milliseconds interruptInterval(5);

// What the reader says once its owner has stopped it.
const char* const stoppedMessage = "the reading was stopped before the end of the file";

// A message of libxml2 may quote a name of any length from the file.
constexpr std::size_t shownMessageCharacters = 200;

// A spectrum's id is named in messages up to this length, so that the
// fault after it is never cut from R's message of 999 characters.
constexpr std::size_t shownIdCharacters = 80;

// The first bytes of a file named when it is not XML.
constexpr std::size_t shownStartBytes = 8;

// Entities are never substituted (no XML_PARSE_NOENT), no DTD is loaded
// (no XML_PARSE_DTDLOAD, and no external-subset callback), no attribute is
// defaulted from one (no XML_PARSE_DTDATTR; libxml2 still defaults those
// that an internal subset declares, so such a subset is refused) and
// nothing is fetched from the network. XML_PARSE_HUGE is left off:
// libxml2's limits on one name (50,000 bytes) and one attribute value or
// lookahead (10 MB) stay, while character data, a spectrum's arrays,
// streams through in pieces.
constexpr int parserOptions = XML_PARSE_NONET;

#if LIBXML_VERSION >= 21200
using ParserErrorPointer = const xmlError*;
#else
using ParserErrorPointer = xmlError*;
#endif

// libxml2 puts the attributes defaulted from a DTD last; none is taken.
void startCallback(void* reader, const xmlChar* name, const xmlChar*, const xmlChar*, int,
                   const xmlChar**, const int attributeCount, const int defaultedCount,
                   const xmlChar** attributes) {
    static_cast<SpectrumReader*>(reader)->onStart(reinterpret_cast<const char*>(name),
                                                  attributeCount - defaultedCount,
                                                  attributes);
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

// libxml2 hands the callback the declaration's list of values to own.
void attributeDeclarationCallback(void* reader, const xmlChar* element, const xmlChar* name,
                                  int, int, const xmlChar*, xmlEnumerationPtr values) {
    if (values != nullptr) xmlFreeEnumeration(values);
    static_cast<SpectrumReader*>(reader)->onAttributeDeclaration(
        reinterpret_cast<const char*>(element), reinterpret_cast<const char*>(name));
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
    callbacks.attributeDecl = attributeDeclarationCallback;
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

std::string hexBytes(const unsigned char* bytes, const std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) shown += ' ';
        shown += digits[bytes[i] >> 4];
        shown += digits[bytes[i] & 0xF];
    }
    return shown;
}

// A first byte of an XML document, after any whitespace: "<", a UTF-8 or
// UTF-16 byte-order mark, or the zero byte of UTF-16 or UTF-32.
bool startsXml(const unsigned char first) {
    return first == '<' || first == 0xEF || first == 0xFE || first == 0xFF || first == 0;
}

// The two bytes of a zlib header: deflate, and a check that divides by 31.
bool startsZlib(const unsigned char* bytes, const std::size_t count) {
    return count >= 2 && (bytes[0] & 0x0F) == 8 && (bytes[0] >> 4) <= 7 &&
           ((bytes[0] << 8) | bytes[1]) % 31 == 0;
}

// Up to shownIdCharacters of `id`, cut before a UTF-8 continuation byte.
std::string shownId(const std::string& id) {
    if (id.size() <= shownIdCharacters) return id;
    std::size_t cut = shownIdCharacters;
    while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
    return id.substr(0, cut) + "...";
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
                               PeakStore& store, InterruptCheck& interrupts)
    : options_(options), store_(store), interrupts_(interrupts) {
    const int descriptor = openRegularFile(path);
    try {
        const std::string ibdPath = ibdPathOf(path);
        if (!ibdPath.empty()) imaging_.reset(new ImagingRun(ibdPath));
    } catch (...) {
        closeDescriptor(descriptor);
        throw;
    }
    errno = 0;
    file_ = gzdopen(descriptor, "rb");
    if (file_ == nullptr) {
        closeDescriptor(descriptor);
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
    // libxml2 makes a document of its own to keep a declared entity in,
    // which the parser's context does not free.
    if (parser_ != nullptr && parser_->myDoc != nullptr) xmlFreeDoc(parser_->myDoc);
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
    return "spectrum " + std::to_string(spectrum->index) + " (" + shownId(spectrum->id) + "): ";
}

// The reading ends; what stopped it is the owner's to report.
void SpectrumReader::noteStopped() noexcept {
    if (!error_.empty()) return;
    try {
        fail(stoppedMessage);
    } catch (...) {
        fail("stopped");
    }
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

// An exception of the owner's is kept for feed() to throw again; the
// others are the file's, or memory's, and end the reading with a message.
void SpectrumReader::failFromHandler() noexcept {
    try {
        throw;
    } catch (const ReadingStopped&) {
        stopped_ = std::current_exception();
        noteStopped();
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

void SpectrumReader::onAttributeDeclaration(const char* element, const char* name) noexcept {
    if (!error_.empty()) return;
    try {
        fail("the file's DTD declares the attribute \"" + std::string(name, strnlen(name, 40)) +
             "\" of <" + std::string(element, strnlen(element, 40)) +
             ">; files whose DTD declares attributes are refused, as its defaults would "
             "change what the file says");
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
    parserErrorCode_ = error.code;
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

void SpectrumReader::checkInterruptsOnClock() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now - lastInterruptCheck_ < interruptInterval) return;
    lastInterruptCheck_ = now;
    interrupts_.check();
}

void SpectrumReader::accept(SpectrumRecord& spectrum) {
    // One buffer of XML may hold many spectra, each of which an imzML file
    // reads from its .ibd.
    checkInterruptsOnClock();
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

std::string SpectrumReader::endedEarly() const {
    const std::string ends = "the file ends before its XML is complete";
    // At the file's end, libxml2 says that the document is empty or has
    // content beyond its end, where what it lacks is its elements' ends.
    if (parserErrorCode_ != XML_ERR_DOCUMENT_END && parserErrorCode_ != XML_ERR_DOCUMENT_EMPTY) {
        return ends + " (" + parserError_ + "); it is truncated";
    }
    if (depth_ == 0) return ends + ": it has no root element (it is blank or truncated)";
    return ends + ": " + std::to_string(depth_) +
           (depth_ == 1 ? " element is" : " elements are") + " never closed (it is truncated)";
}

void SpectrumReader::checkStart(const char* bytes, const std::size_t length) const {
    if (length == 0) throw ReadError("the file is empty");
    const unsigned char* const start = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t first = 0;
    while (first < length && (bytes[first] == ' ' || bytes[first] == '\t' ||
                              bytes[first] == '\r' || bytes[first] == '\n')) {
        ++first;
    }
    // A first buffer of whitespace alone is left to the parser.
    if (first == length || startsXml(start[first])) return;
    const std::string shown =
        hexBytes(start, length < shownStartBytes ? length : shownStartBytes);
    if (gzdirect(file_) == 0) {
        throw ReadError("the file is gzip-compressed, but what it holds is not XML (its "
                        "first bytes are " + shown + ")");
    }
    if (startsZlib(start, length)) {
        throw ReadError("the file is a zlib stream, not gzip (its first bytes are " + shown +
                        "); only gzip-compressed files are read");
    }
    throw ReadError("the file is neither XML nor gzip-compressed (its first bytes are " +
                    shown + ")");
}

void SpectrumReader::feed() {
    checkInterruptsOnClock();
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
        checkStart(bytes, static_cast<std::size_t>(length));
        const int head = length < encodingProbeBytes ? length : encodingProbeBytes;
        startParser(bytes, head);
        bytes += head;
        length -= head;
    }
    const int result = xmlParseChunk(parser_, length > 0 ? bytes : nullptr, length, last ? 1 : 0);
    if (stopped_) {
        const std::exception_ptr stopped = stopped_;
        stopped_ = nullptr;
        std::rethrow_exception(stopped);
    }
    if (!error_.empty()) return;
    if (result != 0 && parserError_.empty()) parserError_ = "an unknown XML error";
    if (!parserError_.empty()) {
        // Before its end, libxml2 waits for the bytes that it lacks; once
        // the file ends with the root element open, whatever it reports
        // stems from the missing rest.
        if (last && !rootClosed_) throw ReadError(where() + endedEarly());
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
    } catch (const ReadingStopped&) {
        noteStopped();
        throw;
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

#include "spectrumReader.h"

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

// Bytes read and parsed per step: large enough that the calls into zlib
// and expat cost little per byte, small beside any chunk of spectra.
constexpr int readBufferBytes = 1 << 18;
constexpr unsigned gzipBufferBytes = 1u << 17;

void XMLCALL startCallback(void* reader, const XML_Char* name,
                           const XML_Char** attributes) {
    static_cast<SpectrumReader*>(reader)->onStart(name, attributes);
}

void XMLCALL endCallback(void* reader, const XML_Char* name) {
    static_cast<SpectrumReader*>(reader)->onEnd(name);
}

void XMLCALL charactersCallback(void* reader, const XML_Char* text, int length) {
    static_cast<SpectrumReader*>(reader)->onCharacters(text, length);
}

void XMLCALL entityDeclarationCallback(void* reader, const XML_Char* name, int,
                                       const XML_Char*, int, const XML_Char*,
                                       const XML_Char*, const XML_Char*,
                                       const XML_Char*) {
    static_cast<SpectrumReader*>(reader)->onEntityDeclaration(name);
}

bool endsWithFinalBuffer(const XML_Error code) {
    return code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
           code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION;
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
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) {
        gzclose(file_);
        throw ReadError("cannot be read: out of memory");
    }
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, startCallback, endCallback);
    XML_SetCharacterDataHandler(parser_, charactersCallback);
    // Entities are never expanded: a file that declares one is refused
    // before its first use, and no external subset is ever read.
    XML_SetEntityDeclHandler(parser_, entityDeclarationCallback);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

SpectrumReader::~SpectrumReader() {
    XML_ParserFree(parser_);
    gzclose(file_);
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
    XML_StopParser(parser_, XML_FALSE);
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

void SpectrumReader::startElement(const char* name, const char** attributes) {
    if (++depth_ > maxElementDepth) {
        throw ReadError("elements nest deeper than " + std::to_string(maxElementDepth) +
                        " levels");
    }
    const char* local = localName(name);
    if (!handler_) {
        if (std::strcmp(local, "mzML") == 0 || std::strcmp(local, "indexedmzML") == 0) {
            handler_ = makeMzmlHandler(options_, *this, imaging_.get(), store_);
        } else if (std::strcmp(local, "mzXML") == 0) {
            if (imaging_) {
                throw ReadError("is named as imzML but holds mzXML; imzML is mzML whose arrays "
                                "are in the .ibd file");
            }
            handler_ = makeMzxmlHandler(options_, *this, store_);
        } else {
            throw ReadError(std::string("is neither mzML nor mzXML: its root element is <") +
                            std::string(local, strnlen(local, 40)) + ">");
        }
    }
    handler_->startElement(local, attributes);
}

void SpectrumReader::onStart(const char* name, const char** attributes) noexcept {
    if (!error_.empty()) return;
    try {
        startElement(name, attributes);
    } catch (...) {
        failFromHandler();
    }
}

void SpectrumReader::onEnd(const char* name) noexcept {
    if (!error_.empty()) return;
    --depth_;
    try {
        handler_->endElement(localName(name));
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

void SpectrumReader::noteRetentionTime(const double rt) {
    if (std::isnan(rt)) return;
    if (std::isnan(earliestRt_) || rt < earliestRt_) earliestRt_ = rt;
    if (std::isnan(latestRt_) || rt > latestRt_) latestRt_ = rt;
}

void SpectrumReader::accept(SpectrumRecord& spectrum) {
    // A spectrum without arrays has no peaks.
    if (!spectrum.peaks.held()) spectrum.peaks = store_.allocate(0);
    summarisePeaks(spectrum);
    peaksInOpenChunk_ += static_cast<double>(spectrum.peaks.rows());
    ready_.push_back(std::move(spectrum));
    ++spectraInOpenChunk_;
    if (peaksInOpenChunk_ >= options_.chunkPeaks) {
        chunkEnds_.push_back(spectraInOpenChunk_);
        peaksInOpenChunk_ = 0;
        spectraInOpenChunk_ = 0;
        XML_ParsingStatus status;
        XML_GetParsingStatus(parser_, &status);
        if (status.parsing == XML_PARSING) XML_StopParser(parser_, XML_TRUE);
    }
}

void SpectrumReader::feed() {
    XML_ParsingStatus status;
    XML_GetParsingStatus(parser_, &status);
    if (status.parsing == XML_FINISHED) {
        finished_ = true;
        return;
    }
    XML_Status result = XML_STATUS_OK;
    bool last = false;
    if (status.parsing == XML_SUSPENDED) {
        result = XML_ResumeParser(parser_);
    } else {
        void* buffer = XML_GetBuffer(parser_, readBufferBytes);
        if (buffer == nullptr) throw ReadError(where() + "out of memory");
        const int got = gzread(file_, buffer, readBufferBytes);
        int code = Z_OK;
        const char* message = gzerror(file_, &code);
        if (code == Z_BUF_ERROR) {
            throw ReadError(where() + "the gzip stream ends early (the file is truncated)");
        }
        if (got < 0 || code != Z_OK) {
            throw ReadError(where() + "the file cannot be read: " + message);
        }
        last = got == 0;
        result = XML_ParseBuffer(parser_, got, last ? XML_TRUE : XML_FALSE);
    }
    if (!error_.empty()) throw ReadError(error_);
    if (result == XML_STATUS_ERROR) {
        const XML_Error code = XML_GetErrorCode(parser_);
        const std::string detail =
            "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
            XML_ErrorString(code);
        if (last && endsWithFinalBuffer(code)) {
            throw ReadError(where() + "the file ends before its XML is complete (" +
                            detail + "); it is empty or truncated");
        }
        throw ReadError(where() + "the file is not well-formed XML (" + detail + ")");
    }
    if (last && result == XML_STATUS_OK) finished_ = true;
}

bool SpectrumReader::nextChunk() {
    if (!error_.empty()) throw ReadError(error_);
    chunk_.clear();
    try {
        while (chunkEnds_.empty() && !finished_) feed();
    } catch (const ReadError& error) {
        error_ = error.what();
        throw;
    } catch (const std::bad_alloc&) {
        error_ = where() + "out of memory";
        throw ReadError(error_);
    }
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

// mzXML 2.x and 3.x. A scan's attributes carry everything the filters ask
// about, so they are decided at its start tag. Scans nest (an MS2 scan
// inside its MS1 scan) with their peaks before the nested scans, so a scan
// is complete, and handed on in file order, once a nested scan starts or it
// ends, whichever comes first.

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "formatHandler.h"
#include "xmlValues.h"

namespace quelvarine {
namespace reader {

namespace {

// A scan's text and values up to this size stay allocated for the next
// scan; larger ones are freed after use.
constexpr std::size_t keptBytes = std::size_t(1) << 20;

bool is(const char* name, const char* wanted) {
    return std::strcmp(name, wanted) == 0;
}

// The 40-byte cut bounds how much of an attribute or element name ends up in an error message or
// scan id: a text of 60 characters contributes its first 40.
std::string shown(const char* text) {
    return std::string(text, strnlen(text, 40));
}

// The match is exact and case-sensitive, so "True", a padded " 1" or an empty flag throws instead
// of passing as absent.
Representation representationOf(const char* flag) {
    if (is(flag, "1") || is(flag, "true")) return Representation::centroid;
    if (is(flag, "0") || is(flag, "false")) return Representation::profile;
    throw ReadError("the centroided flag is neither 0 nor 1: \"" + shown(flag) + "\"");
}

// State of one open scan. keep is the filters' verdict from the start tag, handedOn goes from
// false to true once, and peaksCount stays at unknownValueCount when the attribute is missing,
// which is distinct from a declared 0.
struct ScanState {
    SpectrumRecord record;
    bool keep = false;
    bool handedOn = false;
    bool hasPeaks = false;
    std::size_t peaksCount = unknownValueCount;
};

// Keeps the open scans as a stack whose last entry is the innermost one, and the text and peaks
// read apply to that entry. Start tags set collecting_, characters() appends while it is set, and
// end tags turn the gathered text into record fields before handOn passes the record to the sink.
class MzxmlHandler : public FormatHandler {
public:
    MzxmlHandler(const ReadOptions& options, SpectrumSink& sink, PeakStore& store)
        : options_(options), sink_(sink), store_(store) {}

    void startElement(const char* name, const char** attributes) override {
        // A scan may hold scans, but <peaks> and <precursorMz> hold text
        // alone: a scan inside them would be read into the scan around it.
        if (textElement_ != nullptr) {
            throw ReadError("has an element <" + shown(name) + "> inside its <" +
                            textElement_ + ">, which holds text alone");
        }
        if (is(name, "dataProcessing")) {
            const char* centroided = findAttribute(attributes, "centroided");
            // This becomes the default for scans opened afterwards; a centroided attribute on a
            // scan itself overrides it.
            if (centroided != nullptr) runRepresentation_ = representationOf(centroided);
        } else if (is(name, "scan")) {
            // The enclosing scan goes to the sink before openScan runs, which keeps file order.
            // The order also matters for memory: openScan grows scans_, which can move its
            // elements and leave earlier references dangling.
            if (!scans_.empty()) handOn(scans_.back());
            openScan(attributes);
        } else if (scans_.empty()) {
            return;
        } else if (is(name, "precursorMz")) {
            // Set before openPrecursor decides whether the text is wanted, so the ban on nested
            // elements holds for skipped elements too.
            textElement_ = "precursorMz";
            openPrecursor(attributes);
        } else if (is(name, "peaks")) {
            textElement_ = "peaks";
            openPeaks(attributes);
        }
    }

    void endElement(const char* name) override {
        // Since startElement rejects children of a text element, the first end tag after one opens
        // is its own, and clearing without comparing names is enough.
        textElement_ = nullptr;
        if (scans_.empty()) return;
        if (is(name, "scan")) {
            handOn(scans_.back());
            // The enclosing scan becomes the last entry again. It was handed on when this one
            // started, so precursors or peaks that follow in it are ignored.
            scans_.pop_back();
        } else if (collecting_ == Collecting::precursor && is(name, "precursorMz")) {
            closePrecursor();
        } else if (collecting_ == Collecting::peaks && is(name, "peaks")) {
            closePeaks();
        }
    }

    void characters(const char* text, const int length) override {
        const std::size_t size = static_cast<std::size_t>(length);
        if (collecting_ == Collecting::precursor) {
            // Text is appended, so content delivered over several calls adds up to one number or
            // array.
            precursorText_.append(text, size, "the precursorMz");
        } else if (collecting_ == Collecting::peaks && !text_.append(text, size)) {
            throw textBeyondDeclaration("m/z-int", encoding_, expectedValues_, textLimit_);
        }
    }

    // The pointer refers into scans_ and holds until the next scan opens or closes. After a kept
    // scan has been handed on, its record carries just the index and id.
    const SpectrumRecord* openSpectrum() const override {
        return scans_.empty() ? nullptr : &scans_.back().record;
    }

private:
    enum class Collecting { nothing, precursor, peaks };

    void openScan(const char** attributes) {
        scans_.emplace_back();
        ScanState& scan = scans_.back();
        SpectrumRecord& record = scan.record;
        // The index counts from 1 while the fallback id counts from 0: a first scan without num
        // gets index 1 and id "index=0".
        record.index = ++scanCount_;
        const char* num = findAttribute(attributes, "num");
        record.id = num != nullptr ? "scan=" + shown(num)
                                   : "index=" + std::to_string(scanCount_ - 1);
        // Must precede the attribute loop, which may replace it with the scan's own flag.
        record.representation = runRepresentation_;
        // The array alternates names and values and ends with a null name, hence the step of two.
        for (const char** pair = attributes; pair[0] != nullptr; pair += 2) {
            takeAttribute(scan, localName(pair[0]), pair[1]);
        }
        // Decided after the whole loop because attributes may come in any order.
        scan.keep = passesFilters(record, options_);
        if (passesLevelAndPolarity(record, options_)) {
            sink_.noteRetentionTime(record.rt);
        }
    }

    void takeAttribute(ScanState& scan, const char* name, const char* value) {
        SpectrumRecord& record = scan.record;
        if (is(name, "msLevel")) {
            record.msLevel = parseInteger(value, "the msLevel");
        } else if (is(name, "retentionTime")) {
            record.rt = parseDurationSeconds(value);
        } else if (is(name, "polarity")) {
            // An unrecognised polarity counts as absent and raises no error, unlike a bad
            // centroided flag.
            record.polarity = is(value, "+") ? Polarity::positive
                            : is(value, "-") ? Polarity::negative
                                             : Polarity::absent;
        } else if (is(name, "centroided")) {
            record.representation = representationOf(value);
        } else if (is(name, "peaksCount")) {
            const long long count = parseCount(value, "the peaksCount");
            // Two values per peak must be countable.
            if (count > std::numeric_limits<long long>::max() / 2) {
                throw ReadError("the peaksCount is too large: " + shown(value));
            }
            scan.peaksCount = static_cast<std::size_t>(count);
        }
    }

    void openPrecursor(const char** attributes) {
        ScanState& scan = scans_.back();
        // The precursor of a scan left out is read too, for the file's
        // contents; its text is bounded as any number's.
        if (scan.handedOn || scan.record.precursorMz == scan.record.precursorMz) {
            // A NaN differs from itself, so the second test is true once a precursor m/z has been
            // read: the first of several precursors wins.
            return;
        }
        const char* width = findAttribute(attributes, "windowWideness");
        windowWidth_ = width != nullptr
            ? parseDouble(width, "the precursor's windowWideness") : absentDouble;
        collecting_ = Collecting::precursor;
        precursorText_.clear();
    }

    void closePrecursor() {
        collecting_ = Collecting::nothing;
        SpectrumRecord& record = scans_.back().record;
        record.precursorMz = precursorText_.toDouble("the precursorMz");
        if (windowWidth_ == windowWidth_) {
            // The width is split evenly around the precursor: m/z 500 with a width of 2 gives 499
            // to 501. Without a width both bounds keep their initial values.
            record.isolationLower = record.precursorMz - windowWidth_ / 2;
            record.isolationUpper = record.precursorMz + windowWidth_ / 2;
        }
    }

    void openPeaks(const char** attributes) {
        ScanState& scan = scans_.back();
        // Returning before collecting_ is set makes characters() drop the text, so a filtered
        // scan's peaks are neither stored nor decoded.
        if (!scan.keep || scan.handedOn) return;
        const char* content = findAttribute(attributes, "contentType");
        if (content == nullptr) content = findAttribute(attributes, "pairOrder");
        // Arrays with another content are skipped silently, while an element that names no content
        // is taken as m/z-int pairs.
        if (content != nullptr && !is(content, "m/z-int")) return;
        if (scan.hasPeaks) throw ReadError("has two m/z-int peaks elements");
        // Starting afresh keeps a zlib setting from the previous scan from leaking into this one.
        encoding_ = ArrayEncoding();
        encoding_.bigEndian = true;
        const char* precision = findAttribute(attributes, "precision");
        encoding_.precision = precision == nullptr ? 32 : parseInteger(precision, "the peaks precision");
        if (encoding_.precision != 32 && encoding_.precision != 64) {
            // precision cannot be null here, because a missing attribute gave 32 above.
            throw ReadError("the peaks precision is neither 32 nor 64: " + shown(precision));
        }
        const char* order = findAttribute(attributes, "byteOrder");
        if (order != nullptr && !is(order, "network")) {
            throw ReadError("the peaks byteOrder is not network: \"" + shown(order) + "\"");
        }
        const char* compression = findAttribute(attributes, "compressionType");
        if (compression != nullptr && is(compression, "zlib")) {
            encoding_.compression = ArrayEncoding::Compression::zlib;
        } else if (compression != nullptr && !is(compression, "none")) {
            throw ReadError("the peaks compressionType is neither zlib nor none: \"" +
                            shown(compression) + "\"");
        }
        collecting_ = Collecting::peaks;
        // The unknown marker is passed through undoubled, as twice the marker would look like a
        // real count. A declared 250 peaks gives 500 values.
        expectedValues_ = scan.peaksCount == unknownValueCount ? unknownValueCount
                                                               : 2 * scan.peaksCount;
        // Needs the finished encoding_ and expectedValues_, so it comes after every attribute has
        // been read.
        textLimit_ = maximumBase64Characters(encoding_, expectedValues_);
        text_.start(textLimit_);
    }

    void closePeaks() {
        collecting_ = Collecting::nothing;
        ScanState& scan = scans_.back();
        VectorRoom room(values_);
        decodeInto(text_.text(), encoding_, expectedValues_, "m/z-int", room, buffers_);
        text_.release(keptBytes);
        // An odd count would leave the last m/z without an intensity, and the halving below would
        // drop it unnoticed.
        if (values_.size() % 2 != 0) {
            throw ReadError("the m/z-int array holds an odd number of values: " +
                            std::to_string(values_.size()));
        }
        const std::size_t peaks = values_.size() / 2;
        scan.record.peaks = store_.allocate(peaks);
        double* const mz = scan.record.peaks.mz();
        double* const intensity = scan.record.peaks.intensity();
        // Splits the interleaved pairs: values 100.5, 7, 200.5, 9 become m/z 100.5, 200.5 and
        // intensities 7, 9.
        for (std::size_t i = 0; i < peaks; ++i) {
            mz[i] = values_[2 * i];
            intensity[i] = values_[2 * i + 1];
        }
        // Swapping with an empty vector gives the memory back, which clear() would not do. The
        // threshold of 1 MiB equals 131072 doubles, or 65536 peaks.
        if (values_.capacity() * sizeof(double) > keptBytes) std::vector<double>().swap(values_);
        // Set for an empty array as well, so it means that the element was read, not that peaks
        // exist.
        scan.hasPeaks = true;
    }

    // May be called twice for a scan, at a nested scan's start and at its own end; the flag makes
    // the second call do nothing. Scans that fail the filters are still noted with the sink, but
    // not passed to accept.
    void handOn(ScanState& scan) {
        if (scan.handedOn) return;
        scan.handedOn = true;
        sink_.noteSpectrum(scan.record, true);
        if (!scan.keep) return;
        // Checked after the keep test because a filtered scan's peaks are never read. A scan that
        // declares 0 peaks or no count may lack the element.
        if (!scan.hasPeaks && scan.peaksCount != unknownValueCount && scan.peaksCount > 0) {
            throw ReadError("declares " + std::to_string(scan.peaksCount) +
                            " peaks but has no m/z-int peaks element");
        }
        dropPrecursorOfMs1(scan.record);
        const int index = scan.record.index;
        // Copied before accept receives the record, so the id does not depend on what the sink
        // leaves in it.
        std::string id = scan.record.id;
        sink_.accept(scan.record);
        // Kept so that an error later inside the scan still names it.
        scan.record = SpectrumRecord();
        scan.record.index = index;
        scan.record.id = std::move(id);
    }

    // The options, sink and store are held by reference and must outlive the handler.
    const ReadOptions& options_;
    SpectrumSink& sink_;
    PeakStore& store_;
    DecodeBuffers buffers_;
    Representation runRepresentation_ = Representation::absent;
    std::vector<ScanState> scans_;
    int scanCount_ = 0;
    // Differs from textElement_ in being set just for text that is wanted; a skipped element
    // leaves it at nothing, so its end tag closes nothing.
    Collecting collecting_ = Collecting::nothing;
    // The open <peaks> or <precursorMz> of a scan, nullptr outside them.
    const char* textElement_ = nullptr;
    NumberText precursorText_;
    // The base64 text of the peaks, within the characters that their
    // declared values take.
    Base64Text text_;
    std::size_t expectedValues_ = unknownValueCount;
    std::size_t textLimit_ = SIZE_MAX;
    // Belongs to the precursor being read; openPrecursor sets it again each time it starts
    // collecting, so no width carries over.
    double windowWidth_ = absentDouble;
    ArrayEncoding encoding_;
    // Holds the decoded pairs, m/z first, before they are split into the store's arrays; reused
    // between scans.
    std::vector<double> values_;
};

}  // namespace

std::unique_ptr<FormatHandler> makeMzxmlHandler(const ReadOptions& options,
                                                SpectrumSink& sink,
                                                PeakStore& store) {
    return std::unique_ptr<FormatHandler>(new MzxmlHandler(options, sink, store));
}

}  // namespace reader
}  // namespace quelvarine

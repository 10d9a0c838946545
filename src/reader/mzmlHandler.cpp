// mzML 1.1, plain or in the indexed wrapper. A spectrum's cvParams come
// before its binary arrays, so the filters are decided at the array list,
// and the base64 text of a spectrum they leave out is never kept.
// Chromatograms are skipped whole, and counted.
//
// imzML is mzML whose arrays hold no text: each declares where its bytes
// lie in the .ibd file beside it, and each spectrum (a pixel) its position.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base64.h"
#include "formatHandler.h"
#include "ibdFile.h"
#include "xmlValues.h"

namespace quelvarine {
namespace reader {

namespace {

// The elements whose cvParams the reader takes; `other` covers the rest.
enum class Element {
    // In classify, scan, precursor and selectedIon stand for the first such element of a spectrum.
    // Later ones become `other`, so their cvParams set nothing in the record.
    spectrum, scan, precursor, isolationWindow, selectedIon,
    binaryDataArray, paramGroup, scanSettings, other
};

// An array that stays `other` is passed over by startBinary and is not decoded.
enum class ArrayKind { other, mz, intensity };

// A cvParam kept for a referenceableParamGroup. It owns its strings because it is applied later,
// at each reference to the group; an absent value or unit is stored as an empty string.
struct Param {
    std::string accession;
    std::string value;
    std::string unitAccession;
};

struct ArrayState {
    ArrayEncoding encoding;
    ArrayKind kind = ArrayKind::other;
    bool precisionGiven = false;
    const char* integerType = nullptr;  // an integer encoding, which is not read
    std::size_t expectedValues = unknownValueCount;
    ExternalArray external;
    bool collecting = false;
    // The base64 characters that the declared values can take.
    std::size_t textLimit = SIZE_MAX;
};

// The room of one of a spectrum's arrays. The first array decoded sizes the
// spectrum's peak matrix; an array of another length than it goes to
// `unmatched`, so that the spectrum's end can name both lengths.
class ArrayRoom : public ValueRoom {
public:
    ArrayRoom(PeakStore& store, PeakMatrix& peaks, const bool mz,
              std::vector<double>& unmatched)
        : store_(store), peaks_(peaks), mz_(mz), unmatched_(unmatched) {}

    // With an m/z array of 100 values first, the matrix gets 100 rows and its m/z column is
    // returned. An intensity array of 100 then gets the other column, while one of 90 is written
    // to `unmatched` and count() gives 90, which closeSpectrum refuses.
    double* reserve(const std::size_t count) override {
        count_ = count;
        if (!peaks_.held()) peaks_ = store_.allocate(count);
        if (count == peaks_.rows()) {
            values_ = mz_ ? peaks_.mz() : peaks_.intensity();
        } else {
            // The vector is shared by a run's arrays, so a pointer into it holds just until the
            // next mismatched array resizes it.
            unmatched_.resize(count);
            values_ = unmatched_.data();
        }
        return values_;
    }
    std::size_t count() const { return count_; }
    const double* values() const { return values_; }

private:
    PeakStore& store_;
    PeakMatrix& peaks_;
    const bool mz_;
    std::vector<double>& unmatched_;
    std::size_t count_ = 0;
    double* values_ = nullptr;
};

// The text of arrays up to this size (a few spectra of ten thousand 64-bit
// values) stays allocated between arrays; a longer one is freed after use.
constexpr std::size_t keptTextBytes = std::size_t(1) << 20;

bool is(const char* name, const char* wanted) {
    return std::strcmp(name, wanted) == 0;
}

// The elements that each describe one thing of a spectrum, and so never
// hold another of their kind: a nested one would mix its values into the
// outer one's.
const char* const singleElements[] = {
    "spectrum", "scan", "precursor", "isolationWindow", "selectedIon",
    "binaryDataArray", "binary", "referenceableParamGroup"};
constexpr int singleElementCount = sizeof(singleElements) / sizeof(singleElements[0]);

// The place of `name` in singleElements, or -1.
int singleElementOf(const char* name) {
    for (int k = 0; k < singleElementCount; ++k) {
        if (is(name, singleElements[k])) return k;
    }
    return -1;
}

// Whatever is not m/z is called intensity, so callers must have ruled out ArrayKind::other first,
// as startBinary does.
const char* arrayName(const ArrayKind kind) {
    return kind == ArrayKind::mz ? "m/z" : "intensity";
}

class MzmlHandler : public FormatHandler {
public:
    // `imaging` is nullptr for mzML, whose arrays are base64 text.
    MzmlHandler(const ReadOptions& options, SpectrumSink& sink, ImagingRun* imaging,
                PeakStore& store)
        : options_(options), sink_(sink), imaging_(imaging), store_(store) {}

    void startElement(const char* name, const char** attributes) override {
        if (skipDepth_ > 0) {
            if (++skipDepth_ == 2 && is(name, "chromatogram")) sink_.noteChromatogram();
            return;
        }
        if (is(name, "chromatogramList")) {
            skipDepth_ = 1;
            return;
        }
        checkNesting(name);
        const Element parent = stack_.empty() ? Element::other : stack_.back();
        stack_.push_back(classify(name, parent));
        if (is(name, "cvParam")) {
            takeParam(parent, attributes);
        } else if (is(name, "referenceableParamGroupRef")) {
            applyGroup(parent, attributes);
        } else if (is(name, "referenceableParamGroup")) {
            openGroup(attributes);
        } else if (is(name, "spectrum")) {
            openSpectrum(attributes);
        } else if (inSpectrum_ && is(name, "binaryDataArrayList")) {
            decide();
        } else if (stack_.back() == Element::binaryDataArray) {
            openArray(attributes);
        } else if (parent == Element::binaryDataArray && is(name, "binary")) {
            startBinary();
        }
    }

    void endElement(const char* name) override {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return;
        }
        const Element closing = stack_.back();
        stack_.pop_back();
        const int single = singleElementOf(name);
        if (single >= 0) --openSingles_[single];
        if (closing == Element::paramGroup) {
            openGroup_ = nullptr;
        } else if (closing == Element::precursor) {
            inFirstPrecursor_ = false;
        } else if (closing == Element::spectrum) {
            closeSpectrum();
        } else if (array_.collecting && is(name, "binary")) {
            finishBinary();
        }
    }

    void characters(const char* text, const int length) override {
        if (!array_.collecting || imaging_ != nullptr) return;
        if (!text_.append(text, static_cast<std::size_t>(length))) {
            throw textBeyondDeclaration(arrayName(array_.kind), array_.encoding,
                                        array_.expectedValues, array_.textLimit);
        }
    }

    // Gives nothing between spectra, although spectrum_ still holds the last one's index and id
    // then.
    const SpectrumRecord* openSpectrum() const override {
        return inSpectrum_ ? &spectrum_ : nullptr;
    }

private:
    // A <binary> holds base64 text alone.
    void checkNesting(const char* name) {
        if (openSingles_[binaryElement_] > 0) {
            throw ReadError("has an element <" + std::string(name, strnlen(name, 40)) +
                            "> inside a <binary>, which holds text alone");
        }
        const int single = singleElementOf(name);
        if (single < 0) return;
        if (openSingles_[single] > 0) {
            const bool vowel = std::strchr("aeiou", name[0]) != nullptr;
            throw ReadError(std::string(vowel ? "has an <" : "has a <") + name +
                            "> inside another <" + name + ">, which the format does not allow");
        }
        ++openSingles_[single];
    }

    // Has side effects: it advances the per-spectrum counters and sets inFirstPrecursor_. The
    // counters are reset by openSpectrum, which runs after the spectrum's own tag has been
    // classified.
    Element classify(const char* name, const Element parent) {
        if (is(name, "referenceableParamGroup")) return Element::paramGroup;
        if (is(name, "spectrum")) return Element::spectrum;
        if (is(name, "scanSettings")) return Element::scanSettings;
        if (!inSpectrum_) return Element::other;
        if (is(name, "scan")) {
            // The first scan finds the counter at 0 and is taken, the second finds 1 and becomes
            // `other`. A spectrum combined from several scans thus keeps the first one's start
            // time.
            return scansSeen_++ == 0 ? Element::scan : Element::other;
        }
        if (is(name, "precursor")) {
            // Assigned at every precursor of the spectrum, so a second one turns the flag off for
            // its selected ions.
            inFirstPrecursor_ = precursorsSeen_++ == 0;
            return inFirstPrecursor_ ? Element::precursor : Element::other;
        }
        // Asking for the parent leaves out the windows of later precursors and those of a
        // `product` element, whose parents are classified as `other`.
        if (is(name, "isolationWindow") && parent == Element::precursor) {
            return Element::isolationWindow;
        }
        // A selectedIon's parent is its selectedIonList, which is classified as `other`, so the
        // flag and not the parent tells which precursor it belongs to.
        if (is(name, "selectedIon") && inFirstPrecursor_) {
            return selectedIonsSeen_++ == 0 ? Element::selectedIon : Element::other;
        }
        if (is(name, "binaryDataArray")) return Element::binaryDataArray;
        return Element::other;
    }

    void takeParam(const Element parent, const char** attributes) {
        const char* accession = findAttribute(attributes, "accession");
        if (accession == nullptr) return;
        const char* value = findAttribute(attributes, "value");
        const char* unit = findAttribute(attributes, "unitAccession");
        if (parent == Element::paramGroup) {
            if (openGroup_ != nullptr) addToGroup(*openGroup_, accession, value, unit);
            return;
        }
        apply(parent, accession, value ? value : "", unit ? unit : "");
    }

    // A group keeps what its references apply: the params that apply()
    // reads, each accession once, at its last place, with values cut to
    // what a number may hold (a longer one fails alike, cut). A reference
    // then costs the same whatever the group's size.
    static void addToGroup(std::vector<Param>& group, const char* accession,
                           const char* value, const char* unit) {
        if (!readsAccession(accession)) return;
        group.erase(std::remove_if(group.begin(), group.end(),
                                   [accession](const Param& param) {
                                       return param.accession == accession;
                                   }),
                    group.end());
        group.push_back(Param{accession, keptValue(value), keptValue(unit)});
    }

    static std::string keptValue(const char* value) {
        if (value == nullptr) return std::string();
        return std::string(value, strnlen(value, maximumNumberCharacters + 1));
    }

    // Every accession that apply() acts on.
    static bool readsAccession(const char* accession) {
        static const char* const read[] = {
            "IMS:1000080", "MS:1000827", "MS:1000828", "MS:1000829", "MS:1000744",
            "MS:1000511", "MS:1000130", "MS:1000129", "MS:1000127", "MS:1000128",
            "MS:1000016", "IMS:1000050", "IMS:1000051", "IMS:1000052", "IMS:1000046",
            "IMS:1000047", "MS:1000576", "MS:1000574", "MS:1002312", "MS:1002313",
            "MS:1002314", "MS:1002746", "MS:1002747", "MS:1002748", "MS:1000521",
            "MS:1000523", "MS:1000519", "MS:1000522", "MS:1000514", "MS:1000515",
            "MS:1000617", "IMS:1000102", "IMS:1000103", "IMS:1000104",
        };
        for (const char* known : read) {
            if (is(accession, known)) return true;
        }
        return false;
    }

    void openGroup(const char** attributes) {
        const char* id = findAttribute(attributes, "id");
        if (id == nullptr) throw ReadError("a referenceableParamGroup has no id");
        // A repeated id empties the earlier group and fills it anew. References to an
        // unordered_map's values stay valid when other groups are inserted, so openGroup_ can
        // point at this one.
        std::vector<Param>& params = groups_[id];
        params.clear();
        openGroup_ = &params;
    }

    // Replays the group's terms in their order, as if they stood in the referring element itself.
    // The group must have been declared earlier in the file.
    void applyGroup(const Element parent, const char** attributes) {
        const char* ref = findAttribute(attributes, "ref");
        // A missing ref takes the same path as an unknown one and is refused, with an empty name
        // in the message; a long ref is cut to 40 characters there.
        const auto group = ref == nullptr ? groups_.end() : groups_.find(ref);
        if (group == groups_.end()) {
            throw ReadError(std::string("refers to the referenceableParamGroup \"") +
                            (ref ? std::string(ref, strnlen(ref, 40)) : std::string()) +
                            "\", which is not declared before it");
        }
        for (const Param& param : group->second) {
            apply(parent, param.accession.c_str(), param.value.c_str(),
                  param.unitAccession.c_str());
        }
    }

    // The common way in for direct cvParams and those replayed from a group. `value` and `unit`
    // must not be null; an empty string means absent.
    void apply(const Element parent, const char* accession, const char* value,
               const char* unit) {
        // Tested ahead of the switch, so the identifier is checked whichever element it or its
        // group reference stands in.
        if (imaging_ != nullptr && is(accession, "IMS:1000080")) {
            imaging_->ibd.checkUuid(value);
        }
        switch (parent) {
            case Element::spectrum:
            case Element::scan:
                // Both elements feed one record, so polarity or a pixel's position is taken from
                // either. The start time alone depends on which of the two it came from.
                applyToSpectrum(parent, accession, value, unit);
                break;
            case Element::isolationWindow:
                if (is(accession, "MS:1000827")) {
                    isolationTarget_ = parseDouble(value, "the isolation window target m/z");
                } else if (is(accession, "MS:1000828")) {
                    lowerOffset_ = parseDouble(value, "the isolation window lower offset");
                } else if (is(accession, "MS:1000829")) {
                    upperOffset_ = parseDouble(value, "the isolation window upper offset");
                }
                break;
            case Element::selectedIon:
                if (is(accession, "MS:1000744")) {
                    spectrum_.precursorMz = parseDouble(value, "the selected ion m/z");
                }
                break;
            case Element::binaryDataArray:
                applyToArray(accession, value);
                break;
            case Element::scanSettings:
                applyToImagingRun(accession, value);
                break;
            // Terms of the remaining elements have no bearing on the record and are dropped.
            default:
                break;
        }
    }

    void applyToSpectrum(const Element parent, const char* accession,
                         const char* value, const char* unit) {
        if (is(accession, "MS:1000511")) {
            spectrum_.msLevel = parseInteger(value, "the ms level");
        } else if (is(accession, "MS:1000130")) {
            spectrum_.polarity = Polarity::positive;
        } else if (is(accession, "MS:1000129")) {
            spectrum_.polarity = Polarity::negative;
        } else if (is(accession, "MS:1000127")) {
            spectrum_.representation = Representation::centroid;
        } else if (is(accession, "MS:1000128")) {
            spectrum_.representation = Representation::profile;
        } else if (is(accession, "MS:1000016") && parent == Element::scan) {
            spectrum_.rt = scanStartSeconds(value, unit);
        } else if (is(accession, "IMS:1000050")) {
            spectrum_.x = parseInteger(value, "the position x");
        } else if (is(accession, "IMS:1000051")) {
            spectrum_.y = parseInteger(value, "the position y");
        } else if (is(accession, "IMS:1000052")) {
            spectrum_.z = parseInteger(value, "the position z");
        }
    }

    void applyToImagingRun(const char* accession, const char* value) {
        if (imaging_ == nullptr) return;
        if (is(accession, "IMS:1000046")) {
            imaging_->pixelSizeX = pixelSizeOf(value);
        } else if (is(accession, "IMS:1000047")) {
            imaging_->pixelSizeY = pixelSizeOf(value);
        }
    }

    // A pixel size only scales the pictures, so one that is no finite
    // decimal ("Inf", "NaN") does not fail the file: R warns of it and
    // draws in pixels, as for a size of 0 or below. An infinity, or a
    // decimal too large for a double, is kept as such for the warning;
    // any other text is NaN.
    static PixelSize pixelSizeOf(const char* value) {
        PixelSize size;
        size.given = true;
        try {
            size.micrometres = parseDouble(value, "the pixel size");
        } catch (const ReadError&) {
            const double loose = std::strtod(value, nullptr);
            size.micrometres = std::isinf(loose) ? loose : absentDouble;
        }
        return size;
    }

    // A time without a unit is taken to be in seconds, the unit mzML
    // names first; any unit but seconds and minutes is refused.
    static double scanStartSeconds(const char* value, const char* unit) {
        const double time = parseDouble(value, "the scan start time");
        if (*unit == '\0' || is(unit, "UO:0000010")) return time;
        // A start time of 1.5 minutes becomes 90 seconds.
        if (is(unit, "UO:0000031")) return time * 60;
        throw ReadError(std::string("the scan start time has the unit ") +
                        std::string(unit, strnlen(unit, 40)) +
                        ", neither seconds (UO:0000010) nor minutes (UO:0000031)");
    }

    // Records what the array says without judging it. The checks wait for startBinary, because
    // terms may come in any order and most matter just for an array that is to be read.
    void applyToArray(const char* accession, const char* value) {
        using Compression = ArrayEncoding::Compression;
        using Numpress = ArrayEncoding::Numpress;
        ArrayEncoding& encoding = array_.encoding;
        struct Compressed { const char* accession; Numpress numpress; Compression compression; };
        // Maps each compression term to a numpress coding and an outer compression; the last three
        // terms name both at once.
        static const Compressed compressions[] = {
            {"MS:1000576", Numpress::none, Compression::none},
            {"MS:1000574", Numpress::none, Compression::zlib},
            {"MS:1002312", Numpress::linear, Compression::none},
            {"MS:1002313", Numpress::pic, Compression::none},
            {"MS:1002314", Numpress::slof, Compression::none},
            {"MS:1002746", Numpress::linear, Compression::zlib},
            {"MS:1002747", Numpress::pic, Compression::zlib},
            {"MS:1002748", Numpress::slof, Compression::zlib},
        };
        for (const Compressed& compressed : compressions) {
            if (is(accession, compressed.accession)) {
                // zlib and a numpress term may be given as two cvParams.
                if (compressed.numpress != Numpress::none) encoding.numpress = compressed.numpress;
                // Writing just the part a term names keeps what an earlier one set: MS:1002312 and
                // MS:1000574 give linear and zlib in either order. MS:1000576 changes nothing, so
                // it cannot undo another term.
                if (compressed.compression == Compression::zlib) encoding.compression = Compression::zlib;
                return;
            }
        }
        if (is(accession, "MS:1000521")) {
            encoding.precision = 32;
            array_.precisionGiven = true;
        } else if (is(accession, "MS:1000523")) {
            encoding.precision = 64;
            array_.precisionGiven = true;
        } else if (is(accession, "MS:1000519") || is(accession, "MS:1000522")) {
            // Noted rather than refused here, since an array of another kind may well hold
            // integers. startBinary throws if the array turns out to be the m/z or intensity array
            // of a kept spectrum.
            array_.integerType = is(accession, "MS:1000519") ? "32-bit integers"
                                                             : "64-bit integers";
        } else if (is(accession, "MS:1000514")) {
            array_.kind = ArrayKind::mz;
        } else if (is(accession, "MS:1000515")) {
            array_.kind = ArrayKind::intensity;
        } else if (is(accession, "MS:1000617")) {
            // The array's kind stays `other`, so its values are not decoded. The flag lets
            // closeSpectrum recognize a spectrum of light.
            hasWavelengths_ = true;
        } else if (is(accession, "IMS:1000102")) {
            array_.external.offset = parseCount(value, "the external offset");
        } else if (is(accession, "IMS:1000103")) {
            // Overrides the length openArray took from the attributes, since the external length
            // describes this array's values in the .ibd file.
            array_.expectedValues = static_cast<std::size_t>(
                parseCount(value, "the external array length"));
        } else if (is(accession, "IMS:1000104")) {
            array_.external.encodedLength = parseCount(value, "the external encoded length");
        }
    }

    void openSpectrum(const char** attributes) {
        inSpectrum_ = true;
        spectrum_ = SpectrumRecord();
        spectrum_.index = ++spectrumCount_;
        spectrum_.id = "index=" + std::to_string(spectrumCount_ - 1);
        const char* id = findAttribute(attributes, "id");
        if (id != nullptr) spectrum_.id = boundedId(id, "its id");
        const char* length = findAttribute(attributes, "defaultArrayLength");
        defaultLength_ = length != nullptr
            ? static_cast<std::size_t>(parseCount(length, "the defaultArrayLength"))
            : unknownValueCount;
        decided_ = false;
        wanted_ = false;
        keep_ = false;
        hasMz_ = false;
        hasIntensity_ = false;
        hasWavelengths_ = false;
        scansSeen_ = 0;
        precursorsSeen_ = 0;
        selectedIonsSeen_ = 0;
        inFirstPrecursor_ = false;
        isolationTarget_ = lowerOffset_ = upperOffset_ = absentDouble;
    }

    // Called at the array list, at a `binary` element and at the spectrum's end, so that a
    // spectrum without an array list is decided too. The first call settles it; cvParams applied
    // later no longer change the outcome.
    void decide() {
        if (decided_) return;
        decided_ = true;
        // An imaging file's pixels are MS1 spectra whether or not they say
        // so, as a spectrum without a level counts everywhere else.
        const int level = spectrum_.msLevel;
        // The level is set to 1 for the two tests below and put back after them, so the record
        // handed on still shows that the file gave none.
        if (imaging_ != nullptr && level == absentInteger) spectrum_.msLevel = 1;
        // Kept apart from keep_ because closeSpectrum notes the retention time of a spectrum that
        // passes level and polarity even if another filter leaves it out.
        wanted_ = passesLevelAndPolarity(spectrum_, options_);
        keep_ = wanted_ && passesFilters(spectrum_, options_);
        spectrum_.msLevel = level;
    }

    void openArray(const char** attributes) {
        // A full reset, so that no kind, encoding or offset carries over from the array before.
        array_ = ArrayState();
        const char* length = findAttribute(attributes, "arrayLength");
        array_.expectedValues = length != nullptr
            ? static_cast<std::size_t>(parseCount(length, "an arrayLength"))
            : defaultLength_;
    }

    void startBinary() {
        decide();
        if (!keep_ || array_.kind == ArrayKind::other) return;
        const bool seen = array_.kind == ArrayKind::mz ? hasMz_ : hasIntensity_;
        if (seen) {
            throw ReadError(std::string("has two ") + arrayName(array_.kind) + " arrays");
        }
        if (array_.integerType != nullptr) {
            throw ReadError(std::string("the ") + arrayName(array_.kind) + " array holds " +
                            array_.integerType + ", which are not read");
        }
        if (!array_.precisionGiven &&
            array_.encoding.numpress == ArrayEncoding::Numpress::none) {
            throw ReadError(std::string("the ") + arrayName(array_.kind) +
                            " array names no precision (32- or 64-bit float)");
        }
        array_.collecting = true;
        array_.textLimit = maximumBase64Characters(array_.encoding, array_.expectedValues);
        text_.start(array_.textLimit);
    }

    void finishBinary() {
        array_.collecting = false;
        const bool mz = array_.kind == ArrayKind::mz;
        ArrayRoom room(store_, spectrum_.peaks, mz, unmatched_);
        if (imaging_ != nullptr) {
            readExternal(room);
        } else {
            decodeInto(text_.text(), array_.encoding, array_.expectedValues,
                       arrayName(array_.kind), room, buffers_);
        }
        (mz ? hasMz_ : hasIntensity_) = true;
        (mz ? mzCount_ : intensityCount_) = room.count();
        text_.release(keptTextBytes);
    }

    // A continuous file's pixels share one m/z array, at one offset: it is
    // read once and copied to each of them.
    void readExternal(ArrayRoom& room) {
        const bool mz = array_.kind == ArrayKind::mz;
        // Only m/z arrays are remembered, since those are what pixels share; intensities are read
        // afresh for each pixel.
        if (mz && sharedMz_.valid && sameArray(sharedMz_, array_)) {
            const std::vector<double>& values = sharedMz_.values;
            // The copy goes through reserve like a decoded array, so each pixel owns its values
            // and the check of array lengths works as usual.
            double* const out = room.reserve(values.size());
            std::copy(values.begin(), values.end(), out);
            return;
        }
        imaging_->ibd.readArray(array_.external, array_.encoding, array_.expectedValues,
                                arrayName(array_.kind), room);
        // Replaces the array remembered before. Where each pixel has its own m/z array the key
        // does not match, and every read ends up here.
        if (mz) {
            sharedMz_.valid = true;
            sharedMz_.external = array_.external;
            sharedMz_.encoding = array_.encoding;
            sharedMz_.expectedValues = array_.expectedValues;
            sharedMz_.values.assign(room.values(), room.values() + room.count());
        }
    }

    // The m/z array last read from the .ibd file, with the declaration it was read by, which
    // serves as its key.
    struct SharedArray {
        bool valid = false;
        ExternalArray external;
        ArrayEncoding encoding;
        std::size_t expectedValues = unknownValueCount;
        std::vector<double> values;
    };

    // Compares whatever affects the decoded values, not the offset alone: the same bytes read as
    // 32-bit and as 64-bit floats give different numbers. The caller must test `valid` first, as
    // the defaults could match an array that declares nothing.
    static bool sameArray(const SharedArray& shared, const ArrayState& array) {
        return shared.external.offset == array.external.offset &&
               shared.external.encodedLength == array.external.encodedLength &&
               shared.expectedValues == array.expectedValues &&
               shared.encoding.precision == array.encoding.precision &&
               shared.encoding.compression == array.encoding.compression &&
               shared.encoding.numpress == array.encoding.numpress;
    }

    // The spectrum as the file's contents count it: an imaging file's
    // pixels at the level decide() gives them.
    void noteSpectrum(const bool massSpectrum) {
        const int level = spectrum_.msLevel;
        if (imaging_ != nullptr && level == absentInteger) spectrum_.msLevel = 1;
        sink_.noteSpectrum(spectrum_, massSpectrum);
        spectrum_.msLevel = level;
    }

    void closeSpectrum() {
        decide();
        // Spectra of light (a UV detector's, with wavelengths for m/z) are
        // no mass spectra: counted, never handed on.
        const bool lightOnly = !hasMz_ && hasWavelengths_;
        if (lightOnly) keep_ = false;
        if (wanted_ && !lightOnly) sink_.noteRetentionTime(spectrum_.rt);
        // A window that gives its offsets but no target is centred on the
        // selected ion, as mzXML's windowWideness is.
        const double target = isolationTarget_ == isolationTarget_
            ? isolationTarget_ : spectrum_.precursorMz;
        if (target == target) {
            spectrum_.isolationLower = target - lowerOffset_;
            spectrum_.isolationUpper = target + upperOffset_;
        }
        noteSpectrum(!lightOnly);
        if (keep_) {
            if (hasMz_ != hasIntensity_) {
                throw ReadError(hasMz_ ? "has an m/z array but no intensity array"
                                       : "has an intensity array but no m/z array");
            }
            if (hasMz_ && mzCount_ != intensityCount_) {
                throw ReadError("its m/z array holds " + std::to_string(mzCount_) +
                                " values and its intensity array " +
                                std::to_string(intensityCount_));
            }
            dropPrecursorOfMs1(spectrum_);
            sink_.accept(spectrum_);
        }
        spectrum_.peaks = PeakMatrix();
        inSpectrum_ = false;
        array_ = ArrayState();
    }

    const ReadOptions& options_;
    SpectrumSink& sink_;
    ImagingRun* const imaging_;
    PeakStore& store_;
    DecodeBuffers buffers_;
    // The base64 text of the array being read, kept between arrays up to
    // keptTextBytes so that most arrays reuse it.
    Base64Text text_;
    std::vector<double> unmatched_;
    SharedArray sharedMz_;
    std::unordered_map<std::string, std::vector<Param>> groups_;
    std::vector<Param>* openGroup_ = nullptr;
    std::vector<Element> stack_;
    // How many of each of singleElements are open, outside chromatograms.
    int openSingles_[singleElementCount] = {};
    const int binaryElement_ = singleElementOf("binary");
    int skipDepth_ = 0;
    int spectrumCount_ = 0;

    bool inSpectrum_ = false;
    // Filled piece by piece while inSpectrum_ is true, and replaced at the next spectrum's start
    // tag.
    SpectrumRecord spectrum_;
    std::size_t defaultLength_ = unknownValueCount;
    bool decided_ = false;
    bool wanted_ = false;
    bool keep_ = false;
    bool hasMz_ = false;
    bool hasIntensity_ = false;
    bool hasWavelengths_ = false;
    std::size_t mzCount_ = 0;
    std::size_t intensityCount_ = 0;
    int scansSeen_ = 0;
    int precursorsSeen_ = 0;
    int selectedIonsSeen_ = 0;
    bool inFirstPrecursor_ = false;
    // NaN until a cvParam gives a value, which closeSpectrum finds out by comparing the target
    // with itself.
    double isolationTarget_ = absentDouble;
    double lowerOffset_ = absentDouble;
    double upperOffset_ = absentDouble;
    ArrayState array_;
};

}  // namespace

// The handler class is local to this file, so this is how other code gets one. A non-null
// `imaging` makes it read arrays from the .ibd file instead of from base64 text; what is passed by
// reference or pointer must outlive the handler.
std::unique_ptr<FormatHandler> makeMzmlHandler(const ReadOptions& options,
                                               SpectrumSink& sink,
                                               ImagingRun* imaging,
                                               PeakStore& store) {
    return std::unique_ptr<FormatHandler>(new MzmlHandler(options, sink, imaging, store));
}

}  // namespace reader
}  // namespace quelvarine

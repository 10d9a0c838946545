// What a format's handler gets from the XML stream and gives to the reader.
#ifndef QUELVARINE_READER_FORMAT_HANDLER_H
#define QUELVARINE_READER_FORMAT_HANDLER_H

#include <cstddef>
#include <memory>
#include <string>

#include "decodeArray.h"
#include "spectrumRecord.h"

namespace quelvarine {
namespace reader {

// Where a handler sends the spectra it has read, in file order.
class SpectrumSink {
public:
    virtual ~SpectrumSink() = default;
    // Precondition: the spectrum passed the filters and its peaks are
    // decoded; it is moved from.
    virtual void accept(SpectrumRecord& spectrum) = 0;
    // A mass spectrum of the levels and polarity asked for, kept or outside
    // the retention-time window: the time it was taken at, NaN when the
    // file gives none.
    virtual void noteRetentionTime(double rt) = 0;
    // Every spectrum of the file, kept or not, once it is read to its end;
    // `massSpectrum` is false for one without m/z (a UV detector's).
    virtual void noteSpectrum(const SpectrumRecord& spectrum, bool massSpectrum) = 0;
    // A chromatogram, which the reader skips.
    virtual void noteChromatogram() = 0;
};

// Element events with the namespace prefix removed. Handlers throw
// ReadError for a file that breaks the format; the reader adds the
// spectrum the error arose in.
class FormatHandler {
public:
    virtual ~FormatHandler() = default;
    virtual void startElement(const char* name, const char** attributes) = 0;
    virtual void endElement(const char* name) = 0;
    virtual void characters(const char* text, int length) = 0;
    // The spectrum being read, nullptr between spectra.
    virtual const SpectrumRecord* openSpectrum() const = 0;
};

struct ImagingRun;

// `imaging` is the run's .ibd and pixel size for imzML, nullptr for mzML.
// The handlers decode the peaks into matrices of `store`.
std::unique_ptr<FormatHandler> makeMzmlHandler(const ReadOptions& options,
                                               SpectrumSink& sink,
                                               ImagingRun* imaging,
                                               PeakStore& store);
std::unique_ptr<FormatHandler> makeMzxmlHandler(const ReadOptions& options,
                                                SpectrumSink& sink,
                                                PeakStore& store);

// Decodes one array into `out`, throwing ReadError with the array's name
// ("the m/z array declares 500 values but holds 499").
void decodeInto(const std::string& base64, const ArrayEncoding& encoding,
                std::size_t expectedValues, const char* arrayName,
                ValueRoom& out, DecodeBuffers& buffers);

// The error of an array whose text runs past the `limit` characters that
// its declared values take (maximumBase64Characters()).
ReadError textBeyondDeclaration(const char* arrayName, const ArrayEncoding& encoding,
                                std::size_t expectedValues, std::size_t limit);

}  // namespace reader
}  // namespace quelvarine

#endif

// Glue between R and decodeArray(). The entry converts its arguments with
// the R API while no C++ object is alive, and raises the decoder's error,
// or resumes a jump out of the result's allocation, only after the frames
// that hold C++ objects are gone, so that R's jump never skips a
// destructor (rUnwind.h).
#include "decodeEntry.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "decodeArray.h"
#include "rUnwind.h"

namespace {

struct EntryArguments {
    const char* text = nullptr;
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    quelvarine::ArrayEncoding encoding;
    std::size_t expectedValues = quelvarine::unknownValueCount;
};

constexpr std::size_t messageSize = 512;

SEXP allocateValues(void* data) {
    return Rf_allocVector(REALSXP, *static_cast<const R_xlen_t*>(data));
}

// Returns the decoded values, or nullptr with `message` set, or with
// `jumped` set when R jumped out of the result's allocation. Holds the C++
// objects; R may not jump from here, so the result is allocated under
// R_UnwindProtect with the entry's `token`.
SEXP decodeToVector(const EntryArguments& arguments, SEXP token, bool& jumped,
                    char* message) noexcept {
    jumped = false;
    try {
        std::vector<double> values;
        std::string error;
        const bool decoded =
            arguments.text != nullptr
                ? quelvarine::decodeArray(arguments.text, arguments.length,
                                          arguments.encoding,
                                          arguments.expectedValues, values,
                                          error)
                : quelvarine::decodeArrayBytes(arguments.bytes,
                                               arguments.length,
                                               arguments.encoding,
                                               arguments.expectedValues,
                                               values, error);
        if (!decoded) {
            std::snprintf(message, messageSize, "the array %s", error.c_str());
            return nullptr;
        }
        R_xlen_t length = static_cast<R_xlen_t>(values.size());
        SEXP vector = quelvarine::reader::callInR(token, allocateValues, &length);
        if (!values.empty()) {
            std::memcpy(REAL(vector), values.data(),
                        values.size() * sizeof(double));
        }
        return vector;
    } catch (const quelvarine::reader::RJump&) {
        jumped = true;
        return nullptr;
    } catch (const std::bad_alloc&) {
        std::snprintf(message, messageSize,
                      "the array cannot be decoded: out of memory");
        return nullptr;
    }
}

bool isOneOf(const char* value, const char* const* names, const int count,
             int& index) {
    for (index = 0; index < count; ++index) {
        if (std::strcmp(value, names[index]) == 0) return true;
    }
    return false;
}

const char* stringArgument(SEXP value, const char* name) {
    if (!Rf_isString(value) || XLENGTH(value) != 1 ||
        STRING_ELT(value, 0) == NA_STRING) {
        Rf_error("`%s` must be a character(1)", name);
    }
    return CHAR(STRING_ELT(value, 0));
}

}  // namespace

extern "C" SEXP decodeArrayEntry(SEXP text, SEXP precision, SEXP compression,
                                 SEXP numpress, SEXP bigEndian,
                                 SEXP expected) {
    EntryArguments arguments;
    if (TYPEOF(text) == RAWSXP) {
        arguments.bytes = RAW(text);
        arguments.length = static_cast<std::size_t>(XLENGTH(text));
    } else {
        arguments.text = stringArgument(text, "text");
        arguments.length =
            static_cast<std::size_t>(LENGTH(STRING_ELT(text, 0)));
    }
    arguments.encoding.precision = Rf_asInteger(precision);

    static const char* const compressions[] = {"none", "zlib"};
    int chosen = 0;
    if (!isOneOf(stringArgument(compression, "compression"), compressions, 2,
                 chosen)) {
        Rf_error("`compression` must be \"none\" or \"zlib\"");
    }
    arguments.encoding.compression =
        static_cast<quelvarine::ArrayEncoding::Compression>(chosen);

    static const char* const schemes[] = {"none", "linear", "pic", "slof"};
    if (!isOneOf(stringArgument(numpress, "numpress"), schemes, 4, chosen)) {
        Rf_error("`numpress` must be \"none\", \"linear\", \"pic\" or \"slof\"");
    }
    arguments.encoding.numpress =
        static_cast<quelvarine::ArrayEncoding::Numpress>(chosen);

    const int big = Rf_asLogical(bigEndian);
    if (big == NA_LOGICAL) Rf_error("`bigEndian` must be TRUE or FALSE");
    arguments.encoding.bigEndian = big == TRUE;

    const double count = Rf_asReal(expected);
    if (!ISNA(count)) {
        if (!(count >= 0 && count < 9007199254740992.0) ||
            count != std::floor(count)) {
            Rf_error("`expected` must be NA or a whole number of values");
        }
        arguments.expectedValues = static_cast<std::size_t>(count);
    }

    SEXP token = PROTECT(R_MakeUnwindCont());
    char message[messageSize];
    bool jumped = false;
    SEXP values = decodeToVector(arguments, token, jumped, message);
    if (jumped) R_ContinueUnwind(token);
    if (values == nullptr) Rf_error("%s", message);
    UNPROTECT(1);
    return values;
}

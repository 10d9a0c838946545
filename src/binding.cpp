// The package's boundary with R: routine registration and the one .Call
// entry. Everything here is glue; the search itself lives in search.cpp.

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

// Defined in search.cpp.
Rcpp::List searchSpectra(Rcpp::List spectra, Rcpp::NumericMatrix mzRange,
                         Rcpp::NumericVector targetMz);

namespace quelvarine {
// Defined in search.cpp: the one rule by which any argument becomes double
// storage, shared so that targets, ranges and peak matrices coerce alike.
SEXP asDoubleStorage(SEXP value);
}  // namespace quelvarine

extern "C" void Rf_onintr(void);

namespace {

// Evaluated through Rcpp_eval, which wraps it in
// tryCatch(evalq(...), error = identity, interrupt = identity).
// The value is quoted so that as.list() receives it as data: a symbol or a
// call passed as `spectra` must never be evaluated on the caller's behalf.
SEXP asListCall(SEXP value) {
    Rcpp::Shield<SEXP> quoted(Rf_lang2(Rf_install("quote"), value));
    return Rf_lang2(Rf_install("as.list"), quoted);
}

SEXP asSpectrumList(SEXP value) {
    if (TYPEOF(value) == VECSXP) {
        return value;
    }
    const char* const converter = "as.list";
    SEXP converted;
    try {
        Rcpp::Shield<SEXP> call(asListCall(value));
        converted = Rcpp::Rcpp_eval(call, R_GlobalEnv);
    } catch (const Rcpp::eval_error&) {
        throw Rcpp::not_compatible("Could not convert using R function: %s.",
                                   converter);
    }
    // A user's as.list() method may return anything; only a list may be
    // walked as one.
    if (TYPEOF(converted) != VECSXP) {
        throw Rcpp::not_compatible("Could not convert using R function: %s.",
                                   converter);
    }
    return converted;
}

enum class Outcome { returned, interrupted, longjump, condition };

}  // namespace

// Arguments are converted last first, one statement after another, so the
// error of the rightmost malformed argument is the one reported whatever
// compiler built the package.
extern "C" SEXP _Quelvarine_searchSpectra(SEXP spectraSEXP, SEXP mzRangeSEXP,
                                          SEXP targetMzSEXP) {
    Rcpp::RObject traces;
    Outcome outcome = Outcome::returned;
    SEXP pending = R_NilValue;
    int protectedCount = 0;
    try {
        const Rcpp::RNGScope rngScope;
        const Rcpp::NumericVector targetMz(
            quelvarine::asDoubleStorage(targetMzSEXP));
        const Rcpp::NumericMatrix mzRange(
            quelvarine::asDoubleStorage(mzRangeSEXP));
        const Rcpp::List spectra(asSpectrumList(spectraSEXP));
        traces = searchSpectra(spectra, mzRange, targetMz);
    } catch (const Rcpp::internal::InterruptedException&) {
        outcome = Outcome::interrupted;
    } catch (const Rcpp::LongjumpException& jump) {
        outcome = Outcome::longjump;
        pending = jump.token;
    } catch (const Rcpp::exception& ex) {
        outcome = Outcome::condition;
        pending = PROTECT(rcpp_exception_to_r_condition(ex));
        ++protectedCount;
    } catch (const std::exception& ex) {
        outcome = Outcome::condition;
        pending = PROTECT(exception_to_r_condition(ex));
        ++protectedCount;
    } catch (...) {
        outcome = Outcome::condition;
        pending = PROTECT(string_to_try_error("c++ exception (unknown reason)"));
        ++protectedCount;
    }
    // Every C++ object of the call is gone by now except `traces`, which
    // holds nothing on these paths, so R may unwind past this frame.
    switch (outcome) {
    case Outcome::returned:
        break;
    case Outcome::interrupted:
        Rf_onintr();
        break;
    case Outcome::longjump:
        Rcpp::internal::resumeJump(pending);
        break;
    case Outcome::condition: {
        // stop() is taken from base so that a `stop` defined in the global
        // environment cannot turn a failure into a returned NULL.
        SEXP stopCall = PROTECT(Rf_lang2(Rf_install("stop"), pending));
        ++protectedCount;
        Rf_eval(stopCall, R_BaseEnv);
        break;
    }
    }
    UNPROTECT(protectedCount);
    if (outcome != Outcome::returned) {
        return R_NilValue;
    }
    return traces;
}

namespace {

const R_CallMethodDef callRoutines[] = {
    {"_Quelvarine_searchSpectra",
     reinterpret_cast<DL_FUNC>(&_Quelvarine_searchSpectra), 3},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_Quelvarine(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, callRoutines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

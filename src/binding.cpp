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

// tryCatch(list(evalq(as.list(quote(<value>)), <global env>)),
//          error = identity, interrupt = identity)
// The value is quoted so that as.list() receives it as data: a symbol or a
// call passed as `spectra` must never be evaluated on the caller's behalf.
// The converted list comes back wrapped in a plain one-element list, so that
// a condition object that as.list() returns is never mistaken for a
// condition it raised.
SEXP guardedAsListCall(SEXP value) {
    SEXP identity = Rf_install("identity");
    Rcpp::Shield<SEXP> quoted(Rf_lang2(Rf_install("quote"), value));
    Rcpp::Shield<SEXP> conversion(Rf_lang2(Rf_install("as.list"), quoted));
    Rcpp::Shield<SEXP> inGlobal(
        Rf_lang3(Rf_install("evalq"), conversion, R_GlobalEnv));
    Rcpp::Shield<SEXP> wrapped(Rf_lang2(Rf_install("list"), inGlobal));
    SEXP call = Rf_lang4(Rf_install("tryCatch"), wrapped, identity, identity);
    SET_TAG(CDDR(call), Rf_install("error"));
    SET_TAG(CDR(CDDR(call)), Rf_install("interrupt"));
    return call;
}

bool isPlainWrapper(SEXP outcome) {
    return TYPEOF(outcome) == VECSXP && ATTRIB(outcome) == R_NilValue &&
           XLENGTH(outcome) == 1;
}

SEXP asSpectrumList(SEXP value) {
    if (TYPEOF(value) == VECSXP) {
        return value;
    }
    const char* const converter = "as.list";
    // The handlers are found by name when the call is evaluated in base.
    if (Rf_findVarInFrame(R_BaseNamespace, Rf_install("identity")) ==
        R_UnboundValue) {
        Rcpp::stop("Failed to find 'base::identity()'");
    }
    Rcpp::Shield<SEXP> call(guardedAsListCall(value));
    Rcpp::Shield<SEXP> outcome(Rcpp::Rcpp_fast_eval(call, R_BaseEnv));
    if (!isPlainWrapper(outcome)) {
        // A caught condition: identity() handed it back.
        if (Rf_inherits(outcome, "interrupt")) {
            throw Rcpp::internal::InterruptedException();
        }
        throw Rcpp::not_compatible("Could not convert using R function: %s.",
                                   converter);
    }
    // A user's as.list() method may return anything; only a list may be
    // walked as one.
    SEXP converted = VECTOR_ELT(outcome, 0);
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

// The package's boundary with R: routine registration and the one .Call
// entry. Everything here is glue; the search itself lives in search.cpp.
//
// The entry is split in two. runCall() does every piece of C++ work, catches
// every exception and reduces the outcome to plain data. The entry itself
// holds no C++ object, so it is the one place where R may jump: it enters and
// leaves the random-number scope and signals conditions, interrupts and
// pending jumps only once every C++ frame of the call is gone. No R code runs
// while an exception is being handled: a user's masked base function or an
// interrupt could otherwise jump out of a catch block.

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <memory>
#include <string>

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

// tryCatch(list(evalq(as.list(<quote>(<value>)), <global env>)),
//          error = identity)
// The value is quoted so that as.list() receives it as data: a symbol or a
// call passed as `spectra` must never be evaluated on the caller's behalf.
// The call holds base's quote itself, since its name would be looked up in
// the global environment, where a user's definition can replace it.
// The converted list comes back wrapped in a plain one-element list, so that
// a condition object that as.list() returns is never mistaken for an error it
// raised. Interrupts are not caught: they reach the caller's handlers while
// as.list() runs, so that a handler can resume the conversion.
SEXP guardedAsListCall(SEXP value) {
    const SEXP quote =
        Rf_findVarInFrame(R_BaseNamespace, Rf_install("quote"));
    Rcpp::Shield<SEXP> quoted(Rf_lang2(quote, value));
    Rcpp::Shield<SEXP> conversion(Rf_lang2(Rf_install("as.list"), quoted));
    Rcpp::Shield<SEXP> inGlobal(
        Rf_lang3(Rf_install("evalq"), conversion, R_GlobalEnv));
    Rcpp::Shield<SEXP> wrapped(Rf_lang2(Rf_install("list"), inGlobal));
    SEXP call =
        Rf_lang3(Rf_install("tryCatch"), wrapped, Rf_install("identity"));
    SET_TAG(CDDR(call), Rf_install("error"));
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
    // The handler is found by name when the call is evaluated in base.
    if (Rf_findVarInFrame(R_BaseNamespace, Rf_install("identity")) ==
        R_UnboundValue) {
        Rcpp::stop("Failed to find 'base::identity()'");
    }
    Rcpp::Shield<SEXP> call(guardedAsListCall(value));
    Rcpp::Shield<SEXP> outcome(Rcpp::Rcpp_fast_eval(call, R_BaseEnv));
    // Anything but the wrapper is a caught error, which identity() handed
    // back; a user's as.list() method may also return anything, and only a
    // list may be walked as one.
    if (!isPlainWrapper(outcome) ||
        TYPEOF(VECTOR_ELT(outcome, 0)) != VECSXP) {
        throw Rcpp::not_compatible("Could not convert using R function: %s.",
                                   converter);
    }
    return VECTOR_ELT(outcome, 0);
}

enum class Ending { returned, interrupted, jumped, failed };

// What a call came to. `value` is the trace list, the token of a pending
// jump or the condition to signal; it is unprotected, so the entry protects
// it before it allocates anything.
struct CallResult {
    Ending ending;
    SEXP value;
};

// A caught exception reduced to what its R condition needs. `rcppException`
// keeps a copy of an Rcpp::exception for the native stack trace it recorded.
struct Failure {
    bool isTryError = false;
    std::string className;
    std::string message;
    std::unique_ptr<Rcpp::exception> rcppException;
};

const char* const unknownFailure = "c++ exception (unknown reason)";

// Called inside a catch block: only C++ work happens here. Should a copy
// fail, the failure is reported as an unknown one rather than thrown on.
void describe(const std::exception& ex, const Rcpp::exception* rcpp,
              Failure& failure) {
    try {
        failure.className = demangle(typeid(ex).name());
        failure.message = ex.what();
        if (rcpp != nullptr) {
            failure.rcppException.reset(new Rcpp::exception(*rcpp));
        }
    } catch (...) {
        failure.isTryError = true;
        failure.rcppException.reset();
    }
}

SEXP charsOf(const std::string& text) {
    return Rf_mkCharLenCE(text.c_str(), static_cast<int>(text.size()),
                          CE_UTF8);
}

SEXP strings(const char* const* items, int count) {
    SEXP value = PROTECT(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; ++i) {
        SET_STRING_ELT(value, i, Rf_mkChar(items[i]));
    }
    UNPROTECT(1);
    return value;
}

void setAttribute(SEXP object, SEXP name, SEXP value) {
    PROTECT(value);
    Rf_setAttrib(object, name, value);
    UNPROTECT(1);
}

// list(message = , call = NULL, cppstack = ) with the class vector
// c(<exception class>, "C++Error", "error", "condition"), the layout Rcpp
// gives its conditions. The call is left NULL: finding it would mean
// evaluating sys.calls(), which a user's definitions can replace.
// Precondition: cppstack is protected.
SEXP exceptionCondition(const Failure& failure, SEXP cppstack) {
    SEXP condition = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP message = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(message, 0, charsOf(failure.message));
    SET_VECTOR_ELT(condition, 0, message);
    SET_VECTOR_ELT(condition, 2, cppstack);
    const char* const names[] = {"message", "call", "cppstack"};
    setAttribute(condition, R_NamesSymbol, strings(names, 3));
    const char* const classes[] = {"", "C++Error", "error", "condition"};
    SEXP classVector = PROTECT(strings(classes, 4));
    SET_STRING_ELT(classVector, 0, charsOf(failure.className));
    Rf_setAttrib(condition, R_ClassSymbol, classVector);
    UNPROTECT(3);
    return condition;
}

// The message with class "try-error" and, as its "condition" attribute, what
// simpleError() gives for it, built directly rather than by calling a
// simpleError that the global environment may mask.
SEXP tryError(const char* message) {
    SEXP error = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(error, 0, Rf_mkString(message));
    const char* const names[] = {"message", "call"};
    setAttribute(error, R_NamesSymbol, strings(names, 2));
    const char* const classes[] = {"simpleError", "error", "condition"};
    setAttribute(error, R_ClassSymbol, strings(classes, 3));
    SEXP result = PROTECT(Rf_mkString(message));
    setAttribute(result, R_ClassSymbol, Rf_mkString("try-error"));
    Rf_setAttrib(result, Rf_install("condition"), error);
    UNPROTECT(2);
    return result;
}

// Rcpp hands a recorded stack over through its own slot, which keeps it
// alive until the condition holds it. A stack that cannot be copied is left
// out rather than lose the error.
SEXP recordedStack(const Failure& failure) {
    if (failure.rcppException == nullptr) {
        return R_NilValue;
    }
    try {
        failure.rcppException->copy_stack_trace_to_r();
    } catch (...) {
        rcpp_set_stack_trace(R_NilValue);
    }
    return rcpp_get_stack_trace();
}

// Runs under unwindProtect. Only allocates; evaluates nothing.
SEXP buildCondition(void* data) {
    const Failure& failure = *static_cast<const Failure*>(data);
    if (failure.isTryError) {
        return tryError(unknownFailure);
    }
    SEXP condition = exceptionCondition(failure, recordedStack(failure));
    rcpp_set_stack_trace(R_NilValue);
    return condition;
}

// The whole C++ side of one call. Never throws, and lets no R jump pass:
// every R call that can jump runs under unwindProtect, which turns the jump
// into an exception caught here.
CallResult runCall(SEXP spectraSEXP, SEXP mzRangeSEXP,
                   SEXP targetMzSEXP) noexcept {
    Failure failure;
    try {
        // Arguments are converted last first, one statement after another,
        // so the error of the rightmost malformed argument is the one
        // reported whatever compiler built the package.
        const Rcpp::NumericVector targetMz(
            quelvarine::asDoubleStorage(targetMzSEXP));
        const Rcpp::NumericMatrix mzRange(
            quelvarine::asDoubleStorage(mzRangeSEXP));
        const Rcpp::List spectra(asSpectrumList(spectraSEXP));
        // The list handle is gone before the caller protects the value, but
        // nothing allocates in between.
        return CallResult{Ending::returned,
                          searchSpectra(spectra, mzRange, targetMz)};
    } catch (const Rcpp::internal::InterruptedException&) {
        return CallResult{Ending::interrupted, R_NilValue};
    } catch (const Rcpp::LongjumpException& jump) {
        return CallResult{Ending::jumped, jump.token};
    } catch (const Rcpp::exception& ex) {
        describe(ex, &ex, failure);
    } catch (const std::exception& ex) {
        describe(ex, nullptr, failure);
    } catch (...) {
        failure.isTryError = true;
    }
    // No exception is in flight any more.
    try {
        return CallResult{Ending::failed,
                          Rcpp::unwindProtect(&buildCondition, &failure)};
    } catch (const Rcpp::LongjumpException& jump) {
        return CallResult{Ending::jumped, jump.token};
    } catch (...) {
        return CallResult{Ending::failed, R_NilValue};
    }
}

// stop(<condition>) evaluated in base, so that a `stop` defined in the
// global environment cannot turn a failure into a returned NULL.
void signalCondition(SEXP condition) {
    SEXP stopCall = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(stopCall, R_BaseEnv);
    UNPROTECT(1);
}

}  // namespace

// Holds no C++ object, so that R may jump out of it at any point.
extern "C" SEXP _Quelvarine_searchSpectra(SEXP spectraSEXP, SEXP mzRangeSEXP,
                                          SEXP targetMzSEXP) {
    Rcpp::internal::enterRNGScope();
    const CallResult result = runCall(spectraSEXP, mzRangeSEXP, targetMzSEXP);
    PROTECT(result.value);
    Rcpp::internal::exitRNGScope();
    switch (result.ending) {
    case Ending::returned:
        UNPROTECT(1);
        return result.value;
    case Ending::jumped:
        UNPROTECT(1);
        Rcpp::internal::resumeJump(result.value);
        break;
    case Ending::interrupted:
        Rf_onintr();
        break;
    case Ending::failed:
        if (result.value == R_NilValue) {
            // Not even the condition could be built.
            Rf_error("%s", unknownFailure);
        }
        signalCondition(result.value);
        break;
    }
    UNPROTECT(1);
    return R_NilValue;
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

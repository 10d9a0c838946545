// Calls into R from frames that hold C++ objects.
//
// The reader's rule: R's errors and other jumps (an interrupt, a time
// limit's error, a restart a handler invokes) happen only in frames that
// hold no C++ object, as a longjmp over a destructor leaks or corrupts
// what it owns. A call into R made below such frames therefore runs under
// R_UnwindProtect: a jump out of it comes back to callInR() as a C++
// exception, RJump, carrying R's continuation token, and unwinds the C++
// frames with their destructors up to the .Call entry's noexcept helper,
// which records that it jumped. The entry, whose frame holds no C++
// object, then resumes the jump with R_ContinueUnwind(), so that the
// interrupt or error reaches the caller's handlers as in R code.
#ifndef QUELVARINE_READER_R_UNWIND_H
#define QUELVARINE_READER_R_UNWIND_H

#include <R.h>
#include <Rinternals.h>

#include <csetjmp>

#include "interruption.h"

namespace quelvarine {
namespace reader {

class RJump : public ReadingStopped {
public:
    explicit RJump(SEXP token) noexcept : token_(token) {}
    SEXP token() const noexcept { return token_; }

private:
    SEXP token_;
};

namespace unwind {

// R_UnwindProtect's clean-up after a jump: back to callInR()'s frame, past
// only R's own C frames, from where the exception can be thrown.
inline void backToCaller(void* buffer, const Rboolean jumped) {
    if (jumped) std::longjmp(*static_cast<std::jmp_buf*>(buffer), 1);
}

}  // namespace unwind

// Runs `body(data)`; throws RJump when R jumps out of it. `token` is the
// entry's, made with R_MakeUnwindCont() and protected for its call.
inline SEXP callInR(SEXP token, SEXP (*body)(void*), void* data) {
    std::jmp_buf buffer;
    if (setjmp(buffer) != 0) throw RJump(token);
    return R_UnwindProtect(body, data, unwind::backToCaller, &buffer, token);
}

// The token of the .Call under way, for the objects that outlive it (the
// file's store and interrupt check): set by the entry's helper for the
// length of its call, through CallInR.
class RCalls {
public:
    // Precondition: inside a call (a CallInR scope).
    SEXP call(SEXP (*body)(void*), void* data) const { return callInR(token_, body, data); }

private:
    friend class CallInR;
    SEXP token_ = R_NilValue;
};

class CallInR {
public:
    CallInR(RCalls& calls, SEXP token) noexcept : calls_(calls) { calls_.token_ = token; }
    ~CallInR() { calls_.token_ = R_NilValue; }
    CallInR(const CallInR&) = delete;
    CallInR& operator=(const CallInR&) = delete;

private:
    RCalls& calls_;
};

// R's own check, which signals a pending interrupt or the error of a time
// limit that has passed, each to the caller's handlers.
class RInterruptCheck : public InterruptCheck {
public:
    explicit RInterruptCheck(const RCalls& calls) : calls_(calls) {}
    void check() override { calls_.call(checkInR, nullptr); }

private:
    static SEXP checkInR(void*) {
        R_CheckUserInterrupt();
        return R_NilValue;
    }
    const RCalls& calls_;
};

}  // namespace reader
}  // namespace quelvarine

#endif

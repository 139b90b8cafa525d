// Shared error contract: fallible operations return a value or an error text,
// and broken invariants of the program itself go through `fatal`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

// An error text, made once where the fault is found and passed up unchanged.
struct Err {
    std::string text;
};

inline Err err(std::string text) { return Err{std::move(text)}; }

// Value or error text. Test with `if (!r)`, read with `*r` / `r->`, and the
// text with `r.error()`.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    T& value();
    const T& value() const;
    const std::string& error() const;

  private:
    std::variant<T, Err> v_;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Err e) : e_(std::move(e)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const;

  private:
    Err e_;
    bool failed_ = false;
};

using Status = Result<void>;

// A failure of the program's own invariants (a wrong kind in a built-in table,
// a missing map entry, an index out of range). Outside a conversion worker it
// prints the message on standard error and exits with status 101; inside a
// worker (see `FatalScope`) it is recorded and the worker stops, so the run can
// end once the other workers are done.
[[noreturn]] void fatal(std::string_view message);

// Thrown by `fatal` while a `FatalScope` is active on this thread; the worker
// pool catches it. Not an input error: never turned into an error text.
struct FatalError {
    std::string message;
};

// While alive on a thread, `fatal` throws `FatalError` instead of exiting.
struct FatalScope {
    FatalScope();
    ~FatalScope();
    FatalScope(const FatalScope&) = delete;
    FatalScope& operator=(const FatalScope&) = delete;
};

// Prints a recorded internal failure and exits with status 101.
[[noreturn]] void die_internal(std::string_view message);

template <class T> T& Result<T>::value() {
    if (!ok()) {
        fatal("Result::value on an error: " + std::get<1>(v_).text);
    }
    return std::get<0>(v_);
}

template <class T> const T& Result<T>::value() const {
    if (!ok()) {
        fatal("Result::value on an error: " + std::get<1>(v_).text);
    }
    return std::get<0>(v_);
}

template <class T> const std::string& Result<T>::error() const {
    if (ok()) {
        fatal("Result::error on a value");
    }
    return std::get<1>(v_).text;
}

inline const std::string& Result<void>::error() const {
    if (!failed_) {
        fatal("Result::error on a value");
    }
    return e_.text;
}

// Propagates an error text unchanged: `auto x = TRY(f());` (GNU statement
// expression; g++ is the project's compiler).
#define TRY(expr)                                                                                            \
    ({                                                                                                       \
        auto zev_try_r_ = (expr);                                                                            \
        if (!zev_try_r_) {                                                                                   \
            return Err{zev_try_r_.error()};                                                                  \
        }                                                                                                    \
        std::move(*zev_try_r_);                                                                              \
    })

// The same for `Status`.
#define TRY_OK(expr)                                                                                         \
    do {                                                                                                     \
        auto zev_try_s_ = (expr);                                                                            \
        if (!zev_try_s_) {                                                                                   \
            return Err{zev_try_s_.error()};                                                                  \
        }                                                                                                    \
    } while (0)

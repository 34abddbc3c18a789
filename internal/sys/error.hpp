#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace varnex::sys {

/// An error value: a message and an optional cause. The message of a wrapping
/// error already holds the cause's text (as in "invalid --port \"x\": not a
/// number"); the cause stays reachable through `cause()` for callers that
/// inspect it. `sys_errno()` is the errno behind an OS failure, 0 otherwise.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(cause)) {}

  /// An OS failure: "<op>: <strerror in lower case>", keeping errno.
  static Error FromErrno(int err, std::string_view op);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  int sys_errno() const { return errno_; }

  /// The innermost cause (this error when it wraps nothing).
  const Error& root() const { return cause_ ? cause_->root() : *this; }
  /// True when this error or any cause was made from errno `err`.
  bool HasErrno(int err) const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int errno_ = 0;
};

/// Either a value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(runtime/explicit)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(runtime/explicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

/// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT(runtime/explicit)

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

inline Result<void> Ok() { return {}; }

}  // namespace varnex::sys

#pragma once
// A value or one error message: what every command body and file helper
// answers with. Errors are values, never exceptions across module borders.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vostrel {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  // A result of a convertible value type, e.g. sorted JSON answered where ordered JSON is expected.
  template <class U>
  requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U>) Result(Result<U> other)
      : v_(other.ok() ? std::variant<T, Error>(std::in_place_index<0>, T(std::move(other.value())))
                      : std::variant<T, Error>(std::in_place_index<1>, Error{other.error()})) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool ok_ = true;
};

}  // namespace vostrel

// Errors are values: a step label and a chain of causes, rendered
// "label: cause: cause" (outermost first).
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace ozo {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) { chain_.push_back(std::move(text)); }

  // Adds an outer label: Error("refused").context("connect") renders
  // "connect: refused".
  Error context(std::string label) && {
    chain_.insert(chain_.begin(), std::move(label));
    return std::move(*this);
  }
  Error context(std::string label) const& {
    Error e = *this;
    return std::move(e).context(std::move(label));
  }

  const std::vector<std::string>& chain() const { return chain_; }
  std::string text() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace ozo

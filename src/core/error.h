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

  // The status of the backend's answer this failure stands for; 0 for a
  // failure without one (transport, reading, local). Kept through context().
  int http_status() const { return http_status_; }
  Error with_http_status(int status) && {
    http_status_ = status;
    return std::move(*this);
  }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
  int http_status_ = 0;
};

// "HTTP {status}" carrying the status.
inline Error http_status_error(int status) {
  return Error("HTTP " + std::to_string(status)).with_http_status(status);
}

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace ozo

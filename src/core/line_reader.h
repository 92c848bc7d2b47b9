// Whole lines of a file that another process keeps appending to (the game's
// log): each pass reads what was added since the last one and hands out the
// lines whose line feed has arrived; a line still being written waits for a
// later pass. A file that got shorter than what was read starts over.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ozo {

class LogLineReader {
 public:
  // `line` gets each line without its "\n" and the "\r"s before it; it
  // returns false to end the pass early (the rest is read in a later pass).
  using LineSink = std::function<bool(std::string_view line)>;

  // Reads `file` (a File open for reading: status(), seek(), read()) from
  // where the last pass ended to its end. False when `line` asked to stop.
  template <class Source>
  bool pass(Source& file, const LineSink& line);

  // Hands out the unfinished last line, if any (the writer is gone).
  void flush(const LineSink& line);

  // Bytes of whole lines handed out so far.
  std::uint64_t offset() const { return offset_; }

 private:
  std::uint64_t offset_ = 0;
  std::string pending_;
};

namespace line_reader_detail {

inline std::string_view strip_line_end(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

}  // namespace line_reader_detail

template <class Source>
bool LogLineReader::pass(Source& file, const LineSink& line) {
  if (auto st = file.status(); st && st->size < offset_ + pending_.size()) {
    // Shorter than what was read: a new file, whose lines start over.
    offset_ = 0;
    pending_.clear();
  }
  if (file.seek(offset_ + pending_.size()) != 0) {
    offset_ = 0;
    pending_.clear();
    if (file.seek(0) != 0) return true;
  }
  std::array<char, 8192> buf{};
  for (;;) {
    auto n = file.read(buf.data(), buf.size());
    if (!n || *n == 0) return true;
    std::string_view chunk(buf.data(), *n);
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending_.append(chunk);
        break;
      }
      pending_.append(chunk.substr(0, nl + 1));
      chunk.remove_prefix(nl + 1);
      offset_ += pending_.size();
      bool more = line(line_reader_detail::strip_line_end(pending_));
      pending_.clear();
      if (!more) {
        // What was read past this line is read again next time.
        return false;
      }
    }
  }
}

inline void LogLineReader::flush(const LineSink& line) {
  if (pending_.empty()) return;
  offset_ += pending_.size();
  std::string last = std::move(pending_);
  pending_.clear();
  line(line_reader_detail::strip_line_end(last));
}

}  // namespace ozo

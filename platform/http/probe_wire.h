// The lines between a probe client and its helper process (probe_helper.h
// gives the exchange). Each side reads at most one bounded line.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http::wire {

// An address longer than this is not sent; an answer longer than this is no answer.
inline constexpr size_t kMaxAddress = 64 * 1024;
inline constexpr size_t kMaxAnswer = 4096;

struct Answer {
  std::optional<int> status;  // else `error` says what went wrong
  std::string error;
  int64_t connected_us = 0;  // from the start of the request; 0 when unknown
  int64_t secured_us = 0;
};

// One line of text: line breaks and other control characters in it become
// spaces, so it cannot end early or carry a second line.
inline std::string one_line(std::string_view text) {
  std::string out(text.substr(0, kMaxAnswer - 16));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

inline std::string error_line(std::string_view what) { return "error " + one_line(what) + "\n"; }

inline std::string status_line(int status, int64_t connected_us, int64_t secured_us) {
  return "status " + std::to_string(status) + " " + std::to_string(connected_us) + " " +
         std::to_string(secured_us) + "\n";
}

// Reads up to the first newline, blocking; nothing (end of input, an error,
// a line over `limit` bytes) without one.
inline std::optional<std::string> read_line(int fd, size_t limit) {
  std::string line;
  char buffer[512];
  while (line.size() <= limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    std::string_view got(buffer, static_cast<size_t>(n));
    size_t end = got.find('\n');
    line.append(got.substr(0, end));
    if (end != std::string_view::npos)
      return line.size() <= limit ? std::optional(line) : std::nullopt;
  }
  return std::nullopt;
}

inline std::optional<int64_t> integer(std::string_view& rest) {
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc()) return std::nullopt;
  rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  return value;
}

// Nothing when the line is not one the helper writes.
inline std::optional<Answer> parse_answer(std::string_view line) {
  Answer answer;
  if (line.starts_with("error ")) {
    answer.error = std::string(line.substr(6));
    return answer;
  }
  if (!line.starts_with("status ")) return std::nullopt;
  std::string_view rest = line.substr(7);
  auto status = integer(rest);
  auto connected = integer(rest);
  auto secured = integer(rest);
  if (!status || !connected || !secured || !rest.empty() || *status < 0 || *status > 999)
    return std::nullopt;
  answer.status = static_cast<int>(*status);
  answer.connected_us = *connected;
  answer.secured_us = *secured;
  return answer;
}

}  // namespace http::wire

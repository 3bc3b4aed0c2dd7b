// settings_from_environment (settings.h), and the one reading of it that the
// specified programs share (master_start.h).
#include "communicate/settings.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace communicate {

namespace {

// The value of a variable under the one rule: nothing when unset or empty.
std::optional<std::string_view> value_of(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string_view(v);
}

std::string refused_choice(const char* name, std::string_view value, const char* choices) {
  return std::string(name) + "=" + std::string(value) + ": not one of " + choices;
}

// A switch: 0 or 1, nothing else.
bool read_switch(const char* name, bool& into, std::optional<std::string>& refusal) {
  const auto v = value_of(name);
  if (!v) return true;
  if (*v == "0" || *v == "1") {
    into = *v == "1";
    return true;
  }
  refusal = refused_choice(name, *v, "0, 1");
  return false;
}

// Digits with at most one decimal point among or after them (one digit at
// least), then at most an exponent: e or E, a sign or none, digits.
bool decimal(std::string_view t) {
  auto digits = [&t](std::size_t at) {
    while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
    return at;
  };
  std::size_t at = digits(0);
  std::size_t count = at;
  if (at < t.size() && t[at] == '.') {
    const std::size_t after = digits(at + 1);
    count += after - at - 1;
    at = after;
  }
  if (count == 0) return false;
  if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
    ++at;
    if (at < t.size() && (t[at] == '+' || t[at] == '-')) ++at;
    const std::size_t after = digits(at);
    if (after == at) return false;
    at = after;
  }
  return at == t.size();
}

}  // namespace

settings_reading settings_from_environment() {
  settings_reading r;
  master_settings& s = r.settings;

  if (const auto v = value_of("PLASMA_JOURNAL")) s.journal = std::string(*v);

  s.progress = progress_mode::automatic;
  if (const auto v = value_of("PLASMA_PROGRESS")) {
    if (*v == "auto") {
      s.progress = progress_mode::automatic;
    } else if (*v == "lines") {
      s.progress = progress_mode::lines;
    } else if (*v == "off") {
      s.progress = progress_mode::off;
    } else {
      r.refusal = refused_choice("PLASMA_PROGRESS", *v, "auto, lines, off");
      return r;
    }
  }

  if (const auto v = value_of("PLASMA_JOB_TIMEOUT")) {
    const std::string text(*v);
    char* end = nullptr;
    errno = 0;
    // Decimal digits only (strtod would also take blanks before the number,
    // hexadecimal, "inf" and "nan"): the value is taken as it stands.
    const double seconds = decimal(text) ? std::strtod(text.c_str(), &end) : 0.0;
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(seconds) ||
        !(seconds > 0)) {
      r.refusal = "PLASMA_JOB_TIMEOUT=\"" + text +
                  "\": the job time limit must be a positive number of seconds";
      return r;
    }
    s.job_timeout = seconds;
  }

  if (!read_switch("PLASMA_END_WITH_MASTER", s.end_with_master, r.refusal)) return r;
  if (!read_switch("PLASMA_REPLACE_LOST", s.replace_lost, r.refusal)) return r;
  if (!read_switch("PLASMA_ERROR_STATUS", s.error_status, r.refusal)) return r;
  if (!read_switch("PLASMA_BACKUPS", s.backups, r.refusal)) return r;
  return r;
}

}  // namespace communicate

#include "uikit/name_order.h"

#include <string>

#include "platform/paths.h"

namespace uikit {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int sign(int value) { return (value > 0) - (value < 0); }

// Compares the runs of digits that start at `i` in `a` and `j` in `b` by their value and moves
// both positions past them. A longer run without its leading zeros is the larger number.
int compare_digit_runs(const std::string& a, size_t& i, const std::string& b, size_t& j) {
  size_t end_a = i, end_b = j;
  while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
  while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
  while (i + 1 < end_a && a[i] == '0') ++i;
  while (j + 1 < end_b && b[j] == '0') ++j;
  const size_t length_a = end_a - i, length_b = end_b - j;
  int result = length_a == length_b ? sign(a.compare(i, length_a, b, j, length_b))
                                    : (length_a < length_b ? -1 : 1);
  i = end_a;
  j = end_b;
  return result;
}

}  // namespace

int compare_names_for_listing(std::string_view a, std::string_view b) {
  // The keys are upper-cased UTF-8, whose byte order is the order of the code points.
  const std::string key_a = platform::path::name_key(a), key_b = platform::path::name_key(b);
  size_t i = 0, j = 0;
  while (i < key_a.size() && j < key_b.size()) {
    if (is_digit(key_a[i]) && is_digit(key_b[j])) {
      if (const int runs = compare_digit_runs(key_a, i, key_b, j)) return runs;
      continue;
    }
    const auto ca = static_cast<unsigned char>(key_a[i]), cb = static_cast<unsigned char>(key_b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < key_a.size() || j < key_b.size()) return i < key_a.size() ? 1 : -1;
  if (const int keys = sign(key_a.compare(key_b))) return keys;
  return sign(a.compare(b));
}

}  // namespace uikit

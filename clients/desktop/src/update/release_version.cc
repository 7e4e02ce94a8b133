#include "clients/desktop/src/update/release_version.h"

#include <vector>

namespace zelk::desktop::update {
namespace {

// The number a dotted part starts with, read as the web interface's parseInt(part, 10) reads
// it: leading blanks and one sign allowed, digits up to the first other character, 0 (as a
// NaN counts) without any digit.
double VersionPartValue(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || (part[i] >= '\t' && part[i] <= '\r'))) ++i;
  double sign = 1;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
    if (part[i] == '-') sign = -1;
    ++i;
  }
  double value = 0;
  bool any = false;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    value = value * 10 + (part[i] - '0');
    any = true;
  }
  return any ? sign * value : 0;
}

std::vector<double> VersionParts(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  std::vector<double> out;
  for (;;) {
    const size_t dot = version.find('.');
    out.push_back(VersionPartValue(version.substr(0, dot)));
    if (dot == std::string_view::npos) return out;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const std::vector<double> left = VersionParts(a);
  const std::vector<double> right = VersionParts(b);
  for (size_t i = 0; i < left.size() || i < right.size(); ++i) {
    const double l = i < left.size() ? left[i] : 0;
    const double r = i < right.size() ? right[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

}  // namespace zelk::desktop::update

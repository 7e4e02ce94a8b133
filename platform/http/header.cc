/*
 * Keeps the fields in one vector that each lookup scans from the front, so duplicates and the
 * order of adding survive.
 */
#include "platform/http/header.h"

#include <algorithm>

#include "platform/core/strconv.h"

namespace zelk::http {

void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Header::Set(std::string_view name, std::string_view value) {
  // Deleting first and then appending moves the field to the end: setting A in the list A, B, A
  // leaves B, A.
  Del(name);
  Add(name, value);
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return core::EqualFoldASCII(f.first, name); });
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return core::EqualFoldASCII(f.first, name); });
}

std::string Header::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (core::EqualFoldASCII(f.first, name)) return f.second;
  }
  // A missing name and a field with an empty value look alike here; Has tells them apart.
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (core::EqualFoldASCII(f.first, name)) out.push_back(f.second);
  }
  return out;
}

}  // namespace zelk::http

// Names for the cases of a parameterised test, taken from a case's `name` field: GoogleTest accepts
// only letters, digits and underscores there.
#pragma once

#include <cctype>
#include <string>

namespace corvelle::testing {

struct CaseName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    std::string name = info.param.name;
    for (char& c : name) {
      c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
  }
};

}  // namespace corvelle::testing

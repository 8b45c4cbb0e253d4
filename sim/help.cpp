// SPDX-License-Identifier: MIT
#include "help.h"

namespace sim {

void appendHelpEntry(std::string &out, std::string_view term,
                     std::string_view text) {
  constexpr size_t kIndent = 26;
  constexpr size_t kWidth = 76;
  out += "  ";
  out += term;
  size_t column = 2 + term.size();
  if (column + 1 > kIndent) {
    out += '\n';
    column = 0;
  }
  out.append(kIndent - column, ' ');
  column = kIndent;
  while (!text.empty()) {
    size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text.remove_prefix(space == std::string_view::npos ? text.size()
                                                       : space + 1);
    if (column > kIndent && column + 1 + word.size() > kWidth) {
      out += '\n';
      out.append(kIndent, ' ');
      column = kIndent;
    } else if (column > kIndent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  out += '\n';
}

}  // namespace sim

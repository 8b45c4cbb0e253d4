// SPDX-License-Identifier: MIT
// Every check that the library's sources log has a reason in the event
// channel's table: a check added or reworded without its row would reach
// callers as kVandrelCheckOther, and a caller keyed on the reason would
// miss it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/paths.h"
#include "util/events.h"

namespace {

namespace fs = std::filesystem;

std::string withoutLineComments(const std::string &text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t comment = line.find("//");
    if (comment != std::string::npos) line.erase(comment);
    // A macro's definition spells its parameter, not a check.
    if (line.find("#define") != std::string::npos) continue;
    out += line + "\n";
  }
  return out;
}

// The text the preprocessor makes of an argument: runs of blanks as one.
std::string stringized(const std::string &argument) {
  std::string out;
  for (char c : argument) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The argument that starts at `open` + 1, up to its closing parenthesis.
std::string argumentAt(const std::string &text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) {
      return text.substr(open + 1, i - open - 1);
    }
  }
  return {};
}

struct Check {
  std::string file;
  std::string text;
};

// The string literals of `text`, in order, without their quotes.
std::vector<std::string> literalsOf(const std::string &text) {
  std::vector<std::string> literals;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::string literal;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) literal += text[i++];
      literal += text[i];
    }
    literals.push_back(literal);
  }
  return literals;
}

bool isIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::vector<Check> checksInSources() {
  static const char *const kCalls[] = {"VANDREL_CHECK",    "STEP_CHECK",
                                       "RUN_CHECK",        "IMAGE_CHECK",
                                       "IMAGE_CHECK_TEXT", "checkCondition"};
  std::vector<Check> checks;
  for (const auto &entry : fs::recursive_directory_iterator(
           std::string(vandrel::test::kSourceDir) + "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = withoutLineComments(buffer.str());
    for (const std::string name : kCalls) {
      const std::string call = name + "(";
      for (size_t at = text.find(call); at != std::string::npos;
           at = text.find(call, at + 1)) {
        if (at > 0 && isIdentifierChar(text[at - 1])) continue;
        const std::string argument = argumentAt(text, at + name.size());
        // A macro's body, continued from its definition line.
        if (argument.find("(condition)") != std::string::npos) continue;
        std::string checkText;
        if (name == "IMAGE_CHECK_TEXT" || name == "checkCondition") {
          // The text is the argument's last string literal.
          const std::vector<std::string> literals = literalsOf(argument);
          // The check's own definition hands on a variable's text.
          if (literals.empty()) continue;
          checkText = literals.back();
        } else {
          checkText = stringized(argument);
        }
        checks.push_back({entry.path().filename().string(), checkText});
      }
    }
  }
  return checks;
}

TEST(CheckReasons, EveryLoggedCheckHasItsRow) {
  const std::vector<Check> checks = checksInSources();
  // The parse found the checks of the frames and the job.
  std::set<std::string> texts;
  for (const Check &check : checks) texts.insert(check.text);
  for (const char *known : {"readResponse[0] == 0x90", "imageBytes != 0",
                            "sync[0] == 0x90", "val == 0"}) {
    ASSERT_TRUE(texts.count(known)) << "the parse missed " << known;
  }
  // Rows that name a function are looked up under each function that logs.
  const char *functions[] = {"bslMachineTaskStep", "Vandrel_internal",
                             "registerFilename", "EnterBslMode",
                             "VandrelCloseLoader"};
  for (const Check &check : checks) {
    if (check.file == "ti_txt_parser.cpp" || check.file == "image_file.cpp" ||
        check.file == "chunk_table.cpp" || check.file == "word_alignment.cpp") {
      continue;  // the reader's checks all refuse the image, by one row
    }
    bool found = vandrel::events::checkReason("any", check.text.c_str()) !=
                 kVandrelCheckOther;
    for (const char *function : functions) {
      found = found || vandrel::events::checkReason(
                           function, check.text.c_str()) != kVandrelCheckOther;
    }
    EXPECT_TRUE(found) << check.file << ": \"" << check.text
                       << "\" has no row in src/util/events.cpp";
  }
}

}  // namespace

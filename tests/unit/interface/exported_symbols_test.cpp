// SPDX-License-Identifier: MIT
// The library exports exactly what its header declares: every function and
// variable of the interface, and nothing of its insides.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/paths.h"

namespace {

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kClangSanitizerBuild = true;
#else
constexpr bool kClangSanitizerBuild = false;
#endif
#else
constexpr bool kClangSanitizerBuild = false;
#endif

std::string withoutCommentsAndDirectives(const std::string &source) {
  std::string out;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (source[i] == '#' && (i == 0 || source[i - 1] == '\n')) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
    } else {
      out += source[i];
    }
  }
  return out;
}

bool isIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The identifier that ends just before position `end` (spaces skipped).
std::string identifierBefore(const std::string &text, size_t end) {
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  size_t begin = end;
  while (begin > 0 && isIdentifierChar(text[begin - 1])) --begin;
  return text.substr(begin, end - begin);
}

// Names of the functions and variables that the header declares: every
// statement ending in ';' outside typedefs and enums.
std::set<std::string> declaredNames() {
  std::ifstream header(std::string(vandrel::test::kSourceDir) +
                       "/include/Vandrel.h");
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = withoutCommentsAndDirectives(text.str());
  std::set<std::string> names;
  size_t statementStart = 0;
  for (size_t semicolon = source.find(';'); semicolon != std::string::npos;
       statementStart = semicolon + 1,
              semicolon = source.find(';', statementStart)) {
    std::string statement =
        source.substr(statementStart, semicolon - statementStart);
    const size_t brace = statement.find_last_of("{}");
    if (brace != std::string::npos) statement = statement.substr(brace + 1);
    if (statement.find("typedef") != std::string::npos) continue;
    const size_t paren = statement.find('(');
    const size_t bracket = statement.find('[');
    if (paren != std::string::npos) {
      names.insert(identifierBefore(statement, paren));
    } else if (statement.find("extern") != std::string::npos) {
      names.insert(identifierBefore(statement, bracket != std::string::npos
                                                   ? bracket
                                                   : statement.size()));
    }
  }
  names.erase("");
  return names;
}

std::set<std::string> exportedNames() {
  const vandrel::test::ProgramRun run = vandrel::test::runProgram(
      {"nm", "-D", "--defined-only", vandrel::test::kLibraryPath});
  std::set<std::string> names;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // AddressSanitizer adds one ODR marker per exported variable.
    if (!(fields >> address >> kind >> name) ||
        name.rfind("__odr_asan", 0) == 0) {
      continue;
    }
    // clang's UndefinedBehaviorSanitizer exports the type information its
    // checks compare, and at its low optimisation the standard library's
    // templates keep their default visibility: mangled names, which the
    // C interface never declares. A normal build holds them to the rule.
    if (kClangSanitizerBuild && name.rfind("_Z", 0) == 0) continue;
    names.insert(name);
  }
  return names;
}

}  // namespace

TEST(ExportedSymbols, MatchTheHeaderExactly) {
  const auto declared = declaredNames();
  const auto exported = exportedNames();
  for (const char *name :
       {"Vandrel", "SendMessage", "chunks", "gSerialPortPath", "polynom",
        "isMcuFlashSkipVarPresent_nvram", "VandrelSetEventCallback",
        "VandrelSetCallbacks", "VandrelReadMemory", "VandrelVerify",
        "Vandrel_verified"}) {
    ASSERT_TRUE(declared.count(name)) << "header parse missed " << name;
  }
  for (const auto &name : declared) {
    EXPECT_TRUE(exported.count(name)) << name << " is declared, not exported";
  }
  for (const auto &name : exported) {
    EXPECT_TRUE(declared.count(name)) << name << " is exported, not declared";
  }
}

TEST(ExportedSymbols, InsidesStayHidden) {
  const auto exported = exportedNames();
  for (const char *name :
       {"isMcuFlashSkipVarPresent_bootArgs", "gProgressCallback",
        "gLogCallback", "gCallbackContext", "gUserClient",
        "gSavedTtyAttributes"}) {
    EXPECT_FALSE(exported.count(name)) << name << " must not be exported";
  }
}

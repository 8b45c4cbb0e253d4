// The library exports exactly what its header declares: every function and
// variable of the interface, and nothing of its insides.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/paths.h"

namespace {

std::set<std::string> declaredNames() {
  std::ifstream header(std::string(vandrel::test::kSourceDir) +
                       "/include/Vandrel.h");
  std::stringstream text;
  text << header.rdbuf();
  std::string source = text.str();
  source = std::regex_replace(source, std::regex("/\\*[\\s\\S]*?\\*/"), "");
  // Callback typedefs declare types, not symbols.
  source = std::regex_replace(source, std::regex("typedef[^;]*;"), "");
  std::set<std::string> names;
  const std::regex function(R"((\w+)\s*\([^;{]*\)\s*;)");
  const std::regex variable(R"(extern\s+[\w\s\*]+?\b(\w+)\s*(\[\d+\])?\s*;)");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), function);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  for (auto it = std::sregex_iterator(source.begin(), source.end(), variable);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

std::set<std::string> exportedNames() {
  const std::string command = std::string("nm -D --defined-only ") +
                              vandrel::test::kLibraryPath + " 2>&1";
  std::set<std::string> names;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) names.insert(name);
  }
  pclose(pipe);
  return names;
}

}  // namespace

TEST(ExportedSymbols, MatchTheHeaderExactly) {
  const auto declared = declaredNames();
  const auto exported = exportedNames();
  for (const char *name : {"Vandrel", "SendMessage", "chunks", "gSerialPortPath",
                           "polynom", "isMcuFlashSkipVarPresent_nvram"}) {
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

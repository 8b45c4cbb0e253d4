// SPDX-License-Identifier: MIT
// The simulator's options and faults are written once, in its tables; the
// user's guide must list exactly the forms that --help prints from them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/paths.h"

namespace vandrel::test {
namespace {

using Forms = std::set<std::string>;

std::string helpText() { return runProgram({kSimPath, "--help"}).output; }

// The terms of the help's entries ("  TERM   text") in the section whose
// heading starts with `heading` and ends with ':' (on the same line or a
// later one), up to the next line that starts in column 0.
Forms helpForms(const std::string &help, const std::string &heading) {
  Forms forms;
  std::istringstream in(help);
  std::string line;
  bool heard = false, inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      heard = heard || line.rfind(heading, 0) == 0;
      inside = heard && !line.empty() && line.back() == ':';
      continue;
    }
    if (!line.empty() && line[0] != ' ') break;
    if (line.size() < 3 || line[2] == ' ') continue;  // a wrapped text line
    size_t end = line.find("  ", 2);
    forms.insert(line.substr(2, end == std::string::npos ? end : end - 2));
  }
  return forms;
}

// The first cells, without their backquotes, of the table rows in the
// docs' section `heading`.
Forms docForms(const std::string &heading) {
  std::ifstream in(std::string(kSourceDir) + "/docs/simulator.md");
  Forms forms;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      inside = line == "## " + heading;
      continue;
    }
    if (!inside || line.rfind("| `", 0) != 0) continue;
    size_t end = line.find("` |", 3);
    if (end != std::string::npos) forms.insert(line.substr(3, end - 3));
  }
  return forms;
}

TEST(SimDocs, ListTheOptionsThatHelpPrints) {
  const Forms help = helpForms(helpText(), "Options:");
  ASSERT_GE(help.size(), 10u) << "the help's option list was not found";
  EXPECT_TRUE(help.count("--link PATH") && help.count("--exit-with-stdin"));
  EXPECT_EQ(docForms("Options"), help);
}

TEST(SimDocs, ListTheFaultsThatHelpPrints) {
  const Forms help = helpForms(helpText(), "Faults");
  ASSERT_GE(help.size(), 10u) << "the help's fault list was not found";
  EXPECT_TRUE(help.count("nak:CMD[:N]") && help.count("echo"));
  EXPECT_EQ(docForms("Faults"), help);
}

}  // namespace
}  // namespace vandrel::test

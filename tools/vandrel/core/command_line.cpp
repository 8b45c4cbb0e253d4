// SPDX-License-Identifier: MIT
#include "core/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace vandrel::cli {
namespace {

// getopt_long's codes for the long options: past every short letter.
constexpr int kLongBase = 256;

// Every option of every command, for the word scan and for the hint that an
// option belongs to another command.
std::vector<const OptionRow *> allRows() {
  std::vector<const OptionRow *> rows;
  for (const CommandRow &command : commandTable()) {
    for (const OptionGroup &group : command.groups) {
      for (const OptionRow &row : group.rows) rows.push_back(&row);
    }
  }
  return rows;
}

bool longTakesValue(std::string_view name) {
  for (const OptionRow *row : allRows()) {
    if (row->name == name) return !row->value.empty();
  }
  return false;
}

bool shortTakesValue(char letter) {
  for (const OptionRow *row : allRows()) {
    if (row->shortName == letter) return !row->value.empty();
  }
  return false;
}

// Where the command word stands: the first word that is neither an option
// nor the value of one; npos when there is none before `--`.
size_t commandWordAt(const std::vector<std::string> &args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--") break;
    if (arg.rfind("--", 0) == 0) {
      if (arg.find('=') == std::string::npos && longTakesValue(arg)) ++i;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      for (size_t k = 1; k < arg.size(); ++k) {
        if (!shortTakesValue(arg[k])) continue;
        if (k + 1 == arg.size()) ++i;  // else the value is attached
        break;
      }
      continue;
    }
    return i;
  }
  return std::string::npos;
}

std::vector<std::string> commandNames() {
  std::vector<std::string> names;
  for (const CommandRow &row : commandTable()) names.emplace_back(row.name);
  names.emplace_back("help");
  return names;
}

std::string withHint(std::string error, const std::string &suggestion) {
  if (!suggestion.empty()) error += "; did you mean " + suggestion + "?";
  return error;
}

// What is wrong with a long option that the command does not take: a
// misspelling, an abbreviation, or an option of another command.
std::string unknownLongOption(CommandId command, const std::string &typed) {
  const std::string name = typed.substr(0, typed.find('='));
  std::vector<std::string> own;
  std::vector<std::string> prefixed;
  for (const OptionGroup &group : commandRow(command).groups) {
    for (const OptionRow &row : group.rows) {
      own.emplace_back(row.name);
      if (name.size() > 2 && row.name.substr(0, name.size()) == name) {
        prefixed.emplace_back(row.name);
      }
    }
  }
  const std::string commandName(commandRow(command).name);
  for (const OptionRow *row : allRows()) {
    if (row->name == name) return name + " does not apply to " + commandName;
  }
  // Options are spelt out: an abbreviation that works today would change
  // its meaning the day an option with the same beginning is added.
  if (prefixed.size() == 1) {
    return "unknown option " + name + "; did you mean " + prefixed.front() +
           "?";
  }
  if (prefixed.size() > 1) {
    std::string error = "unknown option " + name + "; did you mean";
    for (size_t i = 0; i < prefixed.size(); ++i) {
      error += (i == 0                     ? " "
                : i + 1 == prefixed.size() ? " or "
                                           : ", ") +
               prefixed[i];
    }
    return error + "?";
  }
  return withHint("unknown option " + name, nearest(name, own));
}

// The value of `row` as getopt_long found it; empty when it is accepted.
std::string checkValue(const OptionRow &row, const char *value,
                       bool separateWord) {
  if (*value == '\0') return std::string(row.name) + " needs a non-empty value";
  // "-" alone is a value (standard input for --devices); any other word
  // with a leading dash is the next option, forgotten value before it.
  if (separateWord && value[0] == '-' && value[1] != '\0') {
    return std::string(row.name) + " needs a " + std::string(row.value) +
           " before " + value + " (for a " + std::string(row.value) +
           " of that name, give " + std::string(row.name) + "=" + value + ")";
  }
  return {};
}

}  // namespace

std::string nearest(const std::string &word,
                    const std::vector<std::string> &candidates) {
  // Optimal string alignment distance: an insertion, a deletion, a change
  // or a swap of two neighbours is one edit ("imgae" is one from "image").
  const auto distance = [](const std::string &a, const std::string &b) {
    std::vector<std::vector<size_t>> d(a.size() + 1,
                                       std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
        d[i][j] = std::min(
            {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  std::string best;
  size_t bestDistance = 0;
  for (const std::string &candidate : candidates) {
    const size_t edits = distance(word, candidate);
    if (best.empty() || edits < bestDistance) {
      best = candidate;
      bestDistance = edits;
    }
  }
  // Two edits in a short word make another word; a third of it is a typo.
  const size_t dashes = std::min(word.find_first_not_of('-'), word.size());
  const size_t letters = word.size() - dashes;
  const size_t allowed = std::max<size_t>(1, std::min<size_t>(3, letters / 3));
  return !best.empty() && bestDistance <= allowed ? best : std::string();
}

ParseResult parseOptions(const std::vector<std::string> &args,
                         const std::optional<std::string> &environmentDevice) {
  ParseResult result;
  std::vector<std::string> words = args;
  bool helpWord = false;
  if (const size_t at = commandWordAt(words); at != std::string::npos) {
    std::string name = words[at];
    if (name == "help") {
      // `vandrel help [COMMAND]`: the command's --help.
      helpWord = true;
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
      const size_t next = commandWordAt(words);
      if (next == std::string::npos) {
        name.clear();
      } else {
        name = words[next];
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(next));
      }
    }
    if (const CommandRow *row = findCommand(name)) {
      result.command = row->id;
      if (!helpWord) {
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
      }
    } else if (helpWord && !name.empty()) {
      result.error =
          withHint("no command " + name, nearest(name, commandNames()));
      return result;
    } else if (!helpWord) {
      // A word that is no command is the flash's image, unless it is a
      // command misspelt.
      if (const std::string near = nearest(name, commandNames());
          !near.empty()) {
        result.error =
            "unknown command " + name + "; did you mean " + near + "?";
        return result;
      }
    }
  }
  if (helpWord) {
    Options options;
    options.command = result.command;
    options.help = true;
    result.options = options;
    return result;
  }

  const CommandRow &command = commandRow(result.command);
  std::vector<const OptionRow *> rows;
  std::vector<option> longOptions;
  std::string shortOptions = "-:";  // operands in order; ':' on a lost value
  for (const OptionGroup &group : command.groups) {
    for (const OptionRow &row : group.rows) {
      const int code = kLongBase + static_cast<int>(rows.size());
      rows.push_back(&row);
      longOptions.push_back(
          {row.name.data() + 2,
           row.value.empty() ? no_argument : required_argument, nullptr, code});
      if (row.shortName != 0) {
        shortOptions += row.shortName;
        if (!row.value.empty()) shortOptions += ':';
      }
    }
  }
  // getopt_long reads the names up to their terminator: the rows' names
  // are literals.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  std::vector<char *> argv{const_cast<char *>("vandrel")};
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto separateWord = [&argv](const char *value) {
    return std::find(argv.begin(), argv.end(), value) != argv.end();
  };

  Options options;
  options.command = result.command;
  std::vector<std::string> operands;
  std::vector<const OptionRow *> given;
  const int argc = static_cast<int>(argv.size() - 1);
  opterr = 0;
  optind = 0;  // glibc: a fresh start, cluster state included
  std::string error;
  while (error.empty()) {
    const int before = optind == 0 ? 1 : optind;
    int index = -1;
    const int code = getopt_long(argc, argv.data(), shortOptions.c_str(),
                                 longOptions.data(), &index);
    if (code == -1) break;
    const std::string typed =
        before < argc ? argv[static_cast<size_t>(before)] : std::string();
    const OptionRow *row = nullptr;
    if (code == 1) {
      operands.emplace_back(optarg);
      continue;
    }
    if (code == '?') {
      if (optopt >= kLongBase) {
        error =
            std::string(rows[static_cast<size_t>(optopt - kLongBase)]->name) +
            " takes no value";
      } else if (optopt != 0) {
        const OptionRow *other = nullptr;
        for (const OptionRow *any : allRows()) {
          if (any->shortName == optopt) other = any;
        }
        error = other != nullptr
                    ? "-" + std::string(1, static_cast<char>(optopt)) +
                          " does not apply to " + std::string(command.name)
                    : "unknown option -" +
                          std::string(1, static_cast<char>(optopt));
      } else {
        // optind has passed the word getopt_long refused.
        error = unknownLongOption(
            result.command,
            optind - 1 < argc ? argv[static_cast<size_t>(optind - 1)] : typed);
      }
      break;
    }
    if (code == ':') {
      row = optopt >= kLongBase
                ? rows[static_cast<size_t>(optopt - kLongBase)]
                : findShortOption(result.command, static_cast<char>(optopt));
      error = std::string(row != nullptr ? row->name : "") +
              " needs a non-empty value";
      break;
    }
    if (code >= kLongBase) {
      row = rows[static_cast<size_t>(code - kLongBase)];
      // getopt_long takes a unique beginning for the whole name; vandrel
      // wants it spelt out (see unknownLongOption).
      if (typed.substr(0, typed.find('=')) != row->name) {
        error = unknownLongOption(result.command, typed);
        break;
      }
    } else {
      row = findShortOption(result.command, static_cast<char>(code));
    }
    const char *value = row->value.empty() ? "" : optarg;
    if (!row->value.empty()) {
      error = checkValue(*row, value, separateWord(value));
      if (!error.empty()) break;
    }
    error = row->set(options, value);
    given.push_back(row);
  }
  if (error.empty()) {
    for (int i = optind; i < argc; ++i) {
      operands.emplace_back(argv[static_cast<size_t>(i)]);
    }
    if (!operands.empty()) {
      if (command.operand.empty()) {
        error = "unexpected word " + operands.front() + ": " +
                std::string(command.name) + " takes options only";
      } else if (operands.size() > 1 || options.imagePath) {
        error = "one image at a time: " +
                (options.imagePath ? *options.imagePath : operands.front()) +
                " and " + operands.back();
      } else {
        options.imagePath = operands.front();
      }
    }
  }
  if (error.empty() && !options.devicePath && !options.devicesFile &&
      environmentDevice && !environmentDevice->empty() &&
      findOption(result.command, "--device") != nullptr) {
    const OptionRow *device = findOption(result.command, "--device");
    error = device->set(options, *environmentDevice);
    if (!error.empty()) error = "VANDREL_DEVICE: " + error;
  }
  if (error.empty()) error = checkCombination(options);
  // --help and --version need nothing else.
  for (const std::string_view name : command.required) {
    if (!error.empty() || options.help || options.version) break;
    const OptionRow *row = findOption(result.command, name);
    if (row != nullptr &&
        std::find(given.begin(), given.end(), row) == given.end()) {
      error = std::string(command.name) + " needs " + std::string(row->name) +
              " " + std::string(row->value);
    }
  }
  if (!error.empty()) {
    result.error = error;
    return result;
  }
  result.options = std::move(options);
  return result;
}

}  // namespace vandrel::cli

// Windows command lines: CommandLineToArgvW's split, the matching quoting, GetCommandLineW.
#include <cstdlib>

#include "platform/env.h"
#include "platform/process.h"
#include "process/process_internal.h"

namespace platform::process {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program word: up to the closing quote when it starts with one, else up to a blank. No
// backslash rules apply to it, so "C:\Program Files\x.exe" stays whole.
size_t take_program_word(std::string_view line, std::string* word) {
  size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    const size_t end = close == std::string_view::npos ? line.size() : close;
    *word = std::string(line.substr(1, end - 1));
    return close == std::string_view::npos ? line.size() : close + 1;
  }
  while (i < line.size() && !is_blank(line[i])) ++i;
  *word = std::string(line.substr(0, i));
  return i;
}

// One word after the program: 2n backslashes before a quote give n backslashes and a quote that
// toggles quoting; 2n+1 give n backslashes and a literal quote; inside quotes a run of quotes
// counts so that every third one is literal (the CommandLineToArgvW rule).
size_t take_word(std::string_view line, size_t i, std::string* word) {
  int quotes = 0;  // odd while inside quotes
  size_t backslashes = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (is_blank(c) && quotes == 0) break;
    if (c == '\\') {
      word->push_back(c);
      ++backslashes;
      ++i;
      continue;
    }
    if (c != '"') {
      word->push_back(c);
      backslashes = 0;
      ++i;
      continue;
    }
    // The backslashes counted are the last ones pushed: half of them (rounded up) go.
    word->erase(word->end() - static_cast<std::ptrdiff_t>((backslashes + 1) / 2), word->end());
    if (backslashes % 2 == 1) {
      word->push_back('"');
      backslashes = 0;
      ++i;
      continue;
    }
    backslashes = 0;
    ++quotes;
    ++i;
    while (i < line.size() && line[i] == '"') {
      if (++quotes == 3) {
        word->push_back('"');
        quotes = 0;
      }
      ++i;
    }
    if (quotes == 2) quotes = 0;
  }
  return i;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  if (line.empty()) return words;
  std::string program;
  size_t i = take_program_word(line, &program);
  words.push_back(std::move(program));
  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    i = take_word(line, i, &word);
    words.push_back(std::move(word));
  }
  return words;
}

std::string quote_argument(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others stay as they are.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string join_command_line(const std::vector<std::string>& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line.push_back(' ');
    // The program word has no escapes: it is quoted only when it holds a blank.
    if (i == 0) {
      line += words[0].find_first_of(" \t") == std::string::npos && !words[0].empty()
                  ? words[0]
                  : "\"" + words[0] + "\"";
    } else {
      line += quote_argument(words[i]);
    }
  }
  return line;
}

namespace {

std::vector<std::string> own_argv() {
  const std::string all = read_proc_file("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> words;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    words.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return words;
}

}  // namespace

std::string current_command_line() {
  const std::vector<std::string> argv = own_argv();
  // The parent's text is used only when it still describes this process's argv: a program
  // started some other way may have inherited the variable from an earlier one of ours.
  if (auto given = env::get(kCommandLineVariable); given && split_command_line(*given) == argv) {
    return *given;
  }
  return join_command_line(argv);
}

}  // namespace platform::process

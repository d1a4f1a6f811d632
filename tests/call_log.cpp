/*
 * Turns the text of a call log into a list of calls sorted by number and checks that the numbers
 * run 1, 2, 3 and so on. Each line is split at white space. Parsing stops at the first line that
 * does not fit and names it in Problem, leaving the calls read so far unsorted, so Problem has to
 * be looked at first.
 */
#include "tests/call_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

CallLog ParseLog(const std::string& text) {
  CallLog log;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string w; words >> w;) tokens.push_back(w);
    if (tokens.size() >= 3 && tokens[0] == "exit" && tokens[2] == "open") {
      log.Ended = true;
      log.ExitStatus = std::atoi(tokens[1].c_str());
      for (size_t i = 3; i < tokens.size(); ++i)
        if (tokens[i] != "none") log.OpenAtExit.insert(std::atoi(tokens[i].c_str()));
      continue;
    }
    auto equals = std::find(tokens.begin(), tokens.end(), "=");
    // The "=" needs a number and a kind before it and a result after it; the arguments may be
    // absent.
    if (tokens.size() < 4 || equals == tokens.end() || equals + 1 == tokens.end() || equals - tokens.begin() < 2) {
      log.Problem = "unreadable log line: " + line;
      return log;
    }
    LoggedCall call;
    call.Index = std::atol(tokens[0].c_str());
    int kind = 0;
    while (kind < SystemCallKindCount && tokens[1] != NameOf(static_cast<SystemCallKind>(kind))) ++kind;
    if (kind == SystemCallKindCount) {
      log.Problem = "a call of no known kind: " + line;
      return log;
    }
    call.Kind = static_cast<SystemCallKind>(kind);
    call.Arguments.assign(tokens.begin() + 2, equals);
    call.Result = std::atol((equals + 1)->c_str());
    // A word other than "injected" and "short" is taken as the errno name: "-1 ENOSPC short
    // injected" gives Error ENOSPC and Injected true.
    for (auto t = equals + 2; t != tokens.end(); ++t) {
      if (*t == "injected")
        call.Injected = true;
      else if (*t != "short")
        call.Error = *t;
    }
    log.Calls.push_back(call);
  }
  std::stable_sort(log.Calls.begin(), log.Calls.end(),
                   [](const LoggedCall& a, const LoggedCall& b) { return a.Index < b.Index; });
  // Catches gaps and repeats alike: after 1 the call at i = 1 must be 2, so a 3 or a second 1 is
  // named.
  for (size_t i = 0; i < log.Calls.size(); ++i)
    if (log.Calls[i].Index != static_cast<long>(i) + 1) {
      log.Problem = "log out of sequence at: " + Describe(log.Calls[i]);
      return log;
    }
  return log;
}

int HandleOf(const LoggedCall& call) {
  return TakesHandle(call.Kind) && !call.Arguments.empty() ? std::atoi(call.Arguments[0].c_str()) : -1;
}

std::string Describe(const LoggedCall& call) {
  std::string text = std::to_string(call.Index) + " " + NameOf(call.Kind);
  for (const std::string& a : call.Arguments) text += " " + a;
  return text;
}

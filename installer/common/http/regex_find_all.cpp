#include "common/http/regex_find_all.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <utility>

#include "common/base/text_util.h"

namespace {

// One step of a compiled pattern. Character steps consume one character; the others move
// between steps without consuming (a split tries `next` before `other`).
struct Step {
  enum Kind { kChar, kClass, kAny, kSplit, kJump, kSave, kMatch } kind = kMatch;
  wchar_t ch = 0;
  std::vector<std::pair<wchar_t, wchar_t>> ranges = {};  // of a class
  bool negated = false;                             // of a class
  std::size_t next = 0;                             // target of a jump or split
  std::size_t other = 0;                            // second target of a split
  int slot = 0;                                     // of a save: 1 group start, 2 group end
};

bool InRanges(const Step& step, wchar_t c) {
  return std::any_of(step.ranges.begin(), step.ranges.end(),
                     [c](const auto& range) { return range.first <= c && c <= range.second; });
}

bool Consumes(const Step& step, wchar_t c) {
  switch (step.kind) {
    case Step::kChar: return std::towlower(step.ch) == std::towlower(c);
    case Step::kAny: return true;
    case Step::kClass: {
      const bool in = InRanges(step, c) || InRanges(step, static_cast<wchar_t>(std::towlower(c))) ||
                      InRanges(step, static_cast<wchar_t>(std::towupper(c)));
      return in != step.negated;
    }
    default: return false;
  }
}

// Reads a class after its "[" up to and including its "]"; nothing when it is not closed.
std::optional<Step> ReadClass(const std::wstring& pattern, std::size_t& i) {
  Step step{Step::kClass};
  if (i < pattern.size() && pattern[i] == L'^') {
    step.negated = true;
    ++i;
  }
  const auto read_char = [&]() -> std::optional<wchar_t> {
    if (i < pattern.size() && pattern[i] == L'\\') ++i;
    if (i >= pattern.size()) return std::nullopt;
    return pattern[i++];
  };
  while (i < pattern.size() && pattern[i] != L']') {
    const auto low = read_char();
    if (!low) return std::nullopt;
    wchar_t high = *low;
    if (i + 1 < pattern.size() && pattern[i] == L'-' && pattern[i + 1] != L']') {
      ++i;
      const auto end = read_char();
      if (!end) return std::nullopt;
      high = *end;
    }
    step.ranges.emplace_back(*low, high);
  }
  if (i >= pattern.size()) return std::nullopt;
  ++i;  // the "]"
  return step;
}

// Compiles the braces syntax: literal characters ("\" takes the next one literally), ".",
// classes, the quantifiers "+", "*", "?" on one character or class, and braces around the
// captured group (only the first pair captures). Nothing for anything else.
std::optional<std::vector<Step>> Compile(const std::wstring& pattern) {
  std::vector<Step> steps;
  std::vector<bool> open_groups;  // true for the capturing one
  bool captured = false;
  std::optional<std::size_t> last_atom;  // where the last character step starts
  for (std::size_t i = 0; i < pattern.size();) {
    const wchar_t c = pattern[i++];
    if (c == L'+' || c == L'*' || c == L'?') {
      if (!last_atom) return std::nullopt;
      const std::size_t atom = *last_atom;
      last_atom.reset();
      if (c == L'+') {
        steps.push_back({Step::kSplit, 0, {}, false, atom, steps.size() + 1});
        continue;
      }
      // "*" and "?": a split in front of the atom, which "*" follows with a jump back.
      Step split{Step::kSplit, 0, {}, false, atom + 1, 0};
      steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(atom), split);
      if (c == L'*') steps.push_back({Step::kJump, 0, {}, false, atom});
      steps[atom].other = steps.size();
      continue;
    }
    last_atom.reset();
    if (c == L'{') {
      const bool capturing = !captured;
      captured = true;
      open_groups.push_back(capturing);
      if (capturing) steps.push_back({Step::kSave, 0, {}, false, 0, 0, 1});
    } else if (c == L'}') {
      if (open_groups.empty()) return std::nullopt;
      if (open_groups.back()) steps.push_back({Step::kSave, 0, {}, false, 0, 0, 2});
      open_groups.pop_back();
    } else if (c == L'[') {
      auto step = ReadClass(pattern, i);
      if (!step) return std::nullopt;
      last_atom = steps.size();
      steps.push_back(std::move(*step));
    } else if (c == L'|' || c == L'^' || c == L'$') {
      return std::nullopt;
    } else {
      wchar_t literal = c;
      if (c == L'\\') {
        if (i >= pattern.size()) return std::nullopt;
        literal = pattern[i++];
      }
      last_atom = steps.size();
      steps.push_back({c == L'.' ? Step::kAny : Step::kChar, literal});
    }
  }
  if (!open_groups.empty()) return std::nullopt;
  steps.push_back({Step::kMatch});
  return steps;
}

struct Match {
  std::size_t end = 0;
  std::size_t group_begin = std::wstring::npos;
  std::size_t group_end = std::wstring::npos;
};

// A thread of the simulation: where it stands in the steps and where its group lies.
struct Thread {
  std::size_t step;
  std::size_t group_begin;
  std::size_t group_end;
};

// Adds `thread` and every step it reaches without consuming, in priority order, once per step.
void AddThread(const std::vector<Step>& steps, std::vector<Thread>& list, std::vector<std::size_t>& seen,
               std::size_t generation, Thread thread, std::size_t position) {
  if (seen[thread.step] == generation) return;
  seen[thread.step] = generation;
  const Step& step = steps[thread.step];
  switch (step.kind) {
    case Step::kJump: AddThread(steps, list, seen, generation, {step.next, thread.group_begin, thread.group_end}, position); break;
    case Step::kSplit:
      AddThread(steps, list, seen, generation, {step.next, thread.group_begin, thread.group_end}, position);
      AddThread(steps, list, seen, generation, {step.other, thread.group_begin, thread.group_end}, position);
      break;
    case Step::kSave:
      (step.slot == 1 ? thread.group_begin : thread.group_end) = position;
      AddThread(steps, list, seen, generation, {thread.step + 1, thread.group_begin, thread.group_end}, position);
      break;
    default: list.push_back(thread);
  }
}

// The leftmost match at or after `from`, preferring what a backtracking engine would: greedy
// quantifiers, earlier alternatives first. All live threads advance together over the text, so
// the time is the text's length times the pattern's, and nothing recurses on the text.
std::optional<Match> Search(const std::vector<Step>& steps, const std::wstring& text, std::size_t from) {
  std::vector<Thread> current, next;
  std::vector<std::size_t> seen(steps.size(), 0);  // the list a step was last added to
  std::size_t current_list = 1;
  std::optional<Match> found;
  for (std::size_t position = from; position <= text.size(); ++position) {
    if (!found) AddThread(steps, current, seen, current_list, {0, std::wstring::npos, std::wstring::npos}, position);
    if (current.empty()) break;
    const std::size_t next_list = current_list + 1;
    for (const Thread& thread : current) {
      const Step& step = steps[thread.step];
      if (step.kind == Step::kMatch) {
        found = Match{position, thread.group_begin, thread.group_end};
        break;  // threads after this one have lower priority
      }
      if (position < text.size() && Consumes(step, text[position]))
        AddThread(steps, next, seen, next_list, {thread.step + 1, thread.group_begin, thread.group_end}, position + 1);
    }
    current.swap(next);
    next.clear();
    current_list = next_list;
  }
  return found;
}

}  // namespace

bool RegexFindAll(const std::wstring& pattern, const std::wstring& text, std::vector<std::wstring>& out) {
  out.clear();
  if (pattern.empty() || text.empty()) return false;
  const auto steps = Compile(pattern);
  if (!steps) return false;
  for (std::size_t from = 0; from <= text.size();) {
    const auto match = Search(*steps, text, from);
    if (!match) break;
    if (match->group_begin != std::wstring::npos && match->group_end != std::wstring::npos) {
      std::wstring capture = text.substr(match->group_begin, match->group_end - match->group_begin);
      if (std::none_of(out.begin(), out.end(), [&](const std::wstring& seen) { return EqualsNoCase(seen, capture); }))
        out.push_back(std::move(capture));
    }
    from = match->end > from ? match->end : from + 1;
  }
  return true;
}

#include "engine/file_diff.h"

#include <algorithm>
#include <cstring>

#include "engine/hit_lines.h"

namespace quillfen {
namespace {

constexpr std::size_t kContext = DiffHunk::kContext;
constexpr char kNoNewline[] = "\\ No newline at end of file\n";

}  // namespace

void FileDiff::Feed(const unsigned char* bytes, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(bytes);
  while (size > 0) {
    if (skip_ > 0) {  // the occurrence's own bytes: the old side only
      const std::size_t take = std::min(skip_, size);
      oldGroup_.append(text, take);
      skip_ -= take;
      text += take;
      size -= take;
      MaybeCloseGroup();
      continue;
    }
    const void* feed = std::memchr(text, '\n', size);
    const std::size_t through =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - text) + 1
                        : size;
    if (inGroup_) {
      oldGroup_.append(text, through);
      newGroup_.append(text, through);
      text += through;
      size -= through;
      if (feed != nullptr) MaybeCloseGroup();
      continue;
    }
    if (feed == nullptr) {
      line_.append(text, size);
      return;
    }
    if (!hunkOpen_) {
      // Outside a hunk only the count of lines and the last few matter: a stretch of
      // many lines is passed over in one go.
      const auto* last = static_cast<const char*>(memrchr(text, '\n', size));
      const std::size_t upTo = static_cast<std::size_t>(last - text) + 1;
      const std::size_t lines = CountLineFeeds(reinterpret_cast<const unsigned char*>(text), upTo);
      if (lines > kContext) {
        before_.clear();
        std::size_t end = upTo;
        for (std::size_t k = 0; k < kContext; ++k) {
          const auto* previous = static_cast<const char*>(memrchr(text, '\n', end - 1));
          const std::size_t start = static_cast<std::size_t>(previous - text) + 1;
          before_.emplace_front(text + start, end - start);
          end = start;
        }
        line_.clear();
        oldLines_ += lines;
        newLines_ += lines;
        text += upTo;
        size -= upTo;
        continue;
      }
    }
    line_.append(text, through);
    text += through;
    size -= through;
    UnchangedLine(std::move(line_));
    line_.clear();
  }
}

void FileDiff::Occurrence(std::size_t size, std::string_view replacement) {
  if (!inGroup_) {
    inGroup_ = true;
    oldGroup_ = line_;
    newGroup_ = line_;
    line_.clear();
    groupFirst_ = occurrences_;
    groupCount_ = 0;
  }
  newGroup_.append(replacement);
  skip_ = size;
  ++occurrences_;
  ++groupCount_;
}

void FileDiff::End() {
  if (inGroup_) CloseGroup();
  if (!line_.empty()) UnchangedLine(std::move(line_));
  line_.clear();
  if (hunkOpen_) Give(kContext);
}

// A change ends with a line's end that no occurrence crosses, once what replaced it
// ends a line too (or left nothing).
void FileDiff::MaybeCloseGroup() {
  if (skip_ == 0 && !oldGroup_.empty() && oldGroup_.back() == '\n' &&
      (newGroup_.empty() || newGroup_.back() == '\n')) {
    CloseGroup();
  }
}

void FileDiff::CloseGroup() {
  inGroup_ = false;
  skip_ = 0;
  if (oldGroup_ == newGroup_) {
    // Replaced by the same bytes: nothing changes, the lines are context.
    std::string_view rest = oldGroup_;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size() - 1) + 1;
      UnchangedLine(std::string(rest.substr(0, end)));
      rest.remove_prefix(end);
    }
    return;
  }
  if (!hunkOpen_) {
    hunkOpen_ = true;
    body_.clear();
    hunk_ = DiffHunk{};
    hunk_.OldStart = oldLines_ + 1 - before_.size();
    hunk_.NewStart = newLines_ + 1 - before_.size();
    hunk_.FirstOccurrence = groupFirst_;
    for (const std::string& line : before_) AppendLine(' ', line);
    hunk_.OldLines = hunk_.NewLines = before_.size();
    before_.clear();
  } else {
    for (const std::string& line : tail_) AppendLine(' ', line);
    hunk_.OldLines += tail_.size();
    hunk_.NewLines += tail_.size();
    tail_.clear();
  }
  // Changes on lines next to each other show as one: all their old lines, then all
  // their new ones.
  const std::uint64_t removed = AppendLines(removed_, '-', oldGroup_);
  const std::uint64_t added = AppendLines(added_, '+', newGroup_);
  hunk_.OldLines += removed;
  hunk_.NewLines += added;
  oldLines_ += removed;
  newLines_ += added;
  hunk_.Occurrences = groupFirst_ + groupCount_ - hunk_.FirstOccurrence;
  oldGroup_.clear();
  newGroup_.clear();
}

void FileDiff::UnchangedLine(std::string&& line) {
  ++oldLines_;
  ++newLines_;
  if (hunkOpen_) {
    tail_.push_back(std::move(line));
    // Past the context of both sides: the next change, if any, makes a hunk of its own.
    if (tail_.size() == 2 * kContext + 1) Give(kContext);
    return;
  }
  before_.push_back(std::move(line));
  if (before_.size() > kContext) before_.pop_front();
}

void FileDiff::AppendLine(char mark, std::string_view line) {
  if (mark == ' ') {
    body_ += removed_;
    body_ += added_;
    removed_.clear();
    added_.clear();
  }
  AppendLine(body_, mark, line);
}

void FileDiff::AppendLine(std::string& to, char mark, std::string_view line) {
  to += mark;
  to.append(line);
  if (line.empty() || line.back() != '\n') {
    to += '\n';
    to += kNoNewline;
  }
}

std::uint64_t FileDiff::AppendLines(std::string& to, char mark, std::string_view text) {
  std::uint64_t count = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    AppendLine(to, mark, text.substr(0, end));
    text.remove_prefix(end);
    ++count;
  }
  return count;
}

void FileDiff::Give(std::size_t trailing) {
  const std::size_t context = std::min(trailing, tail_.size());
  for (std::size_t i = 0; i < context; ++i) AppendLine(' ', tail_[i]);
  hunk_.OldLines += context;
  hunk_.NewLines += context;
  body_ += removed_;
  body_ += added_;
  removed_.clear();
  added_.clear();
  hunk_.Text = body_;
  ++hunks_;
  receiver_.TakeHunk(hunk_);
  before_.clear();
  for (std::size_t i = tail_.size() > kContext ? tail_.size() - kContext : 0; i < tail_.size(); ++i)
    before_.push_back(std::move(tail_[i]));
  tail_.clear();
  hunkOpen_ = false;
  body_.clear();
}

}  // namespace quillfen

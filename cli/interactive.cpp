/*
 * Runs the replace as a diff first, collects its hunks, then asks about them and returns the
 * numbers of the chosen occurrences. ReviewRun is the front end of that first session and hands
 * its HunkCollector to the walk. Questions start only after the walk has ended, so the hunks of
 * all files are held in memory until then. ChooseHunks writes to no searched file: the caller puts
 * the result into the request of a second session.
 */
#include "cli/interactive.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/diff_output.h"
#include "cli/output.h"
#include "cli/prompt.h"
#include "cli/report.h"
#include "cli/signals.h"
#include "frontend/run_session.h"
#include "frontend/translation.h"

namespace quillfen {
namespace {

struct ShownHunk {
  DiffHunk Hunk;     // its Text points nowhere once the call returned
  std::string Text;  // the copy of it
};

struct ShownFile {
  std::string Path;
  FileHits Hits;
  std::vector<ShownHunk> Hunks;
};

// Keeps every file's hunks for the questions; failures go to standard error at once.
class HunkCollector : public RunSink {
 public:
  // Hunks of one file must arrive together: a new entry starts when none is open or the path
  // differs from the last one's.
  void Hunk(const std::string& path, const DiffHunk& hunk) override {
    if (!open_ || files_.back().Path != path) {
      files_.push_back(ShownFile{path, {}, {}});
      open_ = true;
    }
    files_.back().Hunks.push_back(ShownHunk{hunk, std::string(hunk.Text)});
  }
  void HitsEnded(const std::string& path, const FileHits& hits) override {
    // A file that gave no hunk, such as a binary one, gets its entry here, so that its hits are
    // not lost.
    if (!open_ || files_.back().Path != path) files_.push_back(ShownFile{path, {}, {}});
    files_.back().Hits = hits;
    open_ = false;
  }
  void FileFailed(const std::string& path, const std::string& reason) override {
    failed_ = true;
    // A file that fails while it is read: the hunks it gave are not asked about.
    if (open_ && files_.back().Path == path) {
      files_.pop_back();
      open_ = false;
    }
    const std::string shown = isatty(STDERR_FILENO) ? TerminalSafe(path) : path;
    WriteUnlessStopped(STDERR_FILENO, "quillfen-cli: " + shown + ": " + TrReason(reason) + "\n",
                       StopSignalFd());
  }

  std::vector<ShownFile>& Files() { return files_; }
  bool Failed() const { return failed_; }

 private:
  std::vector<ShownFile> files_;
  bool open_ = false;  // the last file's hunks are still coming
  bool failed_ = false;
};

// The diff run: as --diff, with the terminal's refusal, and the hunks kept.
class ReviewRun : public RunFrontEnd {
 public:
  ReviewRun(const CliOptions& options, std::atomic<bool>& running)
      : options_(options), running_(running) {}

  // options_ is the user's own command line, with Interactive still set, so its conflicts with
  // other options are found. The terminal is tested last, so a faulty command line is named even
  // without one.
  std::string OwnRefusal() override {
    std::string refusal = CommandLineRefusal(options_);
    if (refusal.empty() && !HasTerminal()) {
      refusal = std::string("quillfen-cli: ") + Tr("--interactive needs a terminal to ask on.");
    }
    return refusal;
  }
  void Refuse(const std::string& text) override { PrintRefusal(text); }
  bool Confirm(const RunQuestion&) override { return true; }  // it only reads
  void Perform(RunWork& work) override {
    // Taken from the session's request, not from the options, because RelativePath must strip the
    // directory the walk used.
    start_ = work.Request().StartDirectory;
    work.Walk(collector_, running_);
  }

  HunkCollector& Collector() { return collector_; }
  const std::string& Start() const { return start_; }

 private:
  const CliOptions& options_;
  std::atomic<bool>& running_;
  HunkCollector collector_;
  std::string start_;
};

// Quit ends the questions but keeps what was taken before; Stop discards everything.
enum class Answer { Take, Leave, Stop, Quit };

}  // namespace

// A null Chosen ends the program with Status. Otherwise the caller goes on to the replace, even
// when the map is empty.
HunkChoice ChooseHunks(const CliOptions& options, std::atomic<bool>& running) {
  HunkChoice choice;
  CliOptions diff = options;
  diff.Interactive = false;
  // Must be set before RequestOf, which then makes a reading run that still carries the REPLACE
  // text.
  diff.Diff = true;
  ReviewRun review(options, running);
  RunSessionSettings settings;
  settings.Jobs = options.Jobs;
  settings.OpenListingFirst = true;
  RunSession session(RequestOf(diff), settings);
  const RunSessionResult result = session.Run(review);
  if (result.End != RunSessionEnd::Ran) {
    choice.Status = kExitTrouble;
    return choice;
  }
  // An interrupted walk may have missed files or hunks, so nothing is asked about a partial list.
  if (StopSignalArrived() || !running.load()) {
    choice.Status = kExitStopped;
    return choice;
  }
  choice.Failed = review.Collector().Failed();

  const bool color = ColorWanted(options.Color, true);
  const std::string question = Tr("Replace this hunk [y,n,a,d,q] ? ");
  const std::string help =
      Tr("y: replace this hunk, n: leave it, a: it and the rest of the file, d: none of the "
         "rest of the file, q: stop (nothing further)\n");
  // What the terminal answers about one hunk, asked again until it is understood.
  const auto ask = [&](std::string shown) {
    for (;;) {
      switch (AskLetter(shown + question, "ynadq", running)) {
        case 'y':
          return std::pair(Answer::Take, false);
        case 'n':
          return std::pair(Answer::Leave, false);
        case 'a':
          return std::pair(Answer::Take, true);
        case 'd':
          return std::pair(Answer::Leave, true);
        case 'q':
        case '\0':  // the end of the input: nothing further
          return std::pair(Answer::Quit, true);
        case '\x03':
          return std::pair(Answer::Stop, true);
        default:
          // Only the help precedes the repeated question; the hunk is not printed again.
          shown = help;  // a text of ours: nothing in it to escape
          break;
      }
    }
  };

  auto chosen = std::make_shared<ChosenOccurrences>();
  bool quit = false;
  for (ShownFile& file : review.Collector().Files()) {
    if (quit) break;
    const std::string relative = RelativePath(file.Path, review.Start());
    std::vector<std::uint64_t> numbers;
    // A binary file is one hunk of all its occurrences.
    if (file.Hits.Binary) {
      DiffHunk whole;
      whole.Occurrences = file.Hits.Occurrences;
      // Added before the loop below starts, so one question covers the file and the growing vector
      // disturbs no iteration.
      file.Hunks.push_back(ShownHunk{whole, {}});
    }
    std::string labels = file.Hits.Binary ? std::string() : DiffLabels(relative, true, color);
    bool rest = false;  // the rest of the file is answered
    Answer answer = Answer::Leave;
    for (const ShownHunk& shown : file.Hunks) {
      if (!rest) {
        // The labels move into the first question's text and are then cleared, so they head the
        // file once.
        std::string text = std::move(labels);
        labels.clear();
        if (file.Hits.Binary) {
          text += BinaryDiffLine(relative, file.Hits.Occurrences, true, color);
        } else {
          DiffHunk hunk = shown.Hunk;
          hunk.Text = shown.Text;
          text += HunkText(hunk, true, color);
        }
        const auto [given, forRest] = ask(std::move(text));
        answer = given;
        rest = forRest;
      }
      // When rest is set, answer keeps its last value: 'a' at the second of four hunks takes the
      // second, third and fourth without asking.
      if (answer == Answer::Stop) {
        choice.Status = kExitStopped;
        return choice;
      }
      if (answer == Answer::Quit) {
        // Leaves only this file's loop, so hunks already taken from it are still stored below; the
        // outer loop ends at its next turn.
        quit = true;
        break;
      }
      if (answer == Answer::Take) {
        // A hunk is chosen whole: FirstOccurrence 3 with 2 occurrences adds 3 and 4.
        for (std::uint64_t k = 0; k < shown.Hunk.Occurrences; ++k)
          numbers.push_back(shown.Hunk.FirstOccurrence + k);
      }
    }
    // Files with nothing chosen stay out of the map.
    if (numbers.empty()) continue;
    ChosenFile& kept = (*chosen)[file.Path];
    // The numbers count occurrences in the content that was read, so the file's identity, size and
    // time travel with them.
    kept.Device = file.Hits.Device;
    kept.Inode = file.Hits.Inode;
    kept.Size = file.Hits.Size;
    kept.Modified = file.Hits.Modified;
    kept.Occurrences = std::move(numbers);
  }
  choice.Chosen = std::move(chosen);
  return choice;
}

}  // namespace quillfen

#include "ui/review_window.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "base/process.h"
#include "engine/match/matcher.h"
#include "frontend/editor_arguments.h"
#include "frontend/texts.h"
#include "frontend/translation.h"
#include "frontend/worker_thread.h"
#include "toolkit/services.h"
#include "ui/desktop_texts.h"
#include "ui/resources.h"
#include "ui/review_hits.h"
#include "ui/run_report.h"

namespace quillfen {

namespace {

constexpr unsigned kWarningStyle = MB_OK | MB_ICONWARNING;

const EventEntry<TReview> kEvents[] = {
    {BN_CLICKED, kReplaceCheckedButtonId, &TReview::ReplaceChecked},
    {BN_CLICKED, kRefreshButtonId, &TReview::Search},
    {BN_CLICKED, kReviewStopButtonId, &TReview::StopSearch},
    {BN_CLICKED, kReviewCloseButtonId, &TReview::CloseReview},
    {BN_CLICKED, kReviewEnterId, &TReview::Ignore},
    {BN_CLICKED, kMatchCaseCheckId, &TReview::OptionToggled},
    {BN_CLICKED, kWholeWordsCheckId, &TReview::OptionToggled},
    {BN_CLICKED, kPreserveCaseCheckId, &TReview::OptionToggled},
    {BN_CLICKED, kRegexCheckId, &TReview::OptionToggled},
    {BN_CLICKED, kGitignoreCheckId, &TReview::OptionToggled},
    {BN_CLICKED, kSkipBinaryCheckId, &TReview::OptionToggled},
    {TLN_ACTIVATE, kReviewTreeId, &TReview::OpenHit},
    {TLN_CHECKCHANGE, kReviewTreeId, &TReview::ChecksChanged},
    {DN_REVIEW, kNoId, &TReview::Search},  // Ctrl+R here searches again
};

// A row's tag: the file's index in the tree, and 0 for the file's own row or the hit's
// index plus one.
constexpr unsigned kHitBits = 32;
std::uint64_t RowTag(std::size_t file, std::size_t hitPlusOne) {
  return (static_cast<std::uint64_t>(file) << kHitBits) | hitPlusOne;
}
std::size_t FileOf(std::uint64_t tag) {
  return static_cast<std::size_t>(tag >> kHitBits);
}
std::size_t HitPlusOneOf(std::uint64_t tag) {
  return static_cast<std::size_t>(tag & ((std::uint64_t{1} << kHitBits) - 1));
}

constexpr std::string_view kCut = "[...]";  // where the engine cut a long line

// "[...]text[...]" with the occurrence marked; with `replaced`, the line as the replace
// will write it, the replacement marked.
TreeCell LineCell(const ReviewedHit& hit, bool replaced) {
  TreeCell cell;
  if (hit.CutBefore) cell.Text += kCut;
  const std::size_t start = std::min(hit.MatchStart, hit.Text.size());
  const std::size_t size = std::min(hit.MatchSize, hit.Text.size() - start);
  cell.Text.append(hit.Text, 0, start);
  const std::size_t mark = cell.Text.size();
  if (replaced) {
    cell.Text += hit.Replacement;
    if (!hit.Replacement.empty()) cell.Marks.emplace_back(mark, hit.Replacement.size());
  } else {
    cell.Text.append(hit.Text, start, size);
    if (size > 0) cell.Marks.emplace_back(mark, size);
  }
  cell.Text.append(hit.Text, start + size);
  if (hit.CutAfter) cell.Text += kCut;
  return cell;
}

// A file's row: its name and count in the first column, its whole path in the second.
std::vector<TreeCell> FileCells(const std::string& path, const FileHits& hits) {
  const std::string count = FormatCount(hits.Occurrences);
  const std::size_t slash = path.rfind('/');
  std::string first = slash == std::string::npos ? path : path.substr(slash + 1);
  first += " (" + count + ")";
  std::string second = path;
  if (hits.Binary) {
    second += " - " + Fill(TrPlural("binary file, %s occurrence", "binary file, %s occurrences",
                                    hits.Occurrences),
                           {count});
  }
  return {TreeCell{first, {}}, TreeCell{second, {}}};
}

}  // namespace

// A file of the tree: its row, its identity, and its hits in the order of their rows,
// from which the rows' texts are made as the tree shows them.
struct TReview::Shown {
  std::string Path;
  FileHits Hits;
  TTreeList::Item Row = TTreeList::kNone;
  std::vector<ReviewedHit> Lines;
};

// The files waiting for their rows, the first one perhaps half shown.
struct TReview::Queue {
  std::deque<ReviewedFile> Files;
  std::size_t NextLine = 0;     // of the first file
  bool FirstStarted = false;    // the first file has its row already
  bool Backlog = false;         // the last batch left rows waiting
  bool Started = false;         // the first batch has gone in
  bool Unseen = false;          // rows went in since the last batch, the view not told
  std::chrono::steady_clock::time_point NextBatch;
};

TReview::TReview(TWindow* parent, ReviewInputs inputs)
    : TDialog(parent, kReviewDialogResource), inputs_(std::move(inputs)),
      queue_(std::make_unique<Queue>()) {
  Tree = std::make_unique<TTreeList>(this, kReviewTreeId);
  ReplaceButton = std::make_unique<TButton>(this, kReplaceCheckedButtonId);
  RefreshButton = std::make_unique<TButton>(this, kRefreshButtonId);
  StopButton = std::make_unique<TButton>(this, kReviewStopButtonId);
  CloseButton = std::make_unique<TButton>(this, kReviewCloseButtonId);
  MatchCaseCheck = std::make_unique<TCheckBox>(this, kMatchCaseCheckId);
  WholeWordsCheck = std::make_unique<TCheckBox>(this, kWholeWordsCheckId);
  PreserveCaseCheck = std::make_unique<TCheckBox>(this, kPreserveCaseCheckId);
  RegexCheck = std::make_unique<TCheckBox>(this, kRegexCheckId);
  GitignoreCheck = std::make_unique<TCheckBox>(this, kGitignoreCheckId);
  SkipBinaryCheck = std::make_unique<TCheckBox>(this, kSkipBinaryCheckId);
  StatusText = std::make_unique<TControl>(this, kReviewStatusId);
  settings_ = LoadReviewSettings();
}

TReview::~TReview() = default;

void TReview::SetupWindow() {
  TDialog::SetupWindow();
  SetAccessibleNames(kReviewAccessibleNames);
  MatchCaseCheck->SetCheck(settings_.MatchCase ? 1 : 0);
  WholeWordsCheck->SetCheck(settings_.WholeWords ? 1 : 0);
  PreserveCaseCheck->SetCheck(settings_.PreserveCase ? 1 : 0);
  RegexCheck->SetCheck(settings_.RegularExpression ? 1 : 0);
  GitignoreCheck->SetCheck(settings_.RespectGitignore ? 1 : 0);
  SkipBinaryCheck->SetCheck(settings_.SkipBinary ? 1 : 0);
  Tree->SetCellSource([this](std::uint64_t tag, unsigned column) { return CellOf(tag, column); });
  if (Replacing()) {
    Tree->SetColumns({{Tr("File, line"), 110}, {Tr("As it is"), 170}, {Tr("As it will be"), 0}});
  } else {
    Tree->SetColumns({{Tr("File, line"), 110}, {Tr("Line"), 0}});
  }
  Tree->SetFocus();
  UpdateButtons();
  // The window shows first; the search starts from the event loop.
  const std::weak_ptr<bool> alive = alive_;
  PostTask([this, alive] {
    if (alive.expired() || Handle() == nullptr || ClosePending()) return;
    Dispatch(BN_CLICKED, kRefreshButtonId);
  });
}

bool TReview::Find(Notification code, int id) {
  return FindIn(kEvents, code, id) || TDialog::Find(code, id);
}

ReviewSettings TReview::Options() const {
  ReviewSettings options;
  options.MatchCase = MatchCaseCheck->GetCheck() == 1;
  options.WholeWords = WholeWordsCheck->GetCheck() == 1;
  options.PreserveCase = PreserveCaseCheck->GetCheck() == 1;
  options.RegularExpression = RegexCheck->GetCheck() == 1;
  options.RespectGitignore = GitignoreCheck->GetCheck() == 1;
  options.SkipBinary = SkipBinaryCheck->GetCheck() == 1;
  return options;
}

RunRequest TReview::Request(bool search) const {
  RunRequest request;
  request.FindText = inputs_.FindText;
  request.ReplaceText = inputs_.ReplaceText;
  request.StartDirectory = inputs_.StartDirectory;
  request.FileFilter = inputs_.FileFilter;
  request.NoRecurse = inputs_.NoRecurse;
  request.OnlyFinding = search;
  request.WithLines = search;
  // A replace matches as the search whose hits it was chosen from, whatever the boxes
  // say now: the occurrences are known by their numbers in that search.
  const ReviewSettings& options = search ? Options() : searched_;
  request.Match.IgnoreCase = !options.MatchCase || options.PreserveCase;
  request.Match.PreserveCase = options.PreserveCase;
  request.Match.WholeWords = options.WholeWords;
  request.Match.Regex = options.RegularExpression;
  request.RespectGitignore = options.RespectGitignore;
  request.SkipBinary = options.SkipBinary;
  return request;
}

// ---- The search ----------------------------------------------------------------------

namespace {

// A regular expression that does not compile is refused before anything is read, as
// quillfen-cli refuses it, instead of every file failing with it.
std::string PatternRefusal(const RunRequest& request) {
  if (!request.Match.Regex || request.FindText.empty()) return {};
  const PatternFault fault = CheckPattern(request.FindText, request.Match);
  if (!fault.Bad) return {};
  return Fill(Tr("invalid regular expression '%s': %s at offset %s"),
              {request.FindText, fault.Reason, std::to_string(fault.Offset)});
}

}  // namespace

// The window's side of the search: the walk on a thread of its own, the tree filled on
// this one in turns short enough for the window to answer between them.
class TReview::SearchRun : public RunFrontEnd {
 public:
  SearchRun(TReview& review, std::string refusal)
      : review_(review), refusal_(std::move(refusal)) {}
  void Refuse(const std::string& text) override {
    review_.MessageBox(text, Tr(kErrorCaption), MB_OK | MB_ICONWARNING);
  }
  std::string OwnRefusal() override { return refusal_; }
  bool Confirm(const RunQuestion&) override { return true; }  // it only reads
  void Perform(RunWork& work) override;

 private:
  TReview& review_;
  const std::string refusal_;
};

namespace {
// The walk's sink when no thread can be had: the walk is the window's thread's, which
// fills the tree and answers between blocks.
class PumpingCollector : public ReviewCollector {
 public:
  explicit PumpingCollector(std::function<void()> turn) : turn_(std::move(turn)) {}
  // Only then: a walk on a thread of its own must never touch the window.
  void PumpHere() { here_ = true; }
  void Pump() override {
    if (!here_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(20);
    turn_();
  }

 private:
  std::function<void()> turn_;
  bool here_ = false;
  std::chrono::steady_clock::time_point next_;
};

// What one turn may spend putting rows in: the window answers within about 50 ms. And at
// most as many rows as the view can be told of at the turn's end in about as long (see
// TTreeList::RowsBeforeFlush).
constexpr std::chrono::milliseconds kTurnBudget{20};
constexpr std::chrono::milliseconds kBatchInterval{100};
constexpr std::size_t kFirstBatchRows = 512;
}  // namespace

void TReview::SearchRun::Perform(RunWork& work) {
  TReview& review = review_;
  review.searching_ = true;
  review.Running = true;
  review.UpdateButtons();
  auto nextStatus = std::chrono::steady_clock::now();
  PumpingCollector collector([&] {
    review.TakeTurn(collector, false);
    PumpMessages();
  });
  WorkerThread walk;
  const bool beside = walk.Start([&] { work.Walk(collector, review.Running); });
  if (!beside) {
    collector.PumpHere();
    work.Walk(collector, review.Running, 1);
  }
  walk.TakeTurns([&](bool ended) {
    const bool more = review.TakeTurn(collector, ended);
    if (const auto now = std::chrono::steady_clock::now(); now >= nextStatus) {
      nextStatus = now + std::chrono::milliseconds(100);
      review.UpdateStatus();
    }
    DispatchPending();
    return more;
  });
  while (review.TakeTurn(collector, true)) DispatchPending();
  review.stopped_ = !review.Running;
}

bool TReview::TakeTurn(ReviewCollector& collector, bool ended) {
  for (ReviewedFile& file : collector.TakeFiles()) queue_->Files.push_back(std::move(file));
  for (auto& failure : collector.TakeFailures()) {
    if (failures_.size() < kFailuresShown) failures_.push_back(std::move(failure));
    ++failedCount_;
  }
  if (std::string directory = collector.TakeDirectory(); !directory.empty()) {
    searchDirectory_ = std::move(directory);
  }
  // Rows go in a few times a second, not at every turn: the view's cost of a batch
  // grows with the rows it already holds (it takes a long list whole), and it spends as
  // much again laying them out after it. A batch that could not put all in goes on at the
  // next turn, and so does the last of the search. The first rows show as soon as they
  // come, but only a screenful or so: most searches end before the next batch is due,
  // and the view then takes all their rows at once.
  const auto now = std::chrono::steady_clock::now();
  if (!ended && !queue_->Backlog && now < queue_->NextBatch) {
    // Between batches the rows go into the tree unseen (the view learns of them at the
    // next batch), so that the batch after the walk's end has little left but the view's
    // own part.
    if (queue_->Started && !queue_->Files.empty()) {
      ShowQueued(kTurnBudget, Tree->RowsBeforeFlush());
      queue_->Unseen = true;
    }
    return false;
  }
  if (queue_->Files.empty() && !queue_->Unseen) return false;
  queue_->NextBatch = now + kBatchInterval;
  const bool first = !queue_->Started;
  queue_->Started = true;
  const bool more = ShowQueued(kTurnBudget, first ? kFirstBatchRows : Tree->RowsBeforeFlush());
  queue_->Backlog = more && !first;
  Tree->Flush();
  queue_->Unseen = false;
  return queue_->Backlog;
}

bool TReview::ShowQueued(std::chrono::microseconds budget, std::size_t rowsAtMost) {
  const auto until = std::chrono::steady_clock::now() + budget;
  rowsAtMost = std::max<std::size_t>(rowsAtMost, 64);
  std::size_t rows = 0;
  std::size_t files = 0;
  Queue& queue = *queue_;
  while (!queue.Files.empty()) {
    ReviewedFile& file = queue.Files.front();
    if (!queue.FirstStarted) {
      // Its hits go with it whole; their rows come one by one, perhaps over turns.
      Shown shown{file.Path, file.Hits, TTreeList::kNone, std::move(file.Lines)};
      shown.Row = Tree->Append(TTreeList::kNone, FileCells(file.Path, file.Hits),
                               CheckState::Checked, RowTag(shown_.size(), 0));
      shown_.push_back(std::move(shown));
      occurrences_ += file.Hits.Occurrences;
      queue.FirstStarted = true;
      queue.NextLine = 0;
    }
    Shown& shown = shown_.back();
    while (queue.NextLine < shown.Lines.size()) {
      ++queue.NextLine;
      Tree->Append(shown.Row, CheckState::Checked, RowTag(shown_.size() - 1, queue.NextLine));
      if (++rows % 64 == 0 &&
          (rows >= rowsAtMost || std::chrono::steady_clock::now() >= until)) {
        return true;
      }
    }
    // Each file opens as it comes: its rows go at the end of the view's flat list, which
    // costs no walk of the tree (see TTreeList).
    Tree->Expand(shown.Row);
    queue.Files.pop_front();
    queue.FirstStarted = false;
    // Putting rows in counts against the turn's budget a few files at a time.
    if (++files % 8 == 0 && std::chrono::steady_clock::now() >= until) {
      return !queue.Files.empty();
    }
  }
  return false;
}

void TReview::Search() {
  if (searching_ || replacing_) return;
  const RunRequest request = Request(true);
  searched_ = Options();
  Tree->DeleteAll();
  shown_.clear();
  *queue_ = Queue{};
  occurrences_ = 0;
  failures_.clear();
  failedCount_ = 0;
  stopped_ = false;
  searchDirectory_.clear();
  SearchRun run(*this, PatternRefusal(request));
  RunSessionSettings settings;
  settings.Jobs = inputs_.Jobs;
  RunSession session(request, std::move(settings));
  const RunSessionResult result = session.Run(run);
  searching_ = false;
  Running = false;
  ++searchesEnded_;
  if (result.End == RunSessionEnd::Ran) lastTotals_ = result.Totals;
  UpdateButtons();
  UpdateStatus();
  if (result.End != RunSessionEnd::Ran || Handle() == nullptr || ClosePending()) return;
  if (failedCount_ > 0) {
    MessageBox(FailureText(failures_, failedCount_, true), Tr("Warning"), kWarningStyle);
  }
}

void TReview::StopSearch() {
  Running = false;
}

// ---- The replace of the checked occurrences -------------------------------------------

ChosenOccurrences TReview::Checked() const {
  ChosenOccurrences chosen;
  for (const Shown& file : shown_) {
    const CheckState state = Tree->GetCheck(file.Row);
    if (state == CheckState::Unchecked) continue;
    ChosenFile& entry = chosen[file.Path];
    entry.Device = file.Hits.Device;
    entry.Inode = file.Hits.Inode;
    entry.Size = file.Hits.Size;
    entry.Modified = file.Hits.Modified;
    if (file.Hits.Binary) {
      // Its hits have no rows: the file's box stands for all of them.
      for (std::uint64_t i = 0; i < file.Hits.Occurrences; ++i) entry.Occurrences.push_back(i);
      continue;
    }
    std::size_t index = 0;
    for (TTreeList::Item row = Tree->FirstChild(file.Row); row != TTreeList::kNone;
         row = Tree->NextSibling(row), ++index) {
      if (state == CheckState::Checked || Tree->GetCheck(row) == CheckState::Checked) {
        entry.Occurrences.push_back(file.Lines[index].Occurrence);
      }
    }
    std::sort(entry.Occurrences.begin(), entry.Occurrences.end());
    if (entry.Occurrences.empty()) chosen.erase(file.Path);
  }
  return chosen;
}

class TReview::ReplaceRun : public RunFrontEnd {
 public:
  ReplaceRun(TReview& review, std::uint64_t occurrences, std::uint64_t files)
      : review_(review), occurrences_(occurrences), files_(files) {}
  void Refuse(const std::string& text) override {
    review_.MessageBox(text, Tr(kErrorCaption), MB_OK | MB_ICONWARNING);
  }
  bool Confirm(const RunQuestion& question) override {
    std::string text = ReplaceCheckedQuestion(occurrences_, files_);
    if (!question.UndoWarning.empty()) text += "\n\n" + question.UndoWarning;
    return review_.MessageBox(text, Tr(kConfirmCaption), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
  }
  void Perform(RunWork& work) override {
    TReview& review = review_;
    review.replacing_ = true;
    review.Running = true;
    review.UpdateButtons();
    review.StatusText->SetText(Tr("Replacing the checked occurrences..."));
    WorkerThread walk;
    const bool beside = walk.Start([&] {
      work.Walk(sink_, review.Running);
      // Dropping older runs beyond the journal's limits can take seconds: not here.
      work.FinishJournal();
    });
    if (!beside) work.Walk(sink_, review.Running, 1);
    walk.TakeTurns([&](bool) {
      DispatchPending();
      return false;
    });
  }
  ReviewReplaceSink& Sink() { return sink_; }

 private:
  TReview& review_;
  std::uint64_t occurrences_;
  std::uint64_t files_;
  ReviewReplaceSink sink_;
};

std::string ReplaceCheckedQuestion(std::uint64_t occurrences, std::uint64_t files) {
  if (files == 1) {
    return Fill(TrPlural("Replace %s occurrence in 1 file ?", "Replace %s occurrences in 1 file ?",
                         occurrences),
                {FormatCount(occurrences)});
  }
  return Fill(Tr("Replace %s occurrences in %s files ?"),
              {FormatCount(occurrences), FormatCount(files)});
}

void TReview::ReplaceChecked() {
  if (searching_ || replacing_ || !Replacing()) return;
  auto chosen = std::make_shared<ChosenOccurrences>(Checked());
  std::uint64_t occurrences = 0;
  for (const auto& [path, file] : *chosen) occurrences += file.Occurrences.size();
  if (occurrences == 0) return;
  RunRequest request = Request(false);
  request.Chosen = chosen;
  ReplaceRun run(*this, occurrences, chosen->size());
  RunSessionSettings settings;
  settings.Jobs = inputs_.Jobs;
  RunSession session(request, std::move(settings));
  const RunSessionResult result = session.Run(run);
  replacing_ = false;
  Running = false;
  UpdateButtons();
  UpdateStatus();
  if (result.End != RunSessionEnd::Ran) return;
  if (const UndoableRun undoable = session.Undoable(); !undoable.Id.empty() && inputs_.Replaced) {
    inputs_.Replaced(undoable);
  }
  if (Handle() == nullptr || ClosePending()) return;
  ReviewReplaceSink& sink = run.Sink();
  const std::vector<std::string> keptDamaged = session.KeptDamaged();
  std::string warning;
  if (sink.FailedCount() > 0) warning = FailureText(sink.Failures(), sink.FailedCount(), false);
  if (sink.LeftoverCount() > 0) {
    if (!warning.empty()) warning += "\n\n";
    warning += LeftoversText(sink.Leftovers(), sink.LeftoverCount());
  }
  if (!keptDamaged.empty()) {
    if (!warning.empty()) warning += "\n\n";
    warning += KeptDamagedText(keptDamaged);
  }
  if (!warning.empty()) MessageBox(warning, Tr("Warning"), kWarningStyle);
  // What is left to review is what the files hold now.
  if (Handle() != nullptr && !ClosePending()) Search();
}

// ---- The rest ------------------------------------------------------------------------

void TReview::OpenHit() {
  const TTreeList::Item row = Tree->Selection();
  if (row == TTreeList::kNone || inputs_.EditorPath.empty()) return;
  const std::uint64_t tag = Tree->Tag(row);
  const std::size_t file = FileOf(tag);
  if (file >= shown_.size()) return;
  const Shown& shown = shown_[file];
  const std::size_t hit = HitPlusOneOf(tag);
  const std::uint64_t line = hit == 0 || hit > shown.Lines.size() ? 0 : shown.Lines[hit - 1].Line;
  if (inputs_.MayStartEditor && !inputs_.MayStartEditor()) return;
  const std::string& editor = inputs_.EditorPath;
  // As in the main dialog, only our own default gets a word when it is missing.
  if (LaunchProgram(editor, EditorArguments(editor, shown.Path, line)) ==
          LaunchResult::NotExecutable &&
      editor == kDefaultEditorPath) {
    MessageBox(MissingDefaultEditorText(editor), Tr("Warning"), kWarningStyle);
  }
}

TreeCell TReview::CellOf(std::uint64_t tag, unsigned column) const {
  const std::size_t file = FileOf(tag);
  const std::size_t hit = HitPlusOneOf(tag);
  if (file >= shown_.size() || hit == 0 || hit > shown_[file].Lines.size()) return {};
  const ReviewedHit& line = shown_[file].Lines[hit - 1];
  if (column == 0) return TreeCell{std::to_string(line.Line), {}};
  if (column == 1) return LineCell(line, false);
  if (column == 2 && Replacing()) return LineCell(line, true);
  return {};
}

void TReview::ChecksChanged() {
  UpdateButtons();
  UpdateStatus();
}

void TReview::OptionToggled() {
  SaveReviewSettings(Options());
  // The tree shows hits of the boxes it was searched with: it is searched again.
  Search();
}

void TReview::CloseReview() {
  Running = false;
  CloseWindow(kIdCancel);
}

void TReview::UpdateButtons() {
  const bool busy = searching_ || replacing_;
  StopButton->Enable(busy);
  RefreshButton->Enable(!busy);
  for (TCheckBox* check : {MatchCaseCheck.get(), WholeWordsCheck.get(), PreserveCaseCheck.get(),
                           RegexCheck.get(), GitignoreCheck.get(), SkipBinaryCheck.get()}) {
    check->Enable(!busy);
  }
  bool anyChecked = false;
  for (const Shown& file : shown_) {
    if (Tree->GetCheck(file.Row) != CheckState::Unchecked) {
      anyChecked = true;
      break;
    }
  }
  ReplaceButton->Enable(!busy && Replacing() && anyChecked);
}

void TReview::UpdateStatus() {
  std::string text = Fill(TrPlural("%s occurrence", "%s occurrences", occurrences_),
                          {FormatCount(occurrences_)}) +
                     Fill(TrPlural(" in %s file", " in %s files", shown_.size()),
                          {FormatCount(shown_.size())});
  if (searching_) {
    text = Fill(Tr("Searching %s"), {searchDirectory_}) + " - " + text;
  } else if (stopped_) {
    text = Tr("Stopped: ") + text;
  }
  if (!searching_ && Replacing()) {
    std::uint64_t checked = 0;
    for (const auto& [path, file] : Checked()) checked += file.Occurrences.size();
    text += Fill(Tr(", %s checked"), {FormatCount(checked)});
  }
  StatusText->SetText(text);
}

}  // namespace quillfen

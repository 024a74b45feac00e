#include "toolkit/controls.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "toolkit/gtk.h"
#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

using internal::CutBytes;
using internal::CutToBuffer;
using internal::ToWx;

namespace internal {

std::string CutBytes(std::string_view bytes, std::size_t size) {
  if (size == 0) return {};
  std::size_t keep = std::min(bytes.size(), size - 1);
  // Never end inside a character: step back over continuation bytes.
  if (keep < bytes.size()) {
    while (keep > 0 && (static_cast<unsigned char>(bytes[keep]) & 0xC0) == 0x80) --keep;
  }
  return std::string(bytes.substr(0, keep));
}

std::string CutToBuffer(const wxString& text, std::size_t size) {
  if (size == 0) return {};
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return CutBytes(std::string_view(utf8.data(), utf8.length()), size);
}

}  // namespace internal

TControl::TControl(TDialog* parent, int id) : parent_(parent), id_(id) {
  if (parent_ != nullptr) parent_->Register(this);
}

TControl::~TControl() {
  Attach(nullptr);
  if (parent_ != nullptr) parent_->Unregister(this);
}

void TControl::Attach(wxWindow* window) {
  setBytes_.reset();
  if (window_ != nullptr && typedLimit_ > 0) window_->Unbind(wxEVT_TEXT, &TControl::OnText, this);
  window_ = window;
  if (window_ != nullptr && typedLimit_ > 0) window_->Bind(wxEVT_TEXT, &TControl::OnText, this);
}

void TControl::OnText(wxCommandEvent& event) {
  auto* entry = dynamic_cast<wxTextEntry*>(window_);
  if (entry == nullptr || typedLimit_ == 0) {
    event.Skip();
    return;
  }
  wxString value = entry->GetValue();
  if (value.utf8_str().length() <= typedLimit_ - 1) {
    event.Skip();
    return;
  }
  // What was just typed stands before the insertion point: take back as much of it as
  // the limit needs, and report no change.
  long point = entry->GetInsertionPoint();
  while (point > 0 && value.utf8_str().length() > typedLimit_ - 1) {
    value.erase(static_cast<size_t>(point - 1), 1);
    --point;
  }
  entry->ChangeValue(value);
  entry->SetInsertionPoint(point);
}

std::string TControl::GetText(std::size_t size) const {
  if (window_ == nullptr) return {};
  auto* entry = dynamic_cast<wxTextEntry*>(window_);
  const wxString shown = entry != nullptr ? entry->GetValue() : window_->GetLabel();
  // Still what the program set (the user changed nothing): the bytes it was set with.
  if (setBytes_ && shown == ToWx(*setBytes_)) return CutBytes(*setBytes_, size);
  return CutToBuffer(shown, size);
}

void TControl::SetText(std::string_view text) {
  if (window_ == nullptr) return;
  // Only a text that cannot be shown as it is needs its bytes kept.
  if (IsUtf8(text)) {
    setBytes_.reset();
  } else {
    setBytes_.emplace(text);
  }
  if (auto* edit = dynamic_cast<wxTextCtrl*>(window_)) {
    edit->ChangeValue(ToWx(text));
  } else {
    window_->SetLabel(ToWx(text));
  }
}

void TControl::SetFocus() {
  if (window_ != nullptr) window_->SetFocus();
}

void TControl::Enable(bool enabled) {
  if (window_ != nullptr) window_->Enable(enabled);
}

bool TControl::IsEnabled() const {
  return window_ == nullptr || window_->IsEnabled();
}

// ---- TEdit -----------------------------------------------------------------------

TEdit::TEdit(TDialog* parent, int id, std::size_t textLimit)
    : TControl(parent, id), textLimit_(textLimit) {
  LimitTypedText(textLimit);
}

void TEdit::Attach(wxWindow* window) {
  TControl::Attach(window);
  if (auto* edit = dynamic_cast<wxTextCtrl*>(window)) edit->SetEditable(!readOnly_);
}

void TEdit::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  if (auto* edit = dynamic_cast<wxTextCtrl*>(window_)) edit->SetEditable(!readOnly);
}

bool TEdit::IsReadOnly() const {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(window_)) return !edit->IsEditable();
  return readOnly_;
}

// ---- TButton, TCheckBox ----------------------------------------------------------

TButton::TButton(TDialog* parent, int id) : TControl(parent, id) {}

TCheckBox::TCheckBox(TDialog* parent, int id) : TControl(parent, id) {}

int TCheckBox::GetCheck() const {
  auto* check = dynamic_cast<wxCheckBox*>(window_);
  return check != nullptr && check->GetValue() ? 1 : 0;
}

void TCheckBox::SetCheck(int state) {
  if (auto* check = dynamic_cast<wxCheckBox*>(window_)) check->SetValue(state != 0);
}

// ---- TListBox --------------------------------------------------------------------

namespace {
// The text as the list shows it, as UTF-8: what a sorted list orders by.
std::string ShownUtf8(std::string_view text) {
  if (IsUtf8(text)) return std::string(text);
  return ToWx(text).utf8_string();
}

bool KeyLess(const std::string& a, const std::string& b) {
  return gtk::CompareListKeys(a, b) < 0;
}

}  // namespace

// A sort key costs more than finding a file's text (case folding, normalising and
// collating: several microseconds a path): one thread making them falls behind a walk that
// lists every file, and the list's thread would wait for it. They are made here by a few threads
// while the run goes on, in batches kept in the order the entries came; Flush takes them
// when it puts the entries in, and makes those of batches nobody has begun itself rather
// than wait. glib's case folding and collation keys are safe from any thread.
class TListBox::KeyMaker {
 public:
  // Throws std::system_error when not even one thread can be started.
  KeyMaker() {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned wanted = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, kMostThreads);
    threads_.emplace_back([this] { Work(); });
    for (unsigned i = 1; i < wanted; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // at a limit on threads: fewer make the keys
      }
    }
  }
  ~KeyMaker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  KeyMaker(const KeyMaker&) = delete;
  KeyMaker& operator=(const KeyMaker&) = delete;

  void Add(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (batches_.empty() || batches_.back()->claimed || batches_.back()->texts.size() >= kBatch) {
      batches_.push_back(std::make_shared<Batch>());
    }
    Batch& batch = *batches_.back();
    batch.texts.emplace_back(text);
    // A sleeping thread is woken once a handful are waiting, not for every entry; busy
    // ones take what came when they are done.
    if (batch.texts.size() == kWakeAt || batch.texts.size() == kBatch) wake_.notify_one();
  }

  // The same for many, under one lock.
  void AddAll(const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& text : texts) {
      if (batches_.empty() || batches_.back()->claimed || batches_.back()->texts.size() >= kBatch) {
        batches_.push_back(std::make_shared<Batch>());
      }
      Batch& batch = *batches_.back();
      batch.texts.push_back(text);
      if (batch.texts.size() == kWakeAt || batch.texts.size() == kBatch) wake_.notify_one();
    }
  }

  // The keys of at least the first `needed` entries added since the last Take or Drop
  // (fewer only when fewer were added), in the order they came, and of those after them
  // that are made already. Keys nobody has begun to make are made here, not waited for.
  std::vector<std::string> Take(std::size_t needed) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<std::string> keys;
    while (!batches_.empty()) {
      const std::shared_ptr<Batch> batch = batches_.front();
      if (keys.size() >= needed && !batch->done) break;
      if (!batch->claimed) {
        batch->claimed = true;
        lock.unlock();
        MakeKeys(*batch);
        lock.lock();
        batch->done = true;
      }
      done_.wait(lock, [&] { return batch->done; });
      if (keys.empty()) {
        keys = std::move(batch->keys);
      } else {
        for (std::string& key : batch->keys) keys.push_back(std::move(key));
      }
      batches_.pop_front();
    }
    return keys;
  }

  // How many of the first entries added since the last Take or Drop have their keys made:
  // a Take of that many waits for nothing and makes none.
  std::size_t Ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t ready = 0;
    for (const std::shared_ptr<Batch>& batch : batches_) {
      if (!batch->done) break;
      ready += batch->keys.size();
    }
    return ready;
  }

  // Forgets every entry added so far, also those whose keys are being made.
  void Drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.clear();
  }

 private:
  static constexpr std::size_t kWakeAt = 64;
  static constexpr std::size_t kBatch = 256;
  static constexpr unsigned kMostThreads = 3;

  struct Batch {
    std::vector<std::string> texts;
    std::vector<std::string> keys;
    bool claimed = false;  // a thread makes its keys; no entry joins it any more
    bool done = false;
  };

  // The oldest batch nobody has begun, claimed; null when there is none. Under the lock.
  std::shared_ptr<Batch> ClaimNext() {
    for (const std::shared_ptr<Batch>& batch : batches_) {
      if (!batch->claimed) {
        batch->claimed = true;
        return batch;
      }
    }
    return nullptr;
  }

  static void MakeKeys(Batch& batch) {
    batch.keys.reserve(batch.texts.size());
    for (const std::string& text : batch.texts) {
      batch.keys.push_back(gtk::ListSortKey(ShownUtf8(text)));
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      std::shared_ptr<Batch> batch;
      wake_.wait(lock, [&] { return stop_ || (batch = ClaimNext()) != nullptr; });
      if (stop_) return;
      lock.unlock();
      // A batch dropped meanwhile is made all the same, and goes with its last owner.
      MakeKeys(*batch);
      lock.lock();
      batch->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;                // for the threads: entries came, or stop
  std::condition_variable done_;                // for Take: a batch is done
  std::deque<std::shared_ptr<Batch>> batches_;  // in the order the entries came
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: they start once everything above exists
};

TListBox::TListBox(TDialog* parent, int id) : TControl(parent, id) {}

TListBox::~TListBox() {
  AwaitOldRows();
}

void TListBox::AwaitOldRows() const {
  if (oldRows_.joinable()) oldRows_.join();
}

namespace {
wxListBox* AsList(wxWindow* window) {
  return dynamic_cast<wxListBox*>(window);
}
wxComboBox* AsCombo(wxWindow* window) {
  return dynamic_cast<wxComboBox*>(window);
}
}  // namespace

void TListBox::Attach(wxWindow* window) {
  AwaitOldRows();  // they may ask the list that goes here
  TControl::Attach(window);
  longestBytes_ = 0;
  columnWidth_ = 0;
  keys_.clear();
  pending_.clear();
  pendingKeys_.clear();
  if (keyMaker_) keyMaker_->Drop();
  sorted_ = false;
  if (parent_ != nullptr) {
    for (const ControlResource& c : parent_->Resource().Controls) {
      if (c.Id == id_) sorted_ = (c.Style & kSorted) != 0;
    }
  }
  auto* list = AsList(window);
  if (list == nullptr) return;
  // Rows of one height, and a column as wide as we say (see gtk.h): the list is not
  // measured row by row while a run fills it.
  const int width = list->GetClientSize().x;
  if (gtk::UseFixedRows(*list, width)) columnWidth_ = width;
}

void TListBox::WidenFor(std::string_view text) const {
  // Measured only when longer than every text so far, so that a long path can still be
  // scrolled to its end without measuring each row.
  auto* list = AsList(window_);
  if (list == nullptr || columnWidth_ == 0 || text.size() <= longestBytes_) return;
  longestBytes_ = text.size();
  const int width = list->GetTextExtent(ToWx(text)).x * 11 / 10 + 16;
  if (width > columnWidth_) {
    columnWidth_ = width;
    gtk::SetFixedColumnWidth(*list, width);
  }
}

namespace {
// The bytes of an entry that shows changed (see DisplayText); entries that show as they
// are keep none.
struct EntryBytes : wxClientData {
  explicit EntryBytes(std::string_view text) : bytes(text) {}
  std::string bytes;
};
}  // namespace

// The window library's list is never sorted itself: its sorted insert compares through
// the GTK model row by row and costs tens of microseconds a row once thousands are
// listed. The order is kept here, by the same keys, and each row goes in at its place.
void TListBox::InsertShown(std::string_view text, int index) const {
  auto* list = AsList(window_);
  WidenFor(text);
  const auto at = static_cast<unsigned>(index);
  // Its client data goes with the entry, through later inserts and deletions.
  if (IsUtf8(text)) {
    list->Insert(ToWx(text), at);
  } else {
    AwaitOldRows();  // the list is about to hold client data
    list->Insert(ToWx(text), at, new EntryBytes(text));
  }
}

void TListBox::Flush() const {
  FlushFirst(pending_.size());
}

void TListBox::FlushFirst(std::size_t count) const {
  auto* list = AsList(window_);
  if (pending_.empty() || list == nullptr) {
    pending_.clear();
    pendingKeys_.clear();
    if (keyMaker_) keyMaker_->Drop();
    return;
  }
  if (sorted_) {
    count = std::min(count, pending_.size());
    if (keyMaker_) {
      // Only the keys this turn needs are waited for; the rest are still being made.
      const std::size_t needed = count > pendingKeys_.size() ? count - pendingKeys_.size() : 0;
      std::vector<std::string> made = keyMaker_->Take(needed);
      for (std::string& key : made) pendingKeys_.push_back(std::move(key));
    } else {
      // No key thread could be started: the keys are made here.
      for (std::size_t i = pendingKeys_.size(); i < count; ++i)
        pendingKeys_.push_back(gtk::ListSortKey(ShownUtf8(pending_[i])));
    }
  }
  count = std::min(count, pending_.size());
  std::vector<std::string> queued;
  std::vector<std::string> keys;
  if (count == pending_.size()) {
    queued = std::move(pending_);
    pending_.clear();
    keys = std::move(pendingKeys_);
    pendingKeys_.clear();
  } else {
    const auto take = static_cast<std::ptrdiff_t>(count);
    queued.assign(std::make_move_iterator(pending_.begin()),
                  std::make_move_iterator(pending_.begin() + take));
    pending_.erase(pending_.begin(), pending_.begin() + take);
    if (sorted_) {
      keys.assign(std::make_move_iterator(pendingKeys_.begin()),
                  std::make_move_iterator(pendingKeys_.begin() + take));
      pendingKeys_.erase(pendingKeys_.begin(), pendingKeys_.begin() + take);
    }
  }
  const std::size_t listed = list->GetCount();
  // Rows that stand next to each other in the final order go in with one call: the
  // library then finds their place once.
  wxArrayString run;
  int runStart = 0;
  auto putRun = [&] {
    if (run.empty()) return;
    list->Insert(run, static_cast<unsigned>(runStart));
    run.clear();
  };
  auto put = [&](const std::string& text, int index) {
    if (!IsUtf8(text)) {
      putRun();
      InsertShown(text, index);  // keeps its bytes as client data
      return;
    }
    if (run.empty() || index != runStart + static_cast<int>(run.size())) {
      putRun();
      runStart = index;
    }
    WidenFor(text);
    run.Add(ToWx(text));
  };
  if (!sorted_) {
    int next = static_cast<int>(listed);
    for (const std::string& text : queued) put(text, next++);
    putRun();
  } else {
    std::vector<std::size_t> order(queued.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable: equal entries keep the order they came in, after those already listed, as
    // one AddString after another would place them.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return KeyLess(keys[a], keys[b]); });
    std::vector<std::string> merged;
    merged.reserve(keys_.size() + order.size());
    auto old = keys_.begin();
    for (std::size_t row : order) {
      // The listed entries that stay ahead of this one: those not after it.
      const auto end = std::upper_bound(old, keys_.end(), keys[row], KeyLess);
      std::move(old, end, std::back_inserter(merged));
      old = end;
      // Every row before this one in the final order is in the list already, or in the
      // run that goes in just before it.
      put(queued[row], static_cast<int>(merged.size()));
      merged.push_back(std::move(keys[row]));
    }
    putRun();
    std::move(old, keys_.end(), std::back_inserter(merged));
    keys_ = std::move(merged);
  }
}

void TListBox::FlushPending() {
  Flush();
}

bool TListBox::FlushPending(std::chrono::microseconds budget) {
  if (pending_.empty()) return false;
  // A turn takes as many entries as the last one put in within the budget: the cost of
  // an entry grows with the list, so it is measured, not assumed.
  const double fit = static_cast<double>(budget.count()) / turnMicrosPerRow_;
  // A turn takes at most twice what the last one took: a row's cost can grow tenfold
  // from one turn to the next (its sort key not yet made by the key threads, so made
  // here), and a turn sized by cheap rows then held the thread for a tenth of a second.
  // Entries whose keys are made already cost no more than those of the last turn.
  std::size_t ready = pendingKeys_.size();
  if (sorted_ && keyMaker_) ready += keyMaker_->Ready();
  if (!sorted_) ready = pending_.size();
  const std::size_t most = std::max<std::size_t>({64, 2 * lastTurnRows_, ready});
  const std::size_t count =
      std::min(most, std::max<std::size_t>(64, static_cast<std::size_t>(fit)));
  const std::size_t taken = std::min(count, pending_.size());
  lastTurnRows_ = taken;
  const auto began = std::chrono::steady_clock::now();
  FlushFirst(taken);
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - began;
  // Small turns say little about large ones (the merge's fixed part weighs more).
  if (taken >= 64) turnMicrosPerRow_ = std::max(0.1, spent.count() / static_cast<double>(taken));
  return !pending_.empty();
}

void TListBox::ResetContent() {
  // A new content's turns start small again: the last run's cost of a row says little
  // about the first rows of the next, whose keys are not made yet.
  turnMicrosPerRow_ = 10;
  lastTurnRows_ = 0;
  pending_.clear();
  pendingKeys_.clear();
  if (keyMaker_) keyMaker_->Drop();
  AwaitOldRows();
  // The sort keys of a long list go with its rows, on their thread: a hundred thousand of
  // them took milliseconds to free.
  std::vector<std::string> oldKeys;
  oldKeys.swap(keys_);
  auto* list = AsList(window_);
  if (list == nullptr) return;
  // Rows whose bytes the list keeps as client data go through the library, which deletes
  // that data; taken off the view, they go without the view hearing of each one. Others go
  // with their store at once, and are freed on a thread of their own.
  gtk::OldListRows* old = nullptr;
  if (list->GetCount() > 0 && !list->HasClientObjectData()) old = gtk::ReplaceListStore(*list);
  if (old != nullptr) {
    try {
      oldRows_ = std::thread([old, keys = std::move(oldKeys)]() mutable {
        gtk::FreeListRows(old);
        std::vector<std::string>().swap(keys);
      });
    } catch (const std::system_error&) {
      gtk::FreeListRows(old);  // at a limit on threads
    }
  } else if (list->GetCount() > 0) {
    const bool detached = gtk::DetachListView(*list);
    list->Clear();
    if (detached) gtk::ReattachListView(*list);
  }
  if (columnWidth_ != 0) {
    longestBytes_ = 0;
    columnWidth_ = list->GetClientSize().x;
    gtk::SetFixedColumnWidth(*list, columnWidth_);
  }
}

int TListBox::AddString(std::string_view text) {
  auto* list = AsList(window_);
  if (list == nullptr) return -1;
  Flush();
  int index = static_cast<int>(list->GetCount());
  if (sorted_) {
    std::string key = gtk::ListSortKey(ShownUtf8(text));
    const auto at = std::upper_bound(keys_.begin(), keys_.end(), key, KeyLess);
    index = static_cast<int>(at - keys_.begin());
    keys_.insert(at, std::move(key));
  }
  InsertShown(text, index);
  return index;
}

void TListBox::QueueString(std::string_view text) {
  if (AsList(window_) == nullptr) return;
  pending_.emplace_back(text);
  if (!sorted_) return;
  if (!keyMaker_ && !noKeyThread_) {
    try {
      keyMaker_ = std::make_unique<KeyMaker>();
    } catch (const std::system_error&) {
      noKeyThread_ = true;  // at a limit on threads: Flush makes the keys itself
      return;
    }
  }
  if (keyMaker_) keyMaker_->Add(text);
}

void TListBox::QueueStrings(std::vector<std::string>&& texts) {
  if (AsList(window_) == nullptr || texts.empty()) return;
  if (sorted_ && !keyMaker_ && !noKeyThread_) {
    try {
      keyMaker_ = std::make_unique<KeyMaker>();
    } catch (const std::system_error&) {
      noKeyThread_ = true;  // at a limit on threads: Flush makes the keys itself
    }
  }
  if (sorted_ && keyMaker_) keyMaker_->AddAll(texts);
  if (pending_.empty()) {
    pending_ = std::move(texts);
  } else {
    pending_.insert(pending_.end(), std::make_move_iterator(texts.begin()),
                    std::make_move_iterator(texts.end()));
  }
}

int TListBox::GetCount() const {
  auto* list = AsList(window_);
  Flush();
  return list != nullptr ? static_cast<int>(list->GetCount()) : 0;
}

int TListBox::GetSelIndex() const {
  auto* list = AsList(window_);
  Flush();
  return list != nullptr ? list->GetSelection() : -1;  // wxNOT_FOUND is -1
}

void TListBox::SetSelIndex(int index) {
  auto* list = AsList(window_);
  if (list == nullptr) return;
  Flush();
  if (index < 0 || index >= static_cast<int>(list->GetCount())) {
    list->SetSelection(wxNOT_FOUND);
  } else {
    list->SetSelection(index);
  }
}

std::string TListBox::GetString(int index, std::size_t size) const {
  auto* list = AsList(window_);
  Flush();
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->GetCount())) return {};
  const auto at = static_cast<unsigned>(index);
  // Until one entry has kept its bytes the list has no client data to ask about.
  if (list->HasClientObjectData()) {
    if (auto* kept = static_cast<EntryBytes*>(list->GetClientObject(at))) {
      return CutBytes(kept->bytes, size);
    }
  }
  return CutToBuffer(list->GetString(at), size);
}

bool TListBox::DeleteString(int index) {
  auto* list = AsList(window_);
  Flush();
  if (list == nullptr || index < 0 || index >= static_cast<int>(list->GetCount())) return false;
  AwaitOldRows();  // the library forgets the kind of client data with the last entry
  list->Delete(static_cast<unsigned>(index));
  if (sorted_) keys_.erase(keys_.begin() + index);
  return true;
}

// ---- TComboBox -------------------------------------------------------------------

TComboBox::TComboBox(TDialog* parent, int id, std::size_t textLimit) : TControl(parent, id) {
  LimitTypedText(textLimit);
}

void TComboBox::Attach(wxWindow* window) {
  TControl::Attach(window);
  lowerCase_ = false;
  if (parent_ != nullptr) {
    for (const ControlResource& c : parent_->Resource().Controls) {
      if (c.Id == id_) lowerCase_ = (c.Style & kLowerCase) != 0;
    }
  }
}

void TComboBox::ResetContent() {
  if (auto* combo = AsCombo(window_)) {
    combo->Clear();
    combo->ChangeValue(wxString());
  }
}

int TComboBox::AddString(std::string_view text) {
  auto* combo = AsCombo(window_);
  if (combo == nullptr) return -1;
  wxString value = ToWx(text);
  if (lowerCase_) value = value.Lower();
  return combo->Append(value);
}

int TComboBox::GetCount() const {
  auto* combo = AsCombo(window_);
  return combo != nullptr ? static_cast<int>(combo->GetCount()) : 0;
}

std::string TComboBox::GetString(int index, std::size_t size) const {
  auto* combo = AsCombo(window_);
  if (combo == nullptr || index < 0 || index >= static_cast<int>(combo->GetCount())) return {};
  return CutToBuffer(combo->GetString(static_cast<unsigned>(index)), size);
}

void TComboBox::SetSelIndex(int index) {
  auto* combo = AsCombo(window_);
  if (combo == nullptr) return;
  if (index < 0 || index >= static_cast<int>(combo->GetCount())) {
    combo->SetSelection(wxNOT_FOUND);
    combo->ChangeValue(wxString());
    return;
  }
  combo->SetSelection(index);
  combo->ChangeValue(combo->GetString(static_cast<unsigned>(index)));
}

int TComboBox::GetSelIndex() const {
  auto* combo = AsCombo(window_);
  return combo != nullptr ? combo->GetSelection() : -1;
}

void TComboBox::SetText(std::string_view text) {
  auto* combo = AsCombo(window_);
  if (combo == nullptr) return;
  wxString value = ToWx(text);
  if (lowerCase_) value = value.Lower();
  combo->ChangeValue(value);
}

}  // namespace quillfen

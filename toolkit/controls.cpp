#include "toolkit/controls.h"

#include <algorithm>
#include <condition_variable>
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

// A sort key costs more than finding a file's text: the run's thread would spend as long
// on the keys as on the search. They are made here while the run goes on, in the order the
// entries came; Flush takes them when it puts the entries in. glib's case folding and
// collation keys are safe from any thread.
class TListBox::KeyMaker {
 public:
  KeyMaker() : thread_([this] { Work(); }) {}
  ~KeyMaker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  KeyMaker(const KeyMaker&) = delete;
  KeyMaker& operator=(const KeyMaker&) = delete;

  void Add(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.emplace_back(text);
    // A sleeping thread is woken once a handful are waiting, not for every entry; a busy
    // one takes what came when it is done.
    if (!busy_ && inbox_.size() == kWakeAt) wake_.notify_one();
  }

  // The keys of every entry added since the last Take or Drop, in the order they came.
  std::vector<std::string> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!inbox_.empty()) wake_.notify_one();
    done_.wait(lock, [this] { return inbox_.empty() && !busy_; });
    return std::move(outbox_);
  }

  // Forgets every entry added so far, also one whose key is being made.
  void Drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.clear();
    outbox_.clear();
    ++generation_;
  }

 private:
  static constexpr std::size_t kWakeAt = 64;

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !inbox_.empty(); });
      if (stop_) return;
      std::vector<std::string> texts = std::move(inbox_);
      inbox_.clear();
      const std::uint64_t generation = generation_;
      busy_ = true;
      lock.unlock();
      std::vector<std::string> keys;
      keys.reserve(texts.size());
      for (const std::string& text : texts) keys.push_back(gtk::ListSortKey(ShownUtf8(text)));
      lock.lock();
      busy_ = false;
      if (generation == generation_) {
        if (outbox_.empty()) {
          outbox_ = std::move(keys);
        } else {
          for (std::string& key : keys) outbox_.push_back(std::move(key));
        }
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // for the thread: entries came, or stop
  std::condition_variable done_;  // for Take: the thread went idle
  std::vector<std::string> inbox_;
  std::vector<std::string> outbox_;
  std::uint64_t generation_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything above exists
};

TListBox::TListBox(TDialog* parent, int id) : TControl(parent, id) {}

TListBox::~TListBox() = default;

namespace {
wxListBox* AsList(wxWindow* window) {
  return dynamic_cast<wxListBox*>(window);
}
wxComboBox* AsCombo(wxWindow* window) {
  return dynamic_cast<wxComboBox*>(window);
}
}  // namespace

void TListBox::Attach(wxWindow* window) {
  TControl::Attach(window);
  longestBytes_ = 0;
  columnWidth_ = 0;
  keys_.clear();
  pending_.clear();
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
    list->Insert(ToWx(text), at, new EntryBytes(text));
  }
}

void TListBox::Flush() const {
  auto* list = AsList(window_);
  if (pending_.empty() || list == nullptr) {
    pending_.clear();
    if (keyMaker_) keyMaker_->Drop();
    return;
  }
  std::vector<std::string> queued = std::move(pending_);
  pending_.clear();
  std::vector<std::string> keys;
  if (sorted_) {
    keys = keyMaker_ ? keyMaker_->Take() : std::vector<std::string>();
    // Short only when no key thread could be started: the keys are made here then.
    for (std::size_t i = keys.size(); i < queued.size(); ++i)
      keys.push_back(gtk::ListSortKey(ShownUtf8(queued[i])));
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

void TListBox::ResetContent() {
  pending_.clear();
  keys_.clear();
  if (keyMaker_) keyMaker_->Drop();
  auto* list = AsList(window_);
  if (list == nullptr) return;
  // Rows whose bytes the list keeps as client data go through the library, which deletes
  // that data; taken off the view, they go without the view hearing of each one. Others go
  // with their store at once.
  if (list->GetCount() > 0 && (list->HasClientObjectData() || !gtk::ReplaceListStore(*list))) {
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

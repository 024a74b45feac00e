// Control objects, each bound by id to a control of its dialog's resource. They live as
// long as the dialog object; their window exists from the dialog's set-up until the
// dialog window is destroyed. Before and after that, every operation does nothing and
// every query answers as for an empty, enabled control.
//
// Texts are UTF-8, except paths, which are bytes: a text that is not well-formed UTF-8
// shows with U+FFFD for each stray byte (see display_text.h), and reading the control
// gives back the bytes it was set with, as long as the user has not changed it.
// A size n, as in a Windows text buffer, counts the terminator: reading
// with size n gives at most n - 1 bytes, cut at a character boundary.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class wxWindow;
class wxCommandEvent;

namespace quillfen {

class TDialog;

class TControl {
 public:
  TControl(TDialog* parent, int id);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  int Id() const { return id_; }
  wxWindow* Handle() const { return window_; }

  // GetWindowText / SetWindowText; button captions too.
  std::string GetText(std::size_t size) const;
  virtual void SetText(std::string_view text);

  // SetFocus: the control takes the keyboard focus.
  void SetFocus();

  // EnableWindow: a disabled control is greyed and takes no input.
  void Enable(bool enabled);
  bool IsEnabled() const;

 protected:
  friend class TDialog;
  // The dialog hands over the control's window once it exists, and null when it is gone.
  virtual void Attach(wxWindow* window);
  // Text typed or pasted beyond `limit` - 1 bytes is refused, as with EM_LIMITTEXT; text
  // set by the program is not limited.
  void LimitTypedText(std::size_t limit) { typedLimit_ = limit; }

  TDialog* parent_;
  int id_;
  wxWindow* window_ = nullptr;

 private:
  void OnText(wxCommandEvent& event);
  std::size_t typedLimit_ = 0;
  // What SetText was last given, when it could not be shown as it is.
  std::optional<std::string> setBytes_;
};

class TEdit : public TControl {
 public:
  // `textLimit` counts the terminator: the edit accepts at most textLimit - 1 characters.
  TEdit(TDialog* parent, int id, std::size_t textLimit);
  // EM_SETREADONLY: the text is shown and can be selected, but not changed.
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const;
  std::size_t TextLimit() const { return textLimit_; }

 protected:
  void Attach(wxWindow* window) override;

 private:
  std::size_t textLimit_;
  bool readOnly_ = false;
};

class TButton : public TControl {
 public:
  TButton(TDialog* parent, int id);
};

class TCheckBox : public TControl {
 public:
  TCheckBox(TDialog* parent, int id);
  // BM_GETCHECK: 1 when checked, else 0.
  int GetCheck() const;
  void SetCheck(int state);
};

class TListBox : public TControl {
 public:
  TListBox(TDialog* parent, int id);
  ~TListBox() override;
  void ResetContent();
  // LB_ADDSTRING: appends, or inserts in order when the list box is sorted (by the
  // desktop's collation of the case-folded text, as GTK's own sorted lists do; an entry
  // equal to others goes after them). The index.
  int AddString(std::string_view text);
  // The same entry, added with the others queued since the last FlushPending: a run
  // lists thousands of files, and one insert of many rows costs the list far less than
  // many inserts of one. Every query and change below flushes first, so that the list
  // answers as if each entry had been added with AddString.
  void QueueString(std::string_view text);
  // The same for many entries, in their order.
  void QueueStrings(std::vector<std::string>&& texts);
  void FlushPending();
  // Puts in as many queued entries as fit in about `budget`, the first ones queued
  // first, and leaves the rest queued: the thread that fills the list can answer the user
  // between two turns. True while entries remain queued.
  bool FlushPending(std::chrono::microseconds budget);
  bool HasPending() const { return !pending_.empty(); }
  // Whether the list keeps its entries in order (kSorted in the resource).
  bool IsSorted() const { return sorted_; }
  int GetCount() const;
  // LB_GETCURSEL: the selected index, or -1 when none.
  int GetSelIndex() const;
  void SetSelIndex(int index);  // -1 selects nothing
  // LB_GETTEXT, cut to size - 1 bytes; empty for an index out of range. The bytes the
  // entry was added with, also when it shows with U+FFFD.
  std::string GetString(int index, std::size_t size = 65536) const;
  // LB_DELETESTRING; false for an index out of range.
  bool DeleteString(int index);

 protected:
  void Attach(wxWindow* window) override;

 private:
  // The list shows what it was given; queued entries are part of it already. Flushing
  // changes no answer, so the queries that must flush stay const.
  void Flush() const;
  // Puts in the first `count` queued entries (all when fewer are queued).
  void FlushFirst(std::size_t count) const;
  void WidenFor(std::string_view text) const;
  // Waits until the rows of an earlier content are freed (see ResetContent).
  void AwaitOldRows() const;
  void InsertShown(std::string_view text, int index) const;
  bool sorted_ = false;
  mutable std::vector<std::string> keys_;     // the sort keys of the shown rows, in order
  mutable std::vector<std::string> pending_;  // queued entries, in the order they came
  // The sort keys of the first queued entries, taken from the key thread by a turn that
  // did not put all of them in.
  mutable std::vector<std::string> pendingKeys_;
  // What a queued entry cost the last turn to put in: how many the next turn takes.
  double turnMicrosPerRow_ = 10;
  // How many the last turn took: the next takes at most twice as many (see FlushPending).
  std::size_t lastTurnRows_ = 0;
  // Makes the sort keys of queued entries on a thread of its own (controls.cpp), while
  // this one goes on with the run; started by the first entry queued in a sorted list.
  class KeyMaker;
  mutable std::unique_ptr<KeyMaker> keyMaker_;
  bool noKeyThread_ = false;  // none could be started: keys are made by Flush
  // Frees the rows of the content a reset took off the view, while the list goes on:
  // with tens of thousands of rows that takes longer than a run may wait at its start.
  mutable std::thread oldRows_;
  mutable std::size_t longestBytes_ = 0;
  mutable int columnWidth_ = 0;  // 0: the list sizes its rows itself
};

class TComboBox : public TControl {
 public:
  // `textLimit` counts the terminator, as for TEdit.
  TComboBox(TDialog* parent, int id, std::size_t textLimit);
  // CB_RESETCONTENT: empties the list and the text field.
  void ResetContent();
  // CB_ADDSTRING: appends (lowered when the combo box is lower-case). The index.
  int AddString(std::string_view text);
  int GetCount() const;
  // CB_GETLBTEXT, cut to size - 1 bytes; empty for an index out of range.
  std::string GetString(int index, std::size_t size = 65536) const;
  // CB_SETCURSEL: selects the entry and puts its text into the text field; -1 clears both.
  void SetSelIndex(int index);
  int GetSelIndex() const;
  void SetText(std::string_view text) override;  // lowered when lower-case

 protected:
  void Attach(wxWindow* window) override;

 private:
  bool lowerCase_ = false;
};

}  // namespace quillfen

#include "toolkit/gtk.h"
#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

using internal::ToWx;

namespace {
wxIconBundle& IconStore() {
  static wxIconBundle icons;
  return icons;
}
// The library's status bar draws a new text before SetStatusText returns: a few
// milliseconds that the window's thread would pay at the start and the end of every run.
// This one draws it with the window's next paint, a moment later.
class StatusBar : public wxStatusBar {
 public:
  explicit StatusBar(wxWindow* parent) : wxStatusBar(parent, 0, wxSTB_DEFAULT_STYLE) {}

 protected:
  void DoUpdateStatusText(int number) override {
    wxRect rect;
    if (GetFieldRect(number, rect)) {
      Refresh(true, &rect);
    } else {
      Refresh();
    }
  }
};

}  // namespace

const wxIconBundle& internal::ProgramIcons() {
  return IconStore();
}

void SetProgramIcon(std::span<const IconImage> images) {
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxIconBundle bundle;
  for (const IconImage& image : images) {
    wxBitmap bitmap = wxBitmap::NewFromPNGData(image.Data, image.Size);
    if (!bitmap.IsOk()) continue;
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    bundle.AddIcon(icon);
  }
  IconStore() = bundle;
}

struct TFrameWindow::Impl {
  wxFrame* frame = nullptr;
  // The frame's handlers reach the object through this; cleared when the object goes
  // first, as the frame itself is destroyed later, at idle time.
  std::shared_ptr<TFrameWindow*> self;
};

TFrameWindow::TFrameWindow(std::string title, std::unique_ptr<TDialog> client)
    : title_(std::move(title)), client_(std::move(client)), impl_(std::make_unique<Impl>()) {}

TFrameWindow::~TFrameWindow() {
  if (impl_->frame != nullptr) {
    wxFrame* frame = impl_->frame;
    impl_->frame = nullptr;
    *impl_->self = nullptr;
    client_.reset();  // destroys the client window while the frame still stands
    frame->Destroy();
  }
}

wxWindow* TFrameWindow::Handle() const {
  return impl_->frame;
}

void TFrameWindow::Create() {
  // Movable and minimisable; neither resizable nor maximisable.
  const long style = wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);
  auto* frame =
      new wxFrame(nullptr, wxID_ANY, ToWx(title_), wxDefaultPosition, wxDefaultSize, style);
  impl_->frame = frame;
  impl_->self = std::make_shared<TFrameWindow*>(this);
  if (!internal::ProgramIcons().IsEmpty()) frame->SetIcons(internal::ProgramIcons());
  frame->SetStatusBar(new StatusBar(frame));
  // The status bar keeps the run's text while a popup menu is open (the library would
  // show the highlighted entry's help there, an empty one).
  frame->SetStatusBarPane(-1);
  frame->Bind(wxEVT_DESTROY, [self = impl_->self, frame](wxWindowDestroyEvent& event) {
    if (*self != nullptr && event.GetEventObject() == frame) (*self)->FrameDestroyed();
    event.Skip();
  });
  frame->Bind(wxEVT_CLOSE_WINDOW, [self = impl_->self](wxCloseEvent& event) {
    if (*self == nullptr) {
      event.Skip();
      return;
    }
    if (!(*self)->CloseRequest() && event.CanVeto()) event.Veto();
  });
  if (client_ != nullptr) {
    client_->AttachToFrame(this);
    client_->Create(frame);
    // The status bar lies outside the client area, so the dialog keeps its size.
    frame->SetClientSize(client_->Handle()->GetSize());
  }
  const wxSize size = frame->GetSize();
  frame->SetSizeHints(size, size);
  frame->Show();
  if (client_ != nullptr && client_->Handle() != nullptr) client_->Handle()->SetFocus();
}

bool TFrameWindow::CloseRequest() {
  if (impl_->frame == nullptr) return true;
  if (client_ != nullptr && client_->Handle() != nullptr) {
    bool allowed = false;
    // Asked like a handler of the dialog, so that a close during a run waits for it.
    client_->RunAsHandler([&] {
      allowed = client_->CanClose();
      // Closing destroys the frame through ClientClosed, at once or, during a run, once
      // the run has returned.
      if (allowed) client_->CloseWindow(kIdOk);
    });
    return allowed;
  }
  ClientClosed();
  return true;
}

void TFrameWindow::ClientClosed() {
  if (impl_->frame == nullptr) return;
  impl_->frame->Hide();
  impl_->frame->Destroy();  // deferred to the next idle time, with the client window
}

void TFrameWindow::FrameDestroyed() {
  impl_->frame = nullptr;
  if (client_ != nullptr && client_->Handle() != nullptr) client_->WindowDestroyed();
}

void TFrameWindow::SetStatusText(const std::string& text) {
  if (impl_->frame == nullptr) return;
  const wxString shown = ToWx(text);
  impl_->frame->SetStatusText(shown);
  // Progress and the end of a run reach a screen reader as a label's text would.
  if (wxStatusBar* bar = impl_->frame->GetStatusBar()) {
    gtk::SetStatusAccessibleText(*bar, shown.utf8_string());
  }
}

std::string TFrameWindow::StatusText() const {
  if (impl_->frame == nullptr || impl_->frame->GetStatusBar() == nullptr) return {};
  return impl_->frame->GetStatusBar()->GetStatusText().utf8_string();
}

}  // namespace quillfen

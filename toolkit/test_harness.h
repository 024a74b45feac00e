// Starting the window system for a test program, without its event loop, and making
// any unexpected modal window a failure instead of a hang.
#pragma once

#include <functional>
#include <string>

namespace quillfen {

class TDialog;

// Sets up the environment a window test needs (an in-memory GSettings backend, no
// accessibility bus, the X11 backend, a temporary HOME and XDG directories) and starts
// the window system. False when no display can be opened.
bool StartWindowSystemForTests(int& argc, char** argv);
void StopWindowSystemForTests();

// The temporary home made by StartWindowSystemForTests.
const std::string& TestHomeDirectory();

// Called with a description whenever a real modal dialog is about to be shown, or an
// assertion of the window library fails; the dialog is then answered with Cancel at
// once instead of being shown.
// While set, TDialog::Execute shows its dialog without a modal loop and calls `handler`,
// which plays the user (setting texts, ClickControl, ...); the dialog's result is the id
// it was closed with, or IDCANCEL when the handler left it open. An empty function
// restores the real modal loop.
void SetDialogExecuteHandler(std::function<void(TDialog& dialog)> handler);

void SetUnexpectedWindowHandler(std::function<void(const std::string& what)> handler);

}  // namespace quillfen

// Shows a message to the user and waits until it has been dismissed. May be called from any
// thread; concurrent calls show separate dialogs.
#pragma once

#include <functional>
#include <string>

namespace orvane::platform {

// Shows a box in a way of the program's own (the updater's GTK dialog); false when it could
// not, and the usual dialogs are tried.
using MessageBoxPresenter = std::function<bool(std::string const& message, std::string const& title)>;

// Whether a graphical display is set ($DISPLAY or $WAYLAND_DISPLAY not empty).
[[nodiscard]] bool hasDisplay();

// Makes `presenter` the first choice of every later showMessageBox; an empty one removes it.
// The presenter must stay callable from any thread until it is removed.
void setMessageBoxPresenter(MessageBoxPresenter presenter);

// Writes `title` and `message` to standard error and shows a warning dialog with one OK button,
// blocking until it closes: through the presenter when one is set and it can; else, when a
// display is set ($DISPLAY or $WAYLAND_DISPLAY), through the helper program "message-box"
// beside the running executable (a GTK dialog, started only now), else through zenity or
// kdialog from $PATH. The texts reach the programs as plain arguments (no shell); when no
// dialog can be shown only the standard error line remains. On macOS: a warning
// NSAlert (title as its headline, message as its text, one OK button) shown on the main thread;
// a call from another thread waits for the main thread's event loop to show it.
void showMessageBox(std::string const& message, std::string const& title);

}  // namespace orvane::platform

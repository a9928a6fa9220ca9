// Test-server build: the window with which a console session opens the clipboard, as a session
// under the main window does with the main window.
#pragma once

namespace qb::main {

// Opens the window on a thread of its own that pumps its messages for the rest of the process.
// `in_front` shows it and brings it to the front (the operator takes clipboard text only while
// its own window is in front); otherwise it is a message-only window, which takes no input
// from the host's desktop. Throws when the window cannot be made.
void* open_console_clipboard_window(bool in_front);

}  // namespace qb::main

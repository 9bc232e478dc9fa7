// The GTK main thread: every GTK and WebKit call happens on it; other threads post work to it
// or wait for it. Once the loop is leaving, waiting callers are let go.
#pragma once

#include <functional>

namespace tv::shell::gtk {

// Records the calling thread as the main thread (before the loop starts).
void adopt_main_thread();
bool on_main();
// Runs `fn` on the main thread later.
void post_main(std::function<void()> fn);
// Runs `fn` on the main thread and waits for it; false when the loop is gone.
bool call_main(const std::function<void()>& fn);
// The loop is ending: no further waits. `mark_exiting` answers whether it already was.
bool mark_exiting();
bool exiting();

}  // namespace tv::shell::gtk

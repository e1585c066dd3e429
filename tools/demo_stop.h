#pragma once

// How the demo site learns it is to stop. Call prepare_stop before the server starts its
// threads; with exit_with_parent the site also stops when the program that started it ends,
// however it ends, and prepare_stop returns false when that program has already gone.
bool prepare_stop(bool exit_with_parent);
// Returns once the site is to stop: SIGINT or SIGTERM on POSIX; Ctrl+C, Ctrl+Break or the
// console closed on Windows; or the parent's end.
void wait_for_stop();

// The thread policy both programs share: a count the user gives in
// PM420_THREADS, and otherwise the processors the process may run on.
#pragma once

// PM420_THREADS=N, 1 to 256; anything else, or unset (null), is not a
// thread count: 0.
int threadsasked(const char* text);

// The processors this process may run on, at least 1.
int processors();

// Test helpers for the library's readers: a reader run on given bytes in a
// child, and printers of what it gave.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "pm.h"
#include "process.h"

// Starts up as "tool" in a forked child, runs read on a stream holding
// bytes, then prints "@N\n", N being the offset where reading stopped. A
// reader that fails ends the child before that, with its message and
// status 1, and what it printed so far is kept.
Outcome readinchild(const std::string& bytes, const std::function<void(FILE*)>& read);

// One row on one line, columns separated by a space: a sample as its value,
// a pixel as "g" when its three samples agree, else as "r,g,b". Bits print
// as samples.
void printrow(const gray* row, int cols);
void printrow(const pixel* row, int cols);

// The row readers of one level of the library.
enum class Level { pixmap,
                   graymap,
                   bitmap };

// Reads the header with ppm_readppminit, printing "COLSxROWS MAXVAL Pn", and
// then every row through the plain or the fast row reader of level, printing
// each as it completes, so that a failure shows how far the reader got.
void printimage(FILE* file, Level level, bool fast);

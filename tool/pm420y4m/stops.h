// SIGINT, SIGTERM and SIGHUP end a run on a frame boundary: the handler
// only notes the signal, and the run looks at it between frames, so the
// output holds whole frames only.
#pragma once

#include "frames.h"

// Catches the three signals, but for those ignored at the start (nohup's
// SIGHUP, a background job's SIGINT), which stay ignored. Without
// SA_RESTART: a read waiting on a producer that has stalled returns, and
// the readers, told through pm_interrupted, fail it instead of going on;
// a write cut short by a signal is finished by the writer's loop.
void catchstops();

// The descriptors being read, for the handler to put an empty pipe in
// their place: a read after the signal, or one the signal fell short of,
// then ends at once instead of waiting on a producer that may never write
// again. -1 for none.
enum { imagesfd,
       namesfd };
void readingfrom(int which, int fd);

// Puts the empty pipe in the place of the descriptors being read, as the
// handler does: for a thread that must end the run's reads from outside.
void emptyreads();

// The signal that asked for the stop, 0 while none has.
int stopsignal();

// Once a signal has asked: the progress line ended, the output closed, a
// line saying how many frames were written, and the run ends with status
// 128 + the signal.
void stopifasked(frames* out);

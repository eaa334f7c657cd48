// pm420y4m's output: a YUV4MPEG2 stream or raw I420 frames, each frame
// held whole in memory, straight to the descriptor, and the progress line.
// A regular file may take a frame's leading bytes while the rest converts;
// a pipe or a device takes each frame whole, once it is complete.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "format.h"
#include "rowpairs.h"
#include "sha256.h"

struct frames {
    int fd;
    const char* name;  // for messages: the file's name, or "standard output"
    bool raw;          // frames only, without the stream's and the frames' headers
    bool noheader;     // frames with their FRAME lines, to follow a header written apart
    int rate[2];       // frames per second as a fraction, for the stream header
    format conv;       // what the frames are, and the stream header says,
    geometry planes;   // and their planes, once the first image has set the size
    gray* buffer;      // "FRAME\n", then the Y, U and V planes of one frame
    long long count;   // frames written
    long long queued;  // frames handed on to be written: count, once they are
    off_t whole;       // a regular file's offset after its last whole frame (or header); -1 for others
    int cuterror;      // why cutting the file back to whole failed; 0 while it has not
    size_t sent;       // bytes of the frame being converted written ahead of it (writeready)
    off_t begun;       // where they begin: before the stream header, for the first frame
    int senterror;     // a write of them that failed, reported as the frame's write
    bool progress;
    double started, shown;  // seconds, on the monotonic clock
    bool lineopen;          // a progress line stands without its line end
    int shownlength;        // the characters of the last progress line, its \r included
    // Null, or what a writer of frames handed on to it (the pipeline's)
    // does when the frames must settle: writer is its own.
    int (*settle)(void* writer);
    void* writer;
    char* temp;        // the name written to until the run succeeds, null when none
    const char* path;  // the name it then takes
    sha256* hash;      // null, or the digest of every byte written
};

// Gives a pipe a buffer of a megabyte where the system allows it: a frame
// then moves in a few system calls and task switches instead of dozens.
void widenpipe(int fd);

// Opens path for writing, or takes standard output when path is null. An
// output that is a standard output closed at the start (path null, or a
// path such as /dev/stdout that leads to it) ends the run: start-up has put
// /dev/null there, and the stream would be lost.
// With atomic, a path that is a regular file or names none is written to a
// new file beside it, .NAME.XXXXXX, which takes its name only once the
// run has succeeded (commitframes): a run that fails or is stopped leaves
// the file as it was, or none. Other paths (devices, FIFOs, symbolic
// links) and a folder that takes no new file are written in place.
void openframes(frames* out, const char* path, bool raw, const int rate[2], bool progress, bool atomic = false);

// After closeframes: the file written beside the output takes its name;
// nothing for an output written in place.
void commitframes(frames* out);

// Removes the file written beside the output, unless committed: for the
// end of a run that failed or was stopped.
void abandonframes(frames* out);

// Refuses an output that is one of the inputs: opening it would empty it.
// Only regular files are emptied so; "-" stands for standard input.
void refuseinputasoutput(const char* path, char* const inputs[], int count);

// Memory for "FRAME\n" and a frame of framebytes, to be freed with free;
// null where there is none.
gray* allocframe(size_t framebytes);

// Allocates the frame of planes (planesof's, for the size the first image
// sets) of conv.
void startframes(frames* out, const format& conv, const geometry& planes);

// The place of row pair number pair in the frame, at depth 8 and above.
rowpair framerowpair(const frames& out, int pair);
rowpair framerowpair(const frames& out, gray* buffer, int pair);
deeprowpair framedeeprowpair(const frames& out, int pair);
deeprowpair framedeeprowpair(const frames& out, gray* buffer, int pair);

// The place of row number row in the frame of the formats converted a row
// at a time (4:2:2, 4:4:4, mono): its luma and differences, null for mono.
void framerow(const frames& out, int row, void* place[3]);
void framerow(const frames& out, gray* buffer, int row, void* place[3]);

// The stream header of out's size, rate and format, its line end
// included, and its length; room for the longest one, whose 10-digit sizes
// and rate make it 94 bytes before the line end.
inline constexpr size_t streamheadermax = 128;
size_t streamheader(const frames& out, char text[streamheadermax]);

// Writes the stream header, nothing for raw frames; writeframe writes it
// before the first frame, and a stream of no frames is this alone.
void writeheader(frames* out);

// Writes the frame (what writeready has not), after the stream header when
// it is the first. A failed write cuts a regular file back to its last
// whole frame (or the header) and ends the run with the output's name and
// the system's reason; a pipe or a device keeps what it has taken.
void writeframe(frames* out);

// The first rows of the Y plane of the frame at buffer are converted:
// where the output is a regular file, writes whole pieces of the bytes up
// to their end (the stream header first, for the first frame) while the
// rest of the frame converts. The frame's write (writebuffer) writes what
// is left, and reports a failure of these writes as its own; a run that
// ends before it cuts them off again (settleframes).
void writeready(frames* out, const gray* buffer, size_t rows);

// The rows that writeready waits for to write its next piece: SIZE_MAX
// where it writes none.
size_t rowsforpiece(const frames& out);

// What writeframe does on the calling thread, from buffer, for a writer
// of its own: false, with errno set and nothing cut back, for a failed
// write.
bool writebuffer(frames* out, gray* buffer);

// Cuts a regular file back to its last whole frame, keeping errno; a cut
// that fails is noted in out->cuterror.
void cutback(frames* out);

// Cuts a file to a length: ftruncate, or a stand-in that tests put there.
extern int (*cutfile)(int fd, off_t length);

// Ends the run on a failed write: the output's name and error's text, and
// where the cut back failed, a second line saying that the file holds part
// of a frame after the bytes it should end with.
[[noreturn]] void writefailed(const frames* out, int error);

// Every frame handed on written, and its writer's threads ended (out->settle);
// the output cut back after a failed write, whose errno is returned, once;
// 0 otherwise, and when there is no writer of its own. The bytes of a frame
// not handed on that writeready wrote are cut off: the file keeps whole
// frames.
int settleframes(frames* out);

// Ends the progress line, before a fatal report (once the frames have
// settled).
void endprogressline(frames* out);

// Settles the frames, reporting a failed write; the last progress line,
// then closes the output.
void closeframes(frames* out);

// Frees the frame, if startframes allocated one and no writer of frames
// handed on has taken it over.
void freeframes(frames* out);

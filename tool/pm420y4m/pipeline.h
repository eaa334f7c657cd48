// A stream's frames on several threads, in order: the calling thread reads
// and checks each image; converters (and the calling thread, while it would
// wait) read a raw raster in bands, from a regular file side by side, from a
// pipe one at a time, each converting the band it read; a writer writes
// frame k - 1 while image k is read and converted, then frame k's leading
// rows as they are (see writeready). Other images the calling thread
// converts as it reads them. At most inflight frames are held, and a band
// of raw rows for each converting thread.
#pragma once

#include "frames.h"
#include "rowpairs.h"

inline constexpr int inflight = 3;

// The converters read a raw raster themselves, a band of about bandbytes
// of rows each in turn, into room of their own, and convert it while the
// next one reads: the rows are converted from the cache they were read
// into.
inline constexpr size_t bandbytes = 512 << 10;

struct pipeline;

// With threads in all (at least 2), the calling one included: threads - 1
// converters for images of cols columns, and the writer, which mostly waits
// on the output and writes with writebuffer. out->buffer, the frame
// startframes allocated, becomes the first frame in flight, and out is
// settled through the pipeline (out->settle) from then on. Null, with
// nothing started, where a frame or the writer cannot be had: the frames
// are then written as they complete. Converters that cannot be had leave
// every image to the calling thread. conv is the stream's, which the
// converters' rows are made ready for.
pipeline* startpipeline(frames* out, int threads, int cols, const converter& conv);

// Whether there are converters for raw rasters; false for no pipeline.
bool pipelineconverts(const pipeline* line);

// Reads a regular file's raster at offsets: pm_readrawfile, or a stand-in
// that tests put there.
extern size_t (*readrasterat)(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count);

// Whether a raster can be read at offsets, where it lies in a regular file:
// pm_openrawfile, or a stand-in that tests put there.
extern bool (*openrasterat)(FILE* file, pm_rawfile* raw);

// Null, or what a thread that is to read a band in turn does before it
// waits for the turn, the lock not held: tests put a pause there to play a
// thread that is slow to get it.
extern void (*awaitingturn)();

// Has the converters read the raster of the image that begins at in's
// position and convert it: from a regular file at its offsets, bands side
// by side, the stream then set after it; otherwise with fread, as the fast
// row readers read it, one band at a time in turn. Its rows are raw's, of
// one or two bytes a sample (most significant first), 1 or 3 samples a
// column. It is converted into the frame in out->buffer: 8-bit 4:2:0 from
// one-byte samples with the way pairs holds for it, every other format as
// rowpairsmemory converts rows of memory with pairs' converter; returns
// once the raster is read (true), or a read of it has failed (false: the
// caller reads on, to fail as the row readers fail). The odd last row of
// an odd height is read with the last band.
bool convertraster(pipeline* line, const rowpairs& pairs, const memoryrows& raw, FILE* in);

// Hands on the frame in out->buffer, converted, or (handraster) to be
// written once the bands that convertraster read are converted, as
// writeframe writes one (out->queued counts it); out->buffer then becomes
// the next frame's, once the writer is done with it, or the writer has
// failed.
void handframe(pipeline* line);
void handraster(pipeline* line);

// Whether a write has failed; the run must then end through settleframes.
bool pipelinefailed(pipeline* line);

// See settleframes.
int settlepipeline(pipeline* line);

// Settles the pipeline, and frees its frames (out->buffer among them) and
// the converters' rows; out is then settled as without one.
void freepipeline(pipeline* line);

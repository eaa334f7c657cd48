// Private to the C API: the context and what the units of api/ share.
// context.cpp holds the context, its errors and the boundary where a fatal
// report becomes a status; layout.cpp the formats, frame layouts and the
// checks of planes; convert.cpp the conversion of caller images; read.cpp
// the reader of portable maps from memory or a callback.
#pragma once

#include "pm420.h"

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "conversion.h"
#include "pm.h"
#include "rowpairs.h"

namespace capi {

// Where the input comes from: memory or the caller's callback, read by the
// library's readers through a FILE of glibc's fopencookie, so that the one
// path of the programs reads it.
struct source {
    const unsigned char* data;
    size_t size, pos;
    pm420_read_fn read;
    void* user;
    bool failed;  // the callback said it failed: a read error, not an end
};

}  // namespace capi

struct pm420_ctx {
    char message[512];
    format conv;
    converter cv;

    // Caller buffers: the core's row-pair source over rows of memory, and
    // whether its tables and rows are made for buffers.memory in the
    // format set now.
    rowpairs buffers;
    bool buffersready;

    // The reader.
    bool open;
    int failure;  // a failed reader's status, repeated by every later call
    capi::source src;
    FILE* in;
    pm420_limits limits;
    bool started;  // an image's header has been read
    long images;   // images read so far
    pam_header image;
    rowpairs pairs;  // allocated for pairscols columns
    int pairscols;
    int pair;                    // the next unit of the image: a row pair for 4:2:0, a row otherwise
    std::vector<uint16_t> sink;  // four rows of pairscols + 2 words, for what no plane takes
    bool lastrowread;            // the odd last row was read before a change to 4:2:0
};

namespace capi {

// Sets the context's message; returns status.
int fail(pm420_ctx* ctx, int status, const char* text, ...) __attribute__((format(printf, 3, 4)));

// The fatal hook while a call runs: keeps the report's message and its
// kind's status for the boundary.
void takereport(pm_kind kind, const char* format, va_list args);
// The report that unwound to the boundary as the context's message and
// status, and an allocation that failed as PM420_ERR_MEMORY: the reader
// that either interrupted is left failed, since its stream stands somewhere
// inside the image.
int reported(pm420_ctx* ctx);
int outofmemory(pm420_ctx* ctx);

// Runs body with the library's fatal path ending here: a report becomes the
// context's message and status, and memory exhausted in the standard
// library becomes PM420_ERR_MEMORY.
template <typename body>
int guarded(pm420_ctx* ctx, body run)
{
    pm_fatalhook = takereport;
    int status;
    try {
        status = run();
    } catch (const pm_fatalunwind&) {
        status = reported(ctx);
    } catch (const std::bad_alloc&) {
        status = outofmemory(ctx);
    }
    pm_fatalhook = nullptr;
    return status;
}

// PM420_CPU naming no instruction set makes every call on a context that
// returns a status fail, as it makes the programs refuse to start: the
// caller learns of it at once, instead of running other code than asked.
int refusedcpu(pm420_ctx* ctx);

// Each value must be one the header names, and left siting is for the
// subsampled formats, as pm420y4m has them.
int takeformat(pm420_ctx* ctx, const pm420_format* f, format* conv);

// The rows of unit k of planes (a row pair for 4:2:0, a row otherwise):
// two luma rows (the second only for 4:2:0) and a row of each difference
// (none for mono).
void unitrows(const format& conv, const pm420_planes& p, uint32_t k, void* at[4]);

enum class rowfit { fits,
                    narrow,
                    beyond };

// Whether rows rows of rowbytes each (both at least 1), the first at first
// and each stride bytes after the one before, can lie in one buffer: the
// stride's magnitude no less than a row, and every row's bytes at
// addresses, all within widestspan, with no offset that overflows and no
// address that wraps around. Every row offset the calls make is then a
// product no larger than the span.
rowfit fitrows(const void* first, ptrdiff_t stride, uint32_t rows, size_t rowbytes);

// Planes that hold a frame of layout: the pointers set where there is
// anything to write, rows no narrower than the plane's, all of them within
// reach, and two-byte samples aligned.
int checkplanes(pm420_ctx* ctx, const pm420_planes* planes, const pm420_layout& l);

// The layout of the frames ctx writes for an image of width x height, or a
// failure for a frame whose size no size_t holds.
int framelayout(pm420_ctx* ctx, uint32_t width, uint32_t height, pm420_layout* layout);

// Closes the reader, if any: the context reads nothing until another opens.
void closereader(pm420_ctx* ctx);

// The units of the current image: its row pairs for 4:2:0, its rows
// otherwise; none when it has no columns.
int unitcount(const pm420_ctx* ctx);

}  // namespace capi

// The context: its errors, and the boundary where a fatal report of the
// readers, reaching the context through the thread's hook with its kind,
// becomes the kind's status.
#include <cstdarg>
#include <cstdio>
#include <new>

#include "context.h"

namespace capi {

namespace {

// The report that is unwinding on this thread: its message, and its
// status from the kind its raiser gave it.
thread_local char fatalmessage[512];
thread_local int fatalstatus;

int statusof(pm_kind kind)
{
    switch (kind) {
    case pm_kind::truncated:
        return PM420_ERR_TRUNCATED;
    case pm_kind::io:
        return PM420_ERR_READ;  // the one file the library reads is the caller's source
    case pm_kind::memory:
        return PM420_ERR_MEMORY;
    case pm_kind::damaged:
        break;
    }
    return PM420_ERR_DAMAGED;
}

}  // namespace

void takereport(pm_kind kind, const char* format, va_list args)
{
    std::vsnprintf(fatalmessage, sizeof fatalmessage, format, args);
    fatalstatus = statusof(kind);
}

int reported(pm420_ctx* ctx)
{
    const int status = fatalstatus;
    if (ctx->open && ctx->started)
        fail(ctx, status, "image %ld: %s", ctx->images, fatalmessage);
    else
        fail(ctx, status, "%s", fatalmessage);
    if (ctx->open)
        ctx->failure = status;
    return status;
}

int outofmemory(pm420_ctx* ctx)
{
    const int status = fail(ctx, PM420_ERR_MEMORY, "out of memory");
    if (ctx->open)
        ctx->failure = status;
    return status;
}

int fail(pm420_ctx* ctx, int status, const char* text, ...)
{
    va_list args;
    va_start(args, text);
    std::vsnprintf(ctx->message, sizeof ctx->message, text, args);
    va_end(args);
    return status;
}

// PM420_CPU naming no instruction set makes every call on a context that
// returns a status fail, as it makes the programs refuse to start: the
// caller learns of it at once, instead of running other code than asked.
int refusedcpu(pm420_ctx* ctx)
{
    const char* problem = pm_cpuproblem();
    return problem ? fail(ctx, PM420_ERR_ARGUMENT, "%s", problem) : PM420_OK;
}

}  // namespace capi

using namespace capi;

extern "C" {

int pm420_version(void)
{
    return PM420_VERSION;
}

const char* pm420_version_string(void)
{
    return "1.0.0";
}

const char* pm420_strstatus(int status)
{
    switch (status) {
    case PM420_OK:
        return "ok";
    case PM420_END:
        return "end of input";
    case PM420_ERR_ARGUMENT:
        return "invalid argument";
    case PM420_ERR_UNSUPPORTED:
        return "unsupported format";
    case PM420_ERR_STATE:
        return "call out of order";
    case PM420_ERR_TRUNCATED:
        return "truncated input";
    case PM420_ERR_DAMAGED:
        return "damaged input";
    case PM420_ERR_LIMIT:
        return "beyond the limits";
    case PM420_ERR_READ:
        return "read callback failed";
    case PM420_ERR_MEMORY:
        return "out of memory";
    default:
        return "unknown status";
    }
}

pm420_ctx* pm420_create(void)
{
    pm420_ctx* ctx = new (std::nothrow) pm420_ctx{};
    if (!ctx)
        return nullptr;
    chooseconverter(&ctx->cv, ctx->conv, true);
    pm420_limits_init(&ctx->limits);
    ctx->pairscols = -1;
    return ctx;
}

void pm420_destroy(pm420_ctx* ctx)
{
    if (!ctx)
        return;
    closereader(ctx);
    rowpairsfree(&ctx->buffers);
    delete ctx;
}

const char* pm420_errmsg(const pm420_ctx* ctx)
{
    return ctx ? ctx->message : "no context";
}

int pm420_set_format(pm420_ctx* ctx, const pm420_format* given)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    format conv;
    const int status = takeformat(ctx, given, &conv);
    if (status != PM420_OK)
        return status;
    // The image being read goes on from the same row in units of the new
    // format; a row pair cannot begin at an odd row.
    const bool reading = ctx->open && ctx->started && ctx->failure == PM420_OK;
    if (reading && (conv.chroma == 420) != (ctx->conv.chroma == 420)) {
        if (conv.chroma != 420) {
            // Every row, the odd last one too, when it was read before.
            ctx->pair = ctx->lastrowread ? (ctx->image.cols > 0 ? ctx->image.rows : 0) : 2 * ctx->pair;
            ctx->lastrowread = false;
        } else if (ctx->pair == unitcount(ctx)) {
            ctx->pair = rowpaircount(ctx->pairs.image);
            ctx->lastrowread = true;
        } else if (ctx->pair % 2) {
            return fail(ctx, PM420_ERR_STATE, "row %d is odd: no row pair of 4:2:0 begins there", ctx->pair);
        } else {
            ctx->pair /= 2;
        }
    }
    ctx->conv = conv;
    chooseconverter(&ctx->cv, conv, true);
    // The tables of gray levels hold the old conversion's lumas, the
    // factors its numbers.
    ctx->buffersready = false;
    // The image being read goes on in the new format: its tables are made again.
    if (ctx->open && ctx->started && ctx->failure == PM420_OK)
        return guarded(ctx, [&] {
            rowpairsstart(&ctx->pairs, ctx->in, ctx->image, true, ctx->cv);
            return PM420_OK;
        });
    return PM420_OK;
}

}  // extern "C"

#include "names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pm.h"
#include "stops.h"

void opennames(names* list, const char* path, bool nul)
{
    *list = {};
    list->end = nul ? '\0' : '\n';
    const bool isstdin = std::strcmp(path, "-") == 0;
    list->name = isstdin ? "standard input" : path;
    if (isstdin && (pm_closedfds & 1)) {
        errno = EBADF;
        pm_perror("standard input");
    }
    list->file = isstdin ? stdin : std::fopen(path, "r");
    if (!list->file)
        pm_perror(path);
    readingfrom(namesfd, fileno(list->file));
}

// Room in list->line for a byte at index n.
static void makeroom(names* list, size_t n)
{
    if (n < list->capacity)
        return;
    const size_t capacity = list->capacity ? 2 * list->capacity : 256;
    char* line = static_cast<char*>(std::realloc(list->line, capacity));
    if (!line)
        pm_fail(pm_kind::memory, "out of memory reading %s", list->name);
    list->line = line;
    list->capacity = capacity;
}

// The next line (or NUL-ended name) into list->line without its end, and
// its length; false at the end of the list with nothing read. A read that
// fails ends the run however much of a line it had read: a line cut short
// is no name.
static bool readline(names* list, size_t* length)
{
    size_t n = 0;
    for (;;) {
        const int c = pm_getc(list->file);
        if (c == EOF && std::ferror(list->file))
            pm_perror(list->name);
        if (c == EOF && n == 0)
            return false;
        if (c == EOF || c == list->end)
            break;
        makeroom(list, n);
        list->line[n++] = static_cast<char>(c);
    }
    makeroom(list, n);
    list->line[n] = '\0';
    *length = n;
    return true;
}

const char* nextname(names* list)
{
    for (;;) {
        size_t length;
        if (!readline(list, &length))
            return nullptr;
        ++list->number;
        if (length != std::strlen(list->line))
            pm_error("%s: line %lld holds a NUL byte: for names ended by NUL bytes give -0", list->name,
                     list->number);
        if (length == 0)
            continue;
        return std::strcmp(list->line, "-") == 0 ? "./-" : list->line;
    }
}

void closenames(names* list)
{
    readingfrom(namesfd, -1);
    if (list->file && list->file != stdin)
        std::fclose(list->file);
    std::free(list->line);
    *list = {};
}

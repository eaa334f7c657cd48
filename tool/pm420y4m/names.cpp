/*
 * Reads a list of names from a file or standard input one at a time, into a single buffer that
 * getdelim reuses, so a returned name must be used or copied before the next call or closenames.
 */
#include "names.h"

#include <cerrno>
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

const char* nextname(names* list)
{
    for (;;) {
        errno = 0;
        ssize_t length = getdelim(&list->line, &list->capacity, list->end, list->file);
        if (length < 0) {
            if (std::ferror(list->file))
                pm_perror(list->name);
            return nullptr;
        }
        ++list->number;
        // The last name may lack its end byte.
        if (length > 0 && list->line[length - 1] == list->end)
            list->line[--length] = '\0';
        // A NUL inside ends the string early: a, NUL, b and a newline give length 3 but strlen 1.
        if (static_cast<size_t>(length) != std::strlen(list->line))
            pm_error("%s: line %lld holds a NUL byte: for names ended by NUL bytes give -0", list->name,
                     list->number);
        if (length == 0)
            continue;
        // A bare - would mean standard input; ./- names the file.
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

/* Runs one command pinned to the given processors and prints its wall time
 * in seconds and its peak resident memory in KiB, as measured from here: a
 * small process, so that the peak is the command's own.
 *   spawn CPULIST COMMAND [ARG...]     (CPULIST as 0 or 0,1,2,3) */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (char* cpu = strtok(argv[1], ","); cpu; cpu = strtok(NULL, ","))
        CPU_SET(atoi(cpu), &set);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            _exit(126);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.9f %ld\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

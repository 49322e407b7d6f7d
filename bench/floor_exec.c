/* The first hop of the start-up floor: a statically linked program that does
 * nothing but replace itself with its first argument. */
#include <stdio.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: qev_floor_exec program [args...]\n", stderr);
        return 2;
    }
    execve(argv[1], argv + 1, environ);
    perror("qev_floor_exec: execve");
    return 127;
}

/* A stand-in libqev.so for the assurance tests: RunPerl records what the
 * application would get into ./fixture-ran.txt (the working directory is
 * the installation directory by then): its arguments, and every open
 * descriptor with its target and whether it is close-on-exec. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int RunPerl(int argc, char **argv, char **env);

int RunPerl(int argc, char **argv, char **env)
{
    (void)env;
    FILE *out = fopen("fixture-ran.txt", "we");
    if (out == NULL)
        return 1;
    fprintf(out, "argc %d\n", argc);
    for (int i = 0; i < argc; ++i)
        fprintf(out, "arg %s\n", argv[i]);
    DIR *d = opendir("/proc/self/fd");
    if (d != NULL) {
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            if (e->d_name[0] == '.')
                continue;
            int fd = atoi(e->d_name);
            if (fd == dirfd(d) || fd == fileno(out))
                continue;
            char link[600], target[512];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            int flags = fcntl(fd, F_GETFD);
            fprintf(out, "fd %d %s %s\n", fd, flags >= 0 && (flags & FD_CLOEXEC) ? "cloexec" : "inherit", target);
        }
        closedir(d);
    }
    fputs("ran\n", out);
    fclose(out);
    return 0;
}

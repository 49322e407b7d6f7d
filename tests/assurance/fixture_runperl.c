/* A stand-in libqev.so for the assurance tests: RunPerl records what the
 * application would get into ./fixture-ran.txt (the working directory is
 * the installation directory by then): its arguments, and every open
 * descriptor with its target and whether it is close-on-exec. C and stdio
 * alone: it runs in the allocation-failure tests' processes. The record is
 * in the fixtures' format: a line a field, the key, a blank, the value in
 * lowercase hex. It tells the wrapper, as the real one does, when the
 * application would be compiled. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int RunPerl(int argc, char **argv, char **env);

static void field(FILE *out, const char *key, const char *value)
{
    fprintf(out, "%s ", key);
    for (const unsigned char *p = (const unsigned char *)value; *p != '\0'; ++p)
        fprintf(out, "%02x", *p);
    fputc('\n', out);
}

int RunPerl(int argc, char **argv, char **env)
{
    (void)env;
    /* As the real one does once the application is compiled: the wrapper
     * gives the installation's lock up. */
    void (*compiled)(void) = (void (*)(void))dlsym(RTLD_DEFAULT, "startupCompiled");
    if (compiled != NULL)
        compiled();
    FILE *out = fopen("fixture-ran.txt", "we");
    if (out == NULL)
        return 1;
    char number[32];
    snprintf(number, sizeof number, "%d", argc);
    field(out, "argc", number);
    for (int i = 0; i < argc; ++i)
        field(out, "arg", argv[i]);
    DIR *d = opendir("/proc/self/fd");
    if (d != NULL) {
        struct dirent *e;
        while ((e = readdir(d)) != NULL) {
            if (e->d_name[0] == '.')
                continue;
            int fd = atoi(e->d_name);
            if (fd == dirfd(d) || fd == fileno(out))
                continue;
            char link[600], target[512], value[600];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            int flags = fcntl(fd, F_GETFD);
            snprintf(value, sizeof value, "%d %s %s", fd,
                     flags >= 0 && (flags & FD_CLOEXEC) ? "cloexec" : "inherit", target);
            field(out, "fd", value);
        }
        closedir(d);
    }
    field(out, "ran", "");
    fclose(out);
    return 0;
}

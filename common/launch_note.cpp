/*
 * Builds, installs and parses one environment entry whose four fields are joined by colons. The
 * entry makelaunchnote allocates goes to putlaunchnote, which first frees and drops the entries
 * already under that name. readlaunchnote takes the value alone, without the name and its '='.
 */
#include "common/launch_note.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const launchers[] = {"cqev", "qev", "cqev-remote"};
static const char *const modes[] = {"command-line", "gui", "remote"};

char *makelaunchnote(const char *launcher, const char *mode, long pid, const char *cwd)
{
    char *note = nullptr;
    // The directory goes last, so colons inside it stay unambiguous.
    if (asprintf(&note, QEV_LAUNCH_NOTE "=%s:%s:%ld:%s", launcher, mode, pid, cwd) < 0)
        return nullptr;
    return note;
}

void putlaunchnote(char **env, char *note)
{
    const size_t len = sizeof QEV_LAUNCH_NOTE - 1;
    size_t out = 0;
    for (size_t i = 0; env[i] != nullptr; ++i) {
        if (strncmp(env[i], QEV_LAUNCH_NOTE, len) == 0 && env[i][len] == '=')
            free(env[i]); /* a caller's: never the launcher's word */
        else
            env[out++] = env[i];
    }
    if (note != nullptr)
        env[out++] = note;
    env[out] = nullptr;
}

/* The entry of names that value starts with, followed by ':'; its end in *rest. */
static const char *oneof(const char *value, const char *const *names, size_t n, const char **rest)
{
    for (size_t i = 0; i < n; ++i) {
        size_t len = strlen(names[i]);
        // The ':' test makes the match whole: for "cqev-remote:gui:" the name "cqev" fits four
        // characters but then meets '-', so the search goes on to "cqev-remote".
        if (strncmp(value, names[i], len) == 0 && value[len] == ':') {
            *rest = value + len + 1;
            return names[i];
        }
    }
    return nullptr;
}

int readlaunchnote(const char *value, const char **launcher, const char **mode, long *pid, const char **cwd)
{
    if (value == nullptr)
        return 0;
    const char *rest = nullptr;
    const char *l = oneof(value, launchers, sizeof launchers / sizeof launchers[0], &rest);
    if (l == nullptr)
        return 0;
    const char *m = oneof(rest, modes, sizeof modes / sizeof modes[0], &rest);
    if (m == nullptr)
        return 0;
    long p = 0;
    const char *digit = rest;
    // The bound stops p before it could overflow: 1234567890 halts after nine digits, and the '0'
    // left where ':' must stand refuses the note.
    for (; *digit >= '0' && *digit <= '9' && p < 100000000; ++digit)
        p = p * 10 + (*digit - '0');
    if (digit == rest || *digit != ':' || p <= 0)
        return 0;
    *launcher = l;
    *mode = m;
    *pid = p;
    *cwd = digit + 1;
    return 1;
}

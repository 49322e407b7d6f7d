#include "common/sweep_select.h"

#include <stdio.h>
#include <string.h>

int isperlfile(const char *path)
{
    size_t len = strlen(path);
    if (len < 4)
        return 0;
    const char *tail = path + len - 4;
    return strstr(tail, ".pm") != nullptr || strstr(tail, ".pl") != nullptr;
}

int sweepselect(const char *path)
{
    int perl = isperlfile(path);
    if (perl) {
        FILE *f = fopen(path, "rbe");
        if (f == nullptr)
            return QEV_SWEEP_OPEN_FAILED;
        char head[QEV_ENCRYPTED_HEADER_LEN + 1] = {};
        size_t got = fread(head, 1, QEV_ENCRYPTED_HEADER_LEN, f); /* short is no failure */
        head[got] = '\0';
        int failed = ferror(f);
        fclose(f);
        if (failed)
            return QEV_SWEEP_READ_FAILED;
        if (strcmp(head, QEV_ENCRYPTED_HEADER) == 0)
            return QEV_SWEEP_SKIP;
    }
    return (perl || strstr(path, ".so") != nullptr) ? QEV_SWEEP_VERIFY : QEV_SWEEP_SKIP;
}

/* The sweep's engine: the selected files of a walk, examined and signed on
 * every CPU the process may use, with the results of examining them one
 * after the other. Shared by the wrapper's sweep and the signing tool. */
#ifndef QEV_PARALLEL_SWEEP_H
#define QEV_PARALLEL_SWEEP_H

#include <stddef.h>
#include <sys/types.h>

#include "common/sigtable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How an item came to the engine. */
enum {
    QEV_ITEM_WALKED = 0,  /* the walk reported a file of type mode */
    QEV_ITEM_LINK = 1,    /* the walk reported a symbolic link: examined through its target */
    QEV_ITEM_NAMED = 2,   /* signed whatever its name, if it is a regular file */
    QEV_ITEM_REFUSED = 3  /* the walk refused it: QEV_SWEEP_OPEN_FAILED, never opened */
};

typedef struct SweepItem {
    const char *path; /* the caller's */
    int kind;
    mode_t mode;      /* QEV_ITEM_WALKED: the walk's st_mode */
    /* Results. selection: sweepopen's result (QEV_ITEM_NAMED: QEV_SWEEP_VERIFY,
     * or QEV_SWEEP_OPEN_FAILED with err EINVAL when not a regular file), err
     * its errno; after QEV_SWEEP_VERIFY, sign is verifyfdnix's (or
     * signfdnix's) result and detail its detail. examined: 0 when the item
     * was passed over after an earlier failure. */
    int selection;
    int err;
    int sign;
    int detail;
    int examined;
    unsigned char sig[QEV_DIGEST_LEN];
} SweepItem;

/* Examines items[0..n) under keytext on the CPUs of sched_getaffinity, at
 * most one thread per item and none for a single item. lookup: each
 * signature is looked up in index (or in qevsigtable when index is null or
 * empty) as verifyfdnix does; otherwise only signed. stopfirst: items after
 * the first failing one may be passed over. qevsigtable and index are only
 * read; nothing is printed and nothing ends the process. Returns the index
 * of the first failing item in order, n when none failed; that item and
 * every one before it were examined. */
size_t sweepitems(SweepItem *items, size_t n, const char *keytext, const SigIndex *index, int lookup,
                  int stopfirst);

/* 1 when item failed: not selectable, or signed with a failure or unlisted. */
int sweepitemfailed(const SweepItem *item);

#ifdef __cplusplus
}
#endif

#endif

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
    QEV_ITEM_REFUSED = 3, /* the walk refused it: QEV_SWEEP_OPEN_FAILED, never opened */
    QEV_ITEM_EVERY = 4    /* a regular file the walk reported, signed whatever its name
                             and first line: opened as QEV_ITEM_NAMED, never through a link */
};

typedef struct SweepItem {
    const char *path; /* sweepitems: the caller's; sweepadd: the run's copy */
    int kind;
    mode_t mode;      /* QEV_ITEM_WALKED: the walk's st_mode */
    /* Results. selection: sweepopen's result (QEV_ITEM_NAMED, QEV_ITEM_EVERY: QEV_SWEEP_VERIFY,
     * or QEV_SWEEP_OPEN_FAILED with err EINVAL when not a regular file), err
     * its errno; after QEV_SWEEP_VERIFY, sign is verifyfdresult's (or
     * signfdresult's) result and detail its detail. examined: 0 when the item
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
 * signature is looked up as verifyfdresult does (past QEV_INDEX_AFTER items in
 * a sorted copy of qevsigtable made before any worker starts); otherwise
 * only signed. stopfirst: items after the first failing one may be passed
 * over. qevsigtable is only read; nothing is printed and nothing ends the
 * process. Returns the index of the first failing item in order, n when
 * none failed; that item and every one before it were examined. */
size_t sweepitems(SweepItem *items, size_t n, const char *keytext, int lookup, int stopfirst);

/* The same for items handed over one at a time while a walk goes on: the
 * workers examine the first ones while the walk finds the next. */
typedef struct SweepRun SweepRun;

/* A run under keytext (kept, not copied: it must outlive the run), with
 * sweepitems's lookup and stopfirst. Null when memory is short. */
SweepRun *sweepbegin(const char *keytext, int lookup, int stopfirst);

/* Appends an item (path copied) in walk order; workers are started as
 * items wait for them, never for the first one alone. 1, or 0 when memory
 * is short: then nothing was added and the run can still be finished. */
int sweepadd(SweepRun *run, const char *path, int kind, mode_t mode);

/* No more items: the calling thread works too until every item is
 * examined (or passed over) and every worker has ended. Returns sweepitems's
 * index of the first failing item, or sweepcount when none failed. */
size_t sweepfinish(SweepRun *run);

size_t sweepcount(const SweepRun *run);

/* Item i of a finished run. */
const SweepItem *sweepitemat(const SweepRun *run, size_t i);

/* Frees a finished run (null: nothing). */
void sweepend(SweepRun *run);

/* 1 when item failed: not selectable, or signed with a failure or unlisted. */
int sweepitemfailed(const SweepItem *item);

#ifdef __cplusplus
}
#endif

#endif

/* The signature file qev.sig and the in-memory signature table. */
#ifndef QEV_SIGTABLE_H
#define QEV_SIGTABLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEV_DIGEST_LEN 32
#define QEV_SIG_RECORD_LEN 65 /* 64 hex digits and a terminator byte */
#define QEV_SIG_BUCKETS 256

typedef struct SigEntry {
    unsigned char digest[QEV_DIGEST_LEN];
    struct SigEntry *next;
} SigEntry;

/* Bucket b chains, in file order, the signatures whose first byte is b. */
extern SigEntry *qevsigtable[QEV_SIG_BUCKETS];

/* qev.sig's bytes as last loaded (qevsiglength of them), kept so that its
 * signature and the launch token are over what the table was built from. */
extern unsigned char *qevsigbytes;
extern size_t qevsiglength;

/* Reads the file open on fd (from where it stands, to its end) once into
 * qevsigbytes and builds qevsigtable from that buffer. The caller has
 * checked the descriptor; path is for the messages; fd stays open. Returns
 * 1; every failure ends the process. */
int initsigtablefd(const char *tag, int fd, const char *path);

/* Opens path (a regular file; a FIFO or a device is refused, a directory
 * fails as a read) and loads it with initsigtablefd, wherever it lies and
 * whoever owns it: the packager's tool checks a packager's file. Returns 1;
 * every failure ends the process. */
int initsigtablenix(const char *tag, const char *path);

/* initsigtablenix for the chain's own qev.sig: what is opened is first held
 * to the installation's rules (trustopened), whoever runs it. Returns 1;
 * every failure ends the process. */
int inittrustedsigtable(const char *tag, const char *path);

/* The same for the qev.sig trustinstallation checked, read through a new
 * descriptor of that very object (trustreopen): it is a regular file the
 * check passed, so it is neither opened nor examined by name again; path
 * names it in the messages, which are initsigtablenix's. */
int initsigtablechecked(const char *tag, const char *path);

/* 1 when digest (32 bytes) is listed in qevsigtable, else 0. Never ends the
 * process: the caller chooses what an unlisted file means. */
int sigtablelists(const unsigned char *digest);

/* A sorted copy of the table's digests, for many look-ups in a row: a
 * bucket of a large table is a long chain of scattered nodes. It answers as
 * the table did when it was built; the table itself is not touched. */
typedef struct SigIndex {
    unsigned char (*digests)[QEV_DIGEST_LEN];
    size_t count;
} SigIndex;

/* Below this many look-ups the chains answer as fast as a sorted copy,
 * which costs about what walking a few hundred of them does. */
#define QEV_INDEX_AFTER 256

/* Builds index from qevsigtable. 1 on success; 0 when memory is short, and
 * then index is empty (look-ups go to the table). */
int sigindexbuild(SigIndex *index);

/* 1 when digest (32 bytes) is in index, else 0. */
int sigindexlists(const SigIndex *index, const unsigned char *digest);

/* Frees index and leaves it empty. */
void sigindexfree(SigIndex *index);

#ifdef __cplusplus
}
#endif

#endif

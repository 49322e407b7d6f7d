/* Descriptors a caller left open, beyond the standard streams. */
#ifndef QEV_CLOSE_DESCRIPTORS_H
#define QEV_CLOSE_DESCRIPTORS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Closes every descriptor above 2 except keep (-1: none), as closefrom
 * would: with close_range where the kernel has it, else each one listed in
 * /proc/self/fd, else every number below the descriptor limit. */
void closeinheriteddescriptors(int keep);

/* The same, keeping keep[0..count) (entries -1 and below 3 count for none). */
void closeinheriteddescriptorsbut(const int *keep, unsigned count);

#ifdef __cplusplus
}
#endif

#endif

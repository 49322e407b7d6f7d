/* The environment list and the argument list the launcher hands the wrapper. */
#ifndef QEV_LAUNCHER_HANDOFF_LISTS_H
#define QEV_LAUNCHER_HANDOFF_LISTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* A new list (n + 15 slots for n entries of env, null-terminated, every entry
 * a heap string): with gui set, DISPLAY and XAUTHORITY entries first, then the
 * entries of env in order, less those without "=", those isunsafeenv names
 * (the GUI entries too) and those the GUI entries replace. DISPLAY, XAUTHORITY, SUDO_USER and USER are looked up in env. Null
 * when the list itself cannot be allocated; an entry that cannot be allocated
 * is left out. */
char **buildenvlist(char *const *env, int gui);

/* A new list (argc + 15 slots, null-terminated, every entry a heap string):
 * binPath + "/cqev64" twice, "--localCmdDir=" + localCmdDir, "--starttime="
 * + starttime, then argv[1] to argv[argc - 1] through argfilter (which marks
 * dropped bytes in argv). Null when the list itself cannot be allocated; an
 * over-long fixed entry ends the process through stringCat. */
char **buildarglist(int argc, char **argv, const char *binPath, const char *localCmdDir,
                    int starttime);

#ifdef __cplusplus
}
#endif

#endif

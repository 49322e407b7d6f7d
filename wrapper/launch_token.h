/* The per-run launch token shared with the Perl application. */
#ifndef QEV_LAUNCH_TOKEN_H
#define QEV_LAUNCH_TOKEN_H

#ifdef __cplusplus
extern "C" {
#endif

#define QEV_TOKEN_LEN 64

/* The token for starttime and the signature file at sigpath, written as 64
 * lowercase hexadecimal digits and a terminator into token (65 bytes): the
 * HMAC-SHA3-256 of the file under the hexadecimal SHA3-256 of the token
 * template rendered with starttime. Ends the process on failure. */
void launchtokenfor(unsigned starttime, const char *sigpath, char *token);

/* Takes the start time (the real-time clock's seconds, low 31 bits) into
 * *starttime and returns its token for qev.sig as a new string: over the
 * bytes loaded into qevsigbytes when there are any, else over
 * myResolvedPath's qev.sig. Ends the process on failure. */
char *makelaunchtoken(unsigned *starttime);

#ifdef __cplusplus
}
#endif

#endif

/* Standard descriptors 0 to 2, made open before a program opens anything. */
#ifndef QEV_STD_DESCRIPTORS_H
#define QEV_STD_DESCRIPTORS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed, so that
 * neither qev.sig nor the status file can ever become a standard stream.
 * Ends the process with status 1 when one cannot be opened. */
void openstandardfds(void);

#ifdef __cplusplus
}
#endif

#endif

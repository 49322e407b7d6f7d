/* The wrapper's status stream, beyond common/status.h's initStatus. */
#ifndef QEV_WRAPPER_STATUS_H
#define QEV_WRAPPER_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The descriptor of the open status stream, made close-on-exec so that no
 * program the application starts inherits it; -1 when none is open. */
int statusdescriptor(void);

#ifdef __cplusplus
}
#endif

#endif

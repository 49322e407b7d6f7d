/* The build's fingerprint as text in the wrapper's file, where a packager's
 * tool finds it (it survives stripping): qev-package refuses to sign an
 * installation whose wrapper another build made. Nothing refers to it. */
#include "build_settings.h"

__attribute__((used)) static const char buildfingerprint[] =
    "QEV-BUILD-FINGERPRINT=" QEV_BUILD_FINGERPRINT;

# What scripts/release sets for a release; as shipped, the demo application.
# QEV_PREFIX       the installation directory on the target
# QEV_APPLICATION  the application's bin directory in the source package
#                  (empty: the demo application the build lays out)
# QEV_DEPENDS      the Debian packages the application itself needs
QEV_PREFIX = /opt/qev
QEV_APPLICATION =
QEV_DEPENDS = libdigest-sha3-perl

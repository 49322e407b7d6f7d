# Installation layout; filled in with the packaging work.

#include "app/startup.h"

// The package build sets the kind of installer that packaged this copy
// ("deb"); a plain build records none.
#ifndef VOSTREL_INSTALLER_KIND
#define VOSTREL_INSTALLER_KIND ""
#endif

int main() { return vostrel::app::host_main(VOSTREL_INSTALLER_KIND); }

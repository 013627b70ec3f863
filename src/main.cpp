#include "app/startup.h"

int main() { return vostrel::app::host_main(); }

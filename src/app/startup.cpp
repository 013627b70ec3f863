#include "app/startup.h"
namespace vostrel::app {
int host_main() { return 0; }
}

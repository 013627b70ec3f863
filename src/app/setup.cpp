#include "app/setup.h"

namespace vostrel::app {

void setup(shell::Application&, SetupState&) {}

shell::Services make_services() { return {}; }

}  // namespace vostrel::app

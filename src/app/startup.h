#pragma once
namespace vostrel::app {
// Starts the program; returns only with the exit status of a failed start.
int host_main();
}

#pragma once

#include "shell/Composition.h"

namespace glimra {

// The program from its command line to its end: a request for a running Glimra is handed over,
// anything else starts this one with the given parts. The exit status.
int launch(int argc, char *argv[], LiveParts parts);

} // namespace glimra

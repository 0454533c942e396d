#include "shell/Launch.h"
#include "stubs/Stubs.h"

// Glimra for looking at its windows without the system behind them: with
// XCODE_RUNNING_FOR_PLAYGROUNDS=1 every service is a stub (a capture fails at once, the keyring
// holds nothing) and no upload key is needed; without it, the program itself.
int main(int argc, char *argv[])
{
    return glimra::launch(argc, argv, {.previewEnvironment = &glimra::makePreviewEnvironment});
}

/*
 * Starts the program with default-constructed launch parts.
 */
#include "shell/Launch.h"

int main(int argc, char *argv[])
{
    return glimra::launch(argc, argv, {});
}

// feldrundadm: the administrator's configuration tool of a server host. One
// command per run; see Usage (toolMain.h) for the commands and exit statuses.
#include "toolMain.h"

int main(int argc, char** argv)
{
    return runTool(argc, argv, commandTable());
}

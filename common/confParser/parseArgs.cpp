/*
 * Scans the options with getopt and copies each argument into the caller's buffer, whose room is
 * fixed by the header's constants. A buffer whose option is absent stays untouched, so the caller
 * must initialise it before the call. When an option is repeated, the last one wins. Every refusal
 * ends the process, so a return means the whole line was accepted.
 */
#include "parseArgs.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void refuse()
{
    std::fprintf(stderr, "use -h for help\n");
    std::exit(-1);
}

// Copies an option's argument into a buffer of `size` bytes.
void copyArgument(char option, const char* argument, char* target, size_t size)
{
    const size_t length = std::strlen(argument);
    // The terminating NUL needs a byte too: with size 64, 63 characters fit and 64 are refused
    // rather than cut short.
    if (length >= size) {
        std::fprintf(stderr, "argument of -%c is too long\n", option);
        refuse();
    }
    std::memcpy(target, argument, length + 1);
}

}  // namespace

int ParseArgs(int argc, char** argv, char* confFile, char* userName, char* password, const char* version)
{
    bool given = false;
    optind = 0;  // a fresh scan, also when called again
    int option;
    while ((option = getopt(argc, argv, "vnhc:u:p:")) != -1) {
        switch (option) {
        case 'c':
            copyArgument('c', optarg, confFile, ARG_CONF_FILE_LEN);
            given = true;
            break;
        case 'u':
            copyArgument('u', optarg, userName, ARG_USER_NAME_LEN);
            given = true;
            break;
        case 'p':
            copyArgument('p', optarg, password, ARG_PASSWORD_LEN);
            given = true;
            break;
        case 'h':
            std::fprintf(stderr, "-h: help\n");
            std::fprintf(stderr, "-v: version\n");
            std::fprintf(stderr, "-n: version name\n");
            std::fprintf(stderr, "-c <conf file>: use <conf file>\n");
            std::fprintf(stderr, "-u <user name>: use <user name>\n");
            std::fprintf(stderr, "-p <password>: use <password>\n");
            std::exit(0);
        case 'n':
            std::fprintf(stderr, "%s\n", version);
            std::exit(-1);
        case 'v':
            std::fprintf(stderr, "Module version: %s\nCompilation time %s %s\n", version, __DATE__, __TIME__);
            std::exit(-1);
        default:
            refuse();
        }
    }
    // At least one of -c, -u and -p is required, and no operand may remain. With leftovers
    // refused, the index returned equals argc.
    if (!given || optind < argc) refuse();
    return optind;
}

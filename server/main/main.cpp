// The operations-and-maintenance server daemon.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Cerror.h"
#include "log.h"
#include "server.h"

int main()
{
    const char* version = "4.8";
    open_log("wexl omc");
    // Said once, while standard error still reaches whoever started us.
    if (access("/dev/log", W_OK) != 0) {
        const char* text = "syslog is not available (no /dev/log): log lines reach only standard error";
        if (!_log_foreground_copy(__t_id(), text)) fprintf(stderr, "%s\n", text);
    }
    signal(SIGABRT, &Cserver::sig_usr);
    int status = 0;
    try {
        Cserver server(version);
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
        status = 1;  // no server ran: a service manager must see a failure
    } catch (...) {
        LOG_UNKNOWN_EXCEPTION();
        status = 1;
    }
    close_log();
    return status;
}

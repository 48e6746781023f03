// The operations-and-maintenance server daemon.
#include <csignal>
#include <cstdlib>

#include "Cerror.h"
#include "log.h"
#include "server.h"

int main()
{
    const char* version = "4.8";
    open_log("wexl omc");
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

#pragma once
// Sorts the MySQL error number of a database Cerror into four classes and acts
// on it: end the process, declare the calling thread dead, reconnect (up to
// five attempts in a series), or log and go on. Counters are class-wide and
// counted by every thread with a database session.
#include <atomic>
#include <unordered_set>

class Cerror;
class SqlFunctiond;
class CconfServerData;

enum ErrorType { FATAL = 0, THREAD_FATAL = 1, RECOVERED = 2, CHECK = 3 };

class CDBExeptionHandler {
public:
    void init();
    ErrorType whichType(Cerror& error);
    // 1 when the calling thread should end, 0 when it may go on. A FATAL
    // error ends the process with status 1.
    int classifyExeption(Cerror& error, SqlFunctiond& db, CconfServerData& settings, int attempt);
    // 1 when the reconnect series is given up, else 0.
    int tryRecover(Cerror& error, SqlFunctiond& db, CconfServerData& settings, int attempt);
    void noConnectionTemporary(Cerror& error, SqlFunctiond& db, CconfServerData& settings, int attempt);
    void showStatistics();
    void printErrorMsg(ErrorType type, Cerror& error, const char* format);

    static std::atomic<int> statistics[5];
    static std::atomic<int> faildReconnect;

private:
    std::unordered_set<int> m_fatal;
    std::unordered_set<int> m_threadFatal;
    std::unordered_set<int> m_recoverable;
};

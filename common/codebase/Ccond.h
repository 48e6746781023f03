#pragma once
// A condition variable with default attributes. wait() takes the caller's
// mutex, which the caller holds; the object's own mutex is not used by it.
#include <pthread.h>

#include "Cmutex.h"

class Ccond {
public:
    Ccond();
    ~Ccond();
    Ccond(const Ccond&) = delete;
    Ccond& operator=(const Ccond&) = delete;

    int signal();
    int broadcast();
    // `mutex` must be a Cmutex that the calling thread holds (once).
    int wait(Cmutex& mutex);

private:
    pthread_cond_t m_condition;
    Cmutex m_mutex;
    int m_unused;
};

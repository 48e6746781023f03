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
    // The calling thread holds `mutex` once (it is a recursive mutex).
    int wait(Cmutex& mutex) REQUIRES(mutex);

private:
    pthread_cond_t m_condition;
    Cmutex m_mutex;
    int m_unused;
};

#pragma once
// The gate between the database handlers and a mode switch's reload of the
// live model (cards, resources, conferences, the socket sets, the active
// system parameters). A handler passes it around each unit of work (a message
// with the storing back of its record, a lost connection's handling, a
// drawer-plan step, a task run on its thread); the supervisor shuts it and
// waits until no handler is inside before it clears and refills the model,
// and opens it when the model is whole again. A shut gate wins: enter() waits
// while it is shut, also when a handler is still inside, so a steady flow of
// messages cannot hold a switch off.
//
// Lock order: the gate is entered before any other lock is taken, and no one
// holding clientMapLock, descriptorCloseLock or the link's lock calls shut()
// or enter(). A handler never enters twice (the units above do not nest), and
// nothing done inside waits for the supervisor.
//
// Shut and opened on different threads (18/0 shuts it from inside a message,
// the supervisor's reload opens it), which the lock analysis cannot follow:
// only the gate's own state is annotated.
#include <condition_variable>
#include <cstddef>
#include <string>

#include "CStdMutex.h"
#include "threadAnnotations.h"

class ChandlerActivity;

class ModeGate {
public:
    // `activities` (one per handler lane, `count` of them; may be null) name
    // what the handlers are doing in the line of a shut() that waits for them.
    explicit ModeGate(ChandlerActivity* activities = nullptr, size_t count = 0)
        : m_activities(activities), m_count(activities != nullptr ? count : 0) {}
    ModeGate(const ModeGate&) = delete;
    ModeGate& operator=(const ModeGate&) = delete;

    // A handler's way in: waits while the gate is shut (a critical line every
    // kEnterLogSeconds it waits), then counts itself inside.
    void enter() EXCLUDES(m_lock);
    void leave() EXCLUDES(m_lock);

    // From a handler inside the gate: nobody enters from now on; returns at
    // once (the handler leaves as usual). Whoever reloads opens it again.
    void shutSoon() EXCLUDES(m_lock);
    // From the supervisor: shuts the gate and waits until no handler is
    // inside (a critical line every kShutLogSeconds naming what the handler
    // does). True when it was shut already (by shutSoon or an earlier
    // shut()): the caller then does not own the opening, unless it is the
    // reload, which always opens at its end.
    bool shut() EXCLUDES(m_lock);
    // Lets the handlers in again; harmless on an open gate.
    void open() EXCLUDES(m_lock);
    bool isShut() EXCLUDES(m_lock);
    // Handlers inside now.
    int inside() EXCLUDES(m_lock);

    static constexpr int kEnterLogSeconds = 30;
    static constexpr int kShutLogSeconds = 10;

private:
    std::string handlerDoing();

    ChandlerActivity* m_activities;
    size_t m_count;
    CStdMutex m_lock;
    std::condition_variable m_changed;
    int m_inside GUARDED_BY(m_lock) = 0;
    bool m_shut GUARDED_BY(m_lock) = false;
};

// Inside the gate for a scope.
class ModeGatePass {
public:
    explicit ModeGatePass(ModeGate& gate) : m_gate(gate) { m_gate.enter(); }
    ~ModeGatePass() { m_gate.leave(); }
    ModeGatePass(const ModeGatePass&) = delete;
    ModeGatePass& operator=(const ModeGatePass&) = delete;

private:
    ModeGate& m_gate;
};

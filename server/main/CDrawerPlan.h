#pragma once
// The drawer-plan activation tracker of the shared state; the drawer-plan
// handling fills it in. It wakes the database handlers through the signal it is
// built on.
#include "CMutexedSignal.h"

class CDrawerPlan {
public:
    explicit CDrawerPlan(CMutexedSignal& wakeUp) : m_wakeUp(wakeUp) {}
    CDrawerPlan(const CDrawerPlan&) = delete;
    CDrawerPlan& operator=(const CDrawerPlan&) = delete;

private:
    CMutexedSignal& m_wakeUp;
};

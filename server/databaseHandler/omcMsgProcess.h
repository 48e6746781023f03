#pragma once
// The message processor of one database-handler thread: the handlers of every
// message family, the sender they reply through and the checks they run
// first. It owns the thread's alarm builder (the configuration reconciler);
// the database object and the performance monitor belong to the thread.
#include "CTargetConfigDetector.h"
#include "omcMsgSender.h"
#include "omcmsgvalidate.h"

class CCommonData;
class COMCPerformanceMonitor;
class SqlFunctiond;

class COMCMsgProcess : public COMCMsgSender, public virtual COMCMsgValidate {
public:
    COMCMsgProcess(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor);
    ~COMCMsgProcess();
    COMCMsgProcess(const COMCMsgProcess&) = delete;
    COMCMsgProcess& operator=(const COMCMsgProcess&) = delete;

    // The alarm builder every handler of this thread raises its alarms through.
    CTargetConfigDetector& targetConfigDetector() { return *m_pTargetConfigDetector; }

protected:
    COMCPerformanceMonitor& m_performanceMonitor;
    CTargetConfigDetector* m_pTargetConfigDetector;  // owned
};
